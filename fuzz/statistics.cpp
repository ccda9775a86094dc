// DAYTALLY.CFG and the nodes' statistics from any bytes, through the whole
// door: input is DAYTALLY.CFG, then BBS1.DAT, BBS2.DAT and BBS3.DAT, joined by
// the file separator.
#include <cstddef>
#include <cstdint>
#include <map>

#include "support/door_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzzsupport::SplitFiles({data, size});
  static const char* const kNames[] = {"DAYTALLY.CFG", "BBS1.DAT", "BBS2.DAT", "BBS3.DAT"};
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < parts.size() && i < std::size(kNames); ++i) files[kNames[i]] = parts[i];
  fuzzsupport::RunDoor(files, fuzzsupport::BoardTime());
  return 0;
}
