// DOOR_LOG: one line a run, however the run ends, whole even when many nodes
// end at the same moment.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_run.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Splits at LF. A newline at the very end adds no empty entry, so "a\nb\n" gives two lines and the
// counts below are counts of log entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct Ending {
  const char* what;
  const char* nodeArg;
  // Words that the test's loop turns into edits of the board before it is written, such as
  // "remote", which clears localMode. A word without a branch there changes nothing.
  std::vector<std::string> keys;  // changes to the board
  // The pieces between the stars must turn up in this order, each after the end of the one before.
  // The first need not open the line, so an entry may begin at end= and leave out node and caller.
  const char* logged;             // the line after its date and time; "*" stands for any text
  std::map<std::string, std::string> env = {};
};

// In this table each refused run has no caller and no time left to log, while a port failure comes
// late enough to have both. Refusals and port failures still exit 0; only the run-time error
// leaves with its own number, 2.
TEST(RunLogTest, OneLineForEachWayARunEnds) {
  const Ending endings[] = {
      {"a visit to its end", "1", {}, R"(node=1 caller="JOHN CALLER" end="done" left=3600 exit=0 error=-)"},
      {"the caller's time up at the key prompt", "1", {"time", "pause"},
       R"(node=1 caller="JOHN CALLER" end="time up" left=0 exit=0 error=-)"},
      {"a node number refused", "0", {}, R"(node=- caller=- end="refused" left=- exit=0 error="Invalid Node Number!")"},
      {"a file fault", "1", {"no settings"}, R"(end="run-time error" left=3600 exit=2 error="Runtime error 2 at )"},
      {"a caller's name with a quote and a control byte", "1", {"odd name"},
       R"(node=1 caller="O\"HARA\x07" end="done" left=3600 exit=0 error=-)"},
      // The kit's screen names the DOS path; the log has the host's reason as well.
      {"a node configuration missing", "2", {},
       R"(node=2 caller=- end="refused" left=- exit=0 error="File Not Found: *CONFIG.2 daytally: *CONFIG.2 (DOS )"
       R"(path *): No such file or directory")"},
      {"a refused setting", "1", {},
       R"(node=1 caller=- end="refused" left=- exit=0 error="setting DOOR_ROWS=\"99\" is not valid: 25, 43 or 50")",
       {{"DOOR_ROWS", "99"}}},
      {"a line that does not open", "1", {"remote"},
       R"(node=1 caller="JOHN CALLER" end="port failed" left=3600 exit=0 error="Failed to open port: 8906 daytally: )"
       R"(DOOR_COM1=\"fd:999\": descriptor 999 is not open")",
       {{"DOOR_COM1", "fd:999"}}},
      {"a port with no setting", "1", {"remote"},
       R"(end="port failed" left=3600 exit=0 error="Failed to open port: 8906 daytally: DOOR_COM1 is not set, and )"},
      {"a refused line setting", "1", {},
       R"(node=1 caller=- end="refused" left=- exit=0 error="setting DOOR_COM1=\"stdio,telent\" is not valid: did you )",
       {{"DOOR_COM1", "stdio,telent"}}},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.what);
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    b.settingsLines = {"Files", "1", "Y", "N", "N"};
    for (const auto& key : e.keys) {
      if (key == "time") b.timeAllowedSecs = 0;
      // Index 3 turns on the wait at the key prompt. With zero seconds allowed, that wait ends the
      // run as "time up" without a key being sent.
      if (key == "pause") b.settingsLines[3] = "Y";
      if (key == "no settings") b.writeSettings = false;
      if (key == "odd name") b.userName = "O\"HARA\x07";
      if (key == "remote") b.localMode = false;
    }
    ASSERT_EQ(board::WriteBoard(b), "");
    // A log that already has a line shows that the door appends: truncating would lose this line,
    // and writing twice would make the count three.
    testsupport::WriteFileBytes(dir / "door.log", "an earlier line\n");
    std::map<std::string, std::string> env = e.env;
    env["DOOR_LOG"] = dir / "door.log";
    auto run = testsupport::RunDoorOn(dir.path(), e.nodeArg, "2024-06-15 10:00:00", env);
    auto lines = Lines(ReadFile(dir / "door.log"));
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], "an earlier line");
    // Seventeen characters reach just past the minutes, so the seconds may be anything.
    EXPECT_EQ(lines[1].substr(0, 17), "2024-06-15 10:00:") << lines[1];
    // The stamp takes 19 characters and a space follows, so the search starts at 20. Each piece
    // found moves the position past itself, and a piece not found leaves npos, which stops the
    // loop and fails the check. The missing configuration's entry, for instance, splits into four
    // pieces, with the directory names skipped at the stars.
    std::size_t at = 20;
    std::istringstream parts(e.logged);
    for (std::string part; std::getline(parts, part, '*') && at != std::string::npos;)
      if ((at = lines[1].find(part, at)) != std::string::npos) at += part.size();
    EXPECT_NE(at, std::string::npos) << lines[1];
  }
}

// The run log is the sysop's record, not the caller's gate: a DOOR_LOG the
// door cannot write serves the visit, and stderr names the path and why.
TEST(RunLogTest, ARunLogThatCannotBeWrittenTurnsNobodyAway) {
  struct Case {
    std::string value;
    std::string reason;
  };
  // An empty value still counts as a setting and gets its own reason; it does not pass silently as
  // no log wanted.
  const Case cases[] = {
      {"/nonexistent/door.log", "/nonexistent: No such file or directory"},
      {"/dev/null", "/dev/null: not a regular file (a character device)"},
      {"", "no file named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    b.settingsLines = {"Files", "1", "Y", "N", "N"};
    ASSERT_EQ(board::WriteBoard(b), "");
    // A served visit puts a new drop file in place of the old one, so a changed inode number
    // proves the visit happened even if the bytes were the same.
    const ino_t drop = testsupport::InodeOf(dir / "KVDOOR.1");
    auto run = testsupport::RunDoorOn(dir.path(), "1", "2024-06-15 10:00:00", {{"DOOR_LOG", c.value}});
    EXPECT_EQ(run.exitCode, 0);
    // The whole of stderr is compared, so the warning must be the only thing the visit prints
    // there.
    EXPECT_EQ(run.err, "daytally: DOOR_LOG=\"" + c.value + "\" cannot be written (" + c.reason +
                           "); the door runs without its run log\n");
    EXPECT_NE(testsupport::InodeOf(dir / "KVDOOR.1"), drop) << "the visit was not served";
    // The check agrees: the node is ready, with a warning.
    testsupport::RunOptions o;
    o.args = {"--check", "1"};
    o.cwd = dir.path();
    o.env = {{"SYSTEM", dir.path()}, {"DOOR_LOG", c.value}};
    EXPECT_EQ(testsupport::Run(o).out, "daytally: warning: DOOR_LOG=\"" + c.value + "\" cannot be written (" + c.reason +
                                           "); visits run without their run log; make its directory, give a file the "
                                           "door's user may append to, or set DOOR_LOG=syslog\nnode 1: ready, 1 warning\n");
  }
}

// A stop from the system ends the visit as the sysop's key does, and the log says which.
TEST(RunLogTest, AStopSignalIsLoggedByName) {
  TempDir dir;
  board::Board b = testsupport::EmptyBoard(dir.path());
  b.settingsLines = {"Files", "1", "Y", "Y", "N"};  // waits at the key prompt
  ASSERT_EQ(board::WriteBoard(b), "");
  testsupport::RunOptions o;
  // A shell is needed to signal the door while it runs: it starts the door in the background,
  // polls for the listing every 0.02 seconds, then sends SIGTERM to that process. The last wait
  // holds the shell until the door has ended, so the log is complete when it is read below.
  o.binary = "/bin/sh";
  // The listing is on disk while the screen waits for its key.
  o.args = {"-c", "'" DAYTALLY_BINARY "' 1 & while [ ! -e MIDDLE.PCB ]; do sleep 0.02; done; kill -TERM $!; wait $!"};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}, {"DOOR_LOG", dir / "door.log"}};
  testsupport::Run(o);
  auto lines = Lines(ReadFile(dir / "door.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"(end="stopped by SIGTERM")"), std::string::npos) << lines[0];
}

// Sixteen nodes ending together into one log: sixteen whole lines, one a node.
TEST(RunLogTest, ManyNodesAtOnceEachWriteOneWholeLine) {
  constexpr int kNodes = 16;
  TempDir dir;
  board::Board b = testsupport::EmptyBoard(dir.path());
  // The board is given sixteen nodes, so every number the script passes, 1 to 16, is one it has.
  b.nodeCount = b.node = kNodes;
  b.settingsLines = {"Files", "1", "Y", "N", "N"};
  ASSERT_EQ(board::WriteBoard(b), "");
  std::string script = "for n in $(seq " + std::to_string(kNodes) + "); do '" DAYTALLY_BINARY "' $n & done; wait";
  testsupport::RunOptions o;
  o.binary = "/bin/sh";
  o.args = {"-c", script};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}, {"DOOR_LOG", dir / "door.log"}};
  auto run = testsupport::Run(o);
  // A bare wait returns 0 whatever the doors did, and a refused door exits 0 too. This shows only
  // that the script ran; the check of each line for end="done" shows that the visits were served.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto lines = Lines(ReadFile(dir / "door.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kNodes));
  std::set<std::string> nodes;
  for (const auto& line : lines) {
    EXPECT_NE(line.find(R"(caller="JOHN CALLER" end="done" )"), std::string::npos) << line;
    // Cuts out the token up to the next blank, such as "node=7". The set drops repeats, so sixteen
    // lines with sixteen different tokens mean that no node wrote twice and none is absent.
    auto at = line.find("node=");
    nodes.insert(line.substr(at, line.find(' ', at) - at));
  }
  EXPECT_EQ(nodes.size(), static_cast<std::size_t>(kNodes));
}

}  // namespace
