// daytally --check tells the sysop what to do, not only what is wrong: each
// problem a visit would end on is said as the visit says it, and advice follows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "board/board.h"
#include "support/door_run.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

RunResult RunOn(const TempDir& dir, bool check) {
  testsupport::RunOptions o;
  if (check) o.args.push_back("--check");
  o.args.push_back("1");
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}};
  o.fakeTime = "2024-06-15 10:00:00";
  return testsupport::Run(o);
}

// The last line of `text` that starts with `start`; empty when none does.
std::string LastLineStarting(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string found;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(start)) found = line;
  return found;
}

// The letters and digits of `text`.
std::size_t Words(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += std::isalnum(c) != 0;
  return n;
}

struct Spoilt {
  const char* what;
  std::function<void(const TempDir&)> spoil;
};

TEST(CheckAdviceTest, EachProblemAVisitWouldEndOnComesWithAdvice) {
  const auto remove = [](const char* name) { return [name](const TempDir& d) { std::remove((d / name).c_str()); }; };
  const auto cut = [](const char* name, off_t size) {
    return [name, size](const TempDir& d) { ASSERT_EQ(::truncate((d / name).c_str(), size), 0); };
  };
  const Spoilt cases[] = {
      {"no DAYTALLY.CFG", remove("DAYTALLY.CFG")},
      {"no node configuration", remove("CONFIG.1")},
      {"no drop file", remove("KVDOOR.1")},
      {"a drop file cut short", cut("KVDOOR.1", 100)},
      {"no upload log", remove("UPLOAD.DAT")},
      {"a statistics file cut short", cut("BBS1.DAT", 10)},
  };
  for (const Spoilt& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    b.settingsLines = {"Files", "1", "Y", "N", "N"};
    b.stats[1] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(board::WriteBoard(b), "");
    c.spoil(dir);
    const RunResult visit = RunOn(dir, false);
    // The visit's own line naming the file and the reason.
    const std::string reason = LastLineStarting(visit.out + visit.err, "daytally: ");
    ASSERT_FALSE(reason.empty()) << visit.out << visit.err;
    const RunResult check = RunOn(dir, true);
    EXPECT_EQ(check.exitCode, 1) << check.out;
    const std::size_t at = check.out.find(reason);
    ASSERT_NE(at, std::string::npos) << "wanted: " << reason << "\ngot:\n" << check.out;
    // What follows the reason before the summary, on its line or the next ones, is the advice.
    const std::size_t summary = check.out.find("\nnode 1: ", at);
    ASSERT_NE(summary, std::string::npos) << check.out;
    const std::string advice = check.out.substr(at + reason.size(), summary - at - reason.size());
    EXPECT_GE(Words(advice), 20u) << "no advice after the reason:\n" << check.out;
  }
}

// The capture file goes to the log directory: a check of a caller with
// capture on says when the door could not create it there, and with capture
// off leaves the capture out of it.
TEST(CheckAdviceTest, TheCaptureDirectoryIsCheckedWhenCaptureIsOn) {
  for (bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "capture on" : "capture off");
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    b.settingsLines = {"Files", "1", "Y", "N", "N"};
    b.captureOn = capture;
    b.logDirectory = dir / "LOGS";
    ASSERT_EQ(::mkdir(b.logDirectory.c_str(), 0777), 0);
    ASSERT_EQ(board::WriteBoard(b), "");
    // The log directory is no directory any more.
    std::filesystem::remove_all(b.logDirectory);
    testsupport::WriteFileBytes(b.logDirectory, "not a directory");
    const RunResult check = RunOn(dir, true);
    EXPECT_EQ(check.exitCode, 1) << check.out;
    const std::string said = LastLineStarting(check.out, "daytally: " + b.logDirectory + ":");
    if (capture) {
      EXPECT_NE(said.find("KVCAP1.CAP"), std::string::npos) << check.out;
    } else {
      EXPECT_EQ(check.out.find("KVCAP1.CAP"), std::string::npos) << check.out;
    }
  }
}

}  // namespace
