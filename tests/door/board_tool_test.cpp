// The board tool as a sysop uses it: it never writes over a board, knows its
// options from directory names, names what it does not know, and writes
// boards that work from any working directory.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/door_run.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;

testsupport::RunResult RunBoardTool(const std::string& cwd, std::vector<std::string> args) {
  testsupport::RunOptions o;
  o.binary = DAYTALLY_BOARD_BINARY;
  o.args = std::move(args);
  o.cwd = cwd;
  return testsupport::Run(o);
}

struct Refusal {
  const char* what;
  std::vector<std::string> args;  // "DIR" is the board directory
  const char* named;              // what the message must name
  int exitCode;
};

// A board is in DIR already (node 1's drop file has been played on); none of these may change it.
TEST(BoardToolTest, RefusesWithoutTouchingTheBoardThere) {
  const Refusal refusals[] = {
      {"a board already there", {"DIR"}, "KVDOOR.1", 1},
      {"the board as another tool wrote it", {"DIR", "--empty", "nodes=1"}, "config.1", 1},
      {"an option it does not know", {"--forse", "DIR"}, "--forse", 2},
      {"a key it does not know", {"--force", "DIR", "colour=3"}, "colour", 2},
      {"a key without its value", {"--force", "DIR", "user"}, "user", 2},
      {"a value a key cannot take", {"--force", "DIR", "local=maybe"}, "local", 2},
      {"a key taking no value given one", {"--force", "DIR", "clear_uploads=all"}, "clear_uploads", 2},
      {"-f without its file", {"--force", "DIR", "-f"}, "-f", 2},
      {"no directory", {"--force"}, "no directory", 2},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    ASSERT_EQ(board::WriteBoard(b), "");
    if (std::string(r.named) == "config.1") {
      ASSERT_EQ(std::rename((dir / "CONFIG.1").c_str(), (dir / "config.1").c_str()), 0);
    }
    testsupport::WriteFileBytes(dir / "KVDOOR.1", "played on");
    std::vector<std::string> args;
    for (const auto& a : r.args) args.push_back(a == "DIR" ? dir.path() : a);
    auto run = RunBoardTool(dir.path(), args);
    EXPECT_EQ(run.exitCode, r.exitCode);
    EXPECT_NE(run.err.find(r.named), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), "played on");
    EXPECT_FALSE(Exists(dir / "KVDOOR.2"));
  }
}

TEST(BoardToolTest, ForceWritesOverTheBoard) {
  TempDir dir;
  ASSERT_EQ(board::WriteBoard(testsupport::EmptyBoard(dir.path())), "");
  testsupport::WriteFileBytes(dir / "KVDOOR.1", "played on");
  auto run = RunBoardTool(dir.path(), {"--force", dir.path()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1").size(), doorkit::DoorInfoRecord::kSize);
}

// Help and version are answered on stdout, whatever else is on the line, and
// never taken for a directory to write into.
TEST(BoardToolTest, HelpAndVersionAreOptionsNotDirectories) {
  for (const char* option : {"-h", "--help", "-V", "--version"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    auto run = RunBoardTool(dir.path(), {option});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(option[1] == 'h' || option[2] == 'h' ? "usage: daytally-board" : "daytally-board 1."),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(Exists(dir / option));
    EXPECT_FALSE(Exists(dir / "CONFIG.1"));
  }
}

// Each key as the help shows it, with a value of the kind the help names.
TEST(BoardToolTest, EveryKeyWorksAsTheHelpShowsIt) {
  const std::map<std::string, std::string> example = {
      {"N", "2"},          {"DIR", "/tmp"},      {"TEXT", "x"},        {"0..255", "7"},
      {"0..150", "10"},    {"yes|no", "yes"},    {"ANS|ASC", "ANS"},   {"SECONDS", "600"},
      {"AMOUNT", "12.5"},  {"BYTES", "1500"},    {"DATE", "today"},    {"TIME", "now-5m"},
      {"CONFERENCE", "1"}, {"PATH", "C:\\X.ZIP"}, {"COUNT", "3"},       {"CALLS", "1"},
      {"FILES", "1"},      {"YCALLS", "1"},      {"YFILES", "1"},      {"YBYTES", "1"},
      {"L1|L2|...", "A|1|Y"}};
  std::istringstream help(board::DescriptionHelp());
  int keys = 0;
  for (std::string line; std::getline(help, line);) {
    if (!line.starts_with("  ") || line[2] == ' ') continue;
    std::string form = line.substr(2, line.find("  ", 2) - 2);
    std::istringstream words(form);
    std::string shown;
    for (std::string w; words >> w;) {
      auto e = example.find(w);
      shown += (shown.empty() ? "" : " ") + (e == example.end() ? w : e->second);
    }
    SCOPED_TRACE(shown);
    board::Board b;
    EXPECT_EQ(board::ApplyLine(b, shown, platform::pc::LocalTime{2024, 6, 15, 10, 0, 0}), "");
    ++keys;
  }
  EXPECT_GT(keys, 40);
}

// The records name the board's directories absolutely: a board made with a
// relative directory runs with the door started in the board itself.
TEST(BoardToolTest, ABoardMadeWithARelativeDirectoryRunsFromAnywhere) {
  TempDir dir;
  auto made = RunBoardTool(dir.path(), {"rel/board", "pause_at_end=N", "graphics=ASC"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string boardDir = dir / "rel/board";
  doorkit::BbsConfigRecord cfg;
  std::string bytes = ReadFile(boardDir + "/CONFIG.1");
  ASSERT_EQ(bytes.size(), cfg.bytes.size());
  std::copy(bytes.begin(), bytes.end(), cfg.bytes.begin());
  EXPECT_EQ(cfg.DataDirectory(), boardDir);
  EXPECT_EQ(cfg.LogDirectory(), boardDir);

  auto run = testsupport::RunDoorOn(boardDir, "1");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("Not Found"), std::string::npos) << run.err;
}

}  // namespace
