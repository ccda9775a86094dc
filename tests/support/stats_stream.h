#pragma once
// What the statistics screen sends a caller, written out by hand from the
// screen's layout: the expected capture file of a whole run.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct StatsScreenExpectation {
  bool ansi = true;
  bool clearScreen = false;
  bool pauseAtEnd = true;
  std::string title;
  // The listing's file names, in order; empty for the no-upload line.
  std::vector<std::string> names;
  // Today files, MB, calls; yesterday files, MB, calls, as ThreeDigits shows them.
  std::string totals[6] = {"000", "000", "000", "000", "000", "000"};
};

std::string ExpectedStatsStream(const StatsScreenExpectation& e);

}  // namespace testsupport
