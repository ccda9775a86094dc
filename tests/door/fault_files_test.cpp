// File faults of the whole door: files that cannot be written whole, files
// the door may only read, input files that are no plain files, and the line
// that names the file and the reason after the run-time error.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Names in `dir` that the door left beside the board's files: a new file
// that was never renamed into place.
std::vector<std::string> LeftBehind(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".KVDOOR.1.") || name.starts_with(".MIDDLE.PCB.") || name.ends_with(".$$$"))
      names.push_back(name);
  }
  return names;
}

class FaultFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    board.settingsLines = {"Files", "1", "Y", "N", "N"};
    board.stats[1] = {5, 2, 3 << 20, 4, 1, 1 << 20};
  }
  void Write() { ASSERT_EQ(board::WriteBoard(board), ""); }
  RunResult RunDoor(std::optional<long> fileSizeLimit = std::nullopt) {
    testsupport::RunOptions o = testsupport::DoorOptionsOn(dir.path(), "1", testsupport::kNow);
    o.fileSizeLimit = fileSizeLimit;
    return testsupport::Run(o);
  }
  void AddUploads(int count) {
    for (int i = 0; i < count; ++i)
      board.uploads.push_back({"C:\\UP\\FILE" + std::to_string(i) + ".ZIP", "06-15-24", "09:00:00", 1});
  }
  TempDir dir;
  board::Board board;
};

// The board's drop file is 1453 bytes; with files held to 1 KB the new one
// cannot be written whole, and the old one must stay as the board wrote it.
TEST_F(FaultFilesTest, ADropFileThatCannotBeWrittenWholeLeavesTheBoardsAsItWas) {
  Write();
  const std::string before = ReadFile(dir / "KVDOOR.1");
  RunResult r = RunDoor(1024);
  EXPECT_EQ(r.exitCode, 101) << r.err;
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), before);
  EXPECT_EQ(LeftBehind(dir.path()), std::vector<std::string>{});
  const testsupport::RuntimeErrorLines lines = testsupport::RuntimeErrorOf(r);
  EXPECT_TRUE(lines.runtime.starts_with("Runtime error 101 at ")) << r.err;
  EXPECT_EQ(lines.detail, "daytally: " + (dir / "KVDOOR.1") + " (DOS path " + dir.path() + "\\KVDOOR.1): File too large");

  // Without the limit the same run writes it back whole.
  r = RunDoor();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1").size(), 1453u);
  EXPECT_EQ(LeftBehind(dir.path()), std::vector<std::string>{});
}

TEST_F(FaultFilesTest, AListingThatCannotBeWrittenWholeIsNeverLeftCut) {
  AddUploads(100);  // twenty lines of the box, about 2 KB
  Write();
  WriteFileBytes(dir / "MIDDLE.PCB", "an older listing\r\n");
  const std::string drop = ReadFile(dir / "KVDOOR.1");
  RunResult r = RunDoor(1024);
  EXPECT_EQ(r.exitCode, 101) << r.err;
  // The empty listing the run starts with is whole; the long one never replaced it.
  EXPECT_EQ(ReadFile(dir / "MIDDLE.PCB"), "");
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
  EXPECT_EQ(LeftBehind(dir.path()), std::vector<std::string>{});
  EXPECT_NE(testsupport::RuntimeErrorOf(r).detail.find(": File too large"), std::string::npos) << r.err;
}

TEST_F(FaultFilesTest, ACaptureThatCannotBeAppendedToKeepsWhatItHeld) {
  board.captureOn = true;
  Write();
  struct Case {
    const char* what;
    std::string held;
  } cases[] = {
      {"plain text", std::string(1000, 'c')},
      {"end-of-file bytes at its end", std::string(990, 'c') + "\x1A\x1A\x1A"},
      {"already past the limit", std::string(1500, 'c')},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "KVCAP1.CAP", c.held);
    RunResult r = RunDoor(1024);
    EXPECT_EQ(r.exitCode, 101) << c.what << "\n" << r.err;
    EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP"), c.held) << c.what;
    EXPECT_EQ(testsupport::RuntimeErrorOf(r).detail,
              "daytally: " + (dir / "KVCAP1.CAP") + " (DOS path " + dir.path() + "\\KVCAP1.CAP): File too large")
        << c.what;
  }
}

// Makes `rootOwned` files of the board the door's user may not write: the door
// then runs as "nobody" when the tests run as root, since root writes
// whatever the permissions say. Empty, or why the test cannot do so.
std::string AsAnotherUser(const TempDir& dir, testsupport::RunOptions& o, const std::vector<std::string>& rootOwned) {
  if (::geteuid() != 0) return {};
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return "no user to run the door as";
  if (::access(DAYTALLY_BINARY, X_OK) != 0) return "the door is not executable";
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (::chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "cannot give the board away";
  if (::chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "cannot give the board away";
  for (const auto& name : rootOwned)
    if (::chown((dir / name).c_str(), 0, 0) != 0) return "cannot keep " + name;
  o.user = {nobody->pw_uid, nobody->pw_gid};
  return {};
}

// The board shares the node statistics with the door under another user: the
// door may read them but not write them.
TEST_F(FaultFilesTest, StatisticsTheDoorMayOnlyReadAreCounted) {
  testsupport::RunOptions o;
  o.args = {"1"};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}};
  board.graphicsMode = "ASC";
  board.captureOn = true;
  Write();
  if (std::string why = AsAnotherUser(dir, o, {"BBS1.DAT"}); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod((dir / "BBS1.DAT").c_str(), 0444), 0);
  RunResult r = testsupport::Run(o);
  if (r.exitCode == 126 || r.exitCode == 127) GTEST_SKIP() << "the door cannot be started as another user";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string sent = ReadFile(dir / "KVCAP1.CAP");
  EXPECT_NE(sent.find("Today: 002 Files"), std::string::npos) << sent;
  EXPECT_NE(sent.find("005 Calls"), std::string::npos) << sent;
}

// A directory where the listing goes cannot be replaced by it: the run ends
// naming it for what it is, and no new listing is left beside it.
TEST_F(FaultFilesTest, ADirectoryAtTheListingsNameIsNamedForWhatItIs) {
  Write();
  ASSERT_EQ(::mkdir((dir / "MIDDLE.PCB").c_str(), 0777), 0);
  const std::string drop = ReadFile(dir / "KVDOOR.1");
  const RunResult r = RunDoor();
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(testsupport::RuntimeErrorOf(r).detail,
            "daytally: " + (dir / "MIDDLE.PCB") + " (DOS path " + dir.path() + "\\MIDDLE.PCB): not a regular file (a directory)");
  EXPECT_EQ(LeftBehind(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
}

// The board's `file` set to `mode`, the door running as a user that mode
// keeps out: the run ends naming the file (`dosPath` as the door asked for it)
// with the host's reason, and the drop file stays as the board wrote it.
void ExpectRefused(const TempDir& dir, const std::string& file, mode_t mode, const std::string& dosPath) {
  testsupport::RunOptions o;
  o.args = {"1"};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}};
  const std::string drop = ReadFile(dir / "KVDOOR.1");
  if (std::string why = AsAnotherUser(dir, o, {file}); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod((dir / file).c_str(), mode), 0);
  RunResult r = testsupport::Run(o);
  if (r.exitCode == 126 || r.exitCode == 127) GTEST_SKIP() << "the door cannot be started as another user";
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(testsupport::RuntimeErrorOf(r).detail, "daytally: " + (dir / file) + " (DOS path " + dosPath + "): Permission denied");
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
}

// A data directory the door's user cannot create files in ends a visit with
// Runtime error 5 at the listing; daytally --check says so before a caller,
// as that user, and names the directory and what the door writes there.
TEST_F(FaultFilesTest, CheckNamesADataDirectoryTheDoorsUserCannotWrite) {
  board.localMode = true;
  board.captureOn = false;
  Write();
  testsupport::RunOptions o;
  o.args = {"--check", "1"};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}};
  if (std::string why = AsAnotherUser(dir, o, {}); !why.empty()) GTEST_SKIP() << why;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  } else {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  }
  RunResult r = testsupport::Run(o);
  ::chmod(dir.path().c_str(), 0755);
  if (r.exitCode == 126 || r.exitCode == 127) GTEST_SKIP() << "the door cannot be started as another user";
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "daytally: " + dir.path() + ": Permission denied (the door's user cannot create files here); the door "
                   "writes the drop file back and MIDDLE.PCB there\nnode 1: 1 problem\n");
}

// A board whose tools wrote its files in small letters: each is opened by the
// name it has, its contents read and written back under that name, and no
// second file is made in capitals beside it.
TEST_F(FaultFilesTest, FilesNamedInAnotherCaseAreOpened) {
  // In the board's directory, where the door runs, and in data and log
  // directories of their own, which the door looks in, not where it runs.
  for (bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "data and logs apart" : "one directory");
    const std::string root = dir / (apart ? "apart" : "together");
    const std::string data = apart ? root + "/data" : root, logs = apart ? root + "/logs" : root;
    board.dir = root;
    board.dataDirectory = apart ? data : "";
    board.logDirectory = apart ? logs : "";
    board.nodeCount = 2;
    board.captureOn = true;
    board.graphicsMode = "ASC";
    board.stats[2] = {7, 3, 1 << 20, 0, 0, 0};
    board.uploads.clear();
    AddUploads(1);
    Write();
    const std::pair<std::string, const char*> files[] = {
        {root, "CONFIG.1"}, {data, "KVDOOR.1"}, {data, "BBS2.DAT"}, {logs, "UPLOAD.DAT"}};
    const auto lowered = [](std::string name) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name;
    };
    for (const auto& [in, name] : files) {
      ASSERT_EQ(::rename((in + "/" + name).c_str(), (in + "/" + lowered(name)).c_str()), 0);
    }
    // Another program's file by the name of the door's own, in small letters.
    const std::string theirs = "another program's\r\n";
    testsupport::WriteFileBytes(data + "/middle1.$$$", theirs);
    const ino_t drop = testsupport::InodeOf(data + "/kvdoor.1");
    testsupport::RunOptions o;
    o.args = {"1"};
    o.cwd = root;
    o.env = {{"SYSTEM", root}};
    o.fakeTime = "2024-06-15 10:00:00";
    const RunResult r = testsupport::Run(o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string sent = ReadFile(logs + "/KVCAP1.CAP");
    // Today's figures of both nodes, node 2's from bbs2.dat.
    EXPECT_NE(sent.find("Today: 005 Files"), std::string::npos) << sent;
    EXPECT_NE(sent.find("012 Calls"), std::string::npos) << sent;
    EXPECT_NE(sent.find("FILE0.ZIP"), std::string::npos) << sent;
    for (const auto& [in, name] : files) {
      EXPECT_FALSE(testsupport::Exists(in + "/" + name)) << name;
      EXPECT_TRUE(testsupport::Exists(in + "/" + lowered(name))) << name;
    }
    EXPECT_NE(testsupport::InodeOf(data + "/kvdoor.1"), drop) << "the drop file was not written back";
    testsupport::DropFileBack(data + "/kvdoor.1");
    EXPECT_EQ(ReadFile(data + "/middle1.$$$"), theirs) << "another program's file was written";
    EXPECT_FALSE(testsupport::Exists(data + "/MIDDLE1.$$$"));
  }
}

// What daytally --check says, as the door's user, of what that user may not
// do: who may read a file it may not (owner, mode, the door's user), and a
// listening port only root may take. Each row is a problem, or a warning
// where a visit would run without the file.
TEST_F(FaultFilesTest, CheckSaysWhoMayDoWhatTheDoorsUserMayNot) {
  struct Case {
    const char* file;  // made unreadable, or none
    std::map<std::string, std::string> env;
    std::string says;
    std::string verdict;
    mode_t mode = 0;  // the file's mode meanwhile
  };
  const Case cases[] = {
      {"KVDOOR.1", {}, "KVDOOR.1): Permission denied; the door's user must be able to read it (owner root, mode 0000; "
                       "the door runs as nobody)\n", "node 1: 1 problem\n"},
      {"UPLOAD.DAT", {}, "UPLOAD.DAT): Permission denied; the door's user must be able to read it (owner root, mode "
                         "0000; the door runs as nobody)\n", "node 1: 1 problem\n"},
      {"BBS1.DAT", {}, "daytally: warning: " + (dir / "BBS1.DAT") + " (DOS path " + dir.path() + "\\BBS1.DAT): Permission "
                       "denied; node 1 adds nothing to the day's totals; the door's user must be able to read it (owner "
                       "root, mode 0000; the door runs as nobody)\n", "node 1: ready, 1 warning\n"},
      // Read, never written: the door's user needs no more.
      {"BBS1.DAT", {}, "", "node 1: ready\n", 0444},
      {nullptr, {{"DOOR_COM1", "listen::23,telnet"}}, "daytally: DOOR_COM1=\"listen::23,telnet\": port 23 is below ",
       "node 1: 1 problem\n"},
  };
  int lowestFree = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> lowestFree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // Some containers let anyone listen on any port.
    if (c.env.contains("DOOR_COM1") && lowestFree <= 23) continue;
    board.localMode = !c.env.contains("DOOR_COM1");
    Write();
    testsupport::RunOptions o;
    o.args = {"--check", "1"};
    o.cwd = dir.path();
    o.env = c.env;
    o.env["SYSTEM"] = dir.path();
    std::vector<std::string> rootOwned;
    if (c.file) rootOwned.push_back(c.file);
    if (std::string why = AsAnotherUser(dir, o, rootOwned); !why.empty()) GTEST_SKIP() << why;
    if (::geteuid() != 0) GTEST_SKIP() << "the check must run as a user other than the one who owns the files";
    if (c.file) {
      ASSERT_EQ(::chmod((dir / c.file).c_str(), c.mode), 0);
    }
    RunResult r = testsupport::Run(o);
    if (c.file) ::chmod((dir / c.file).c_str(), 0644);
    if (r.exitCode == 126 || r.exitCode == 127) GTEST_SKIP() << "the door cannot be started as another user";
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.verdict)) << r.out;
  }
}

// A node another door holds is ready, but a visit started now is turned away: a warning.
TEST_F(FaultFilesTest, CheckWarnsOfANodeInUseNow) {
  board.settingsLines[3] = "Y";  // the visit waits at its key prompt
  Write();
  testsupport::PtyScreen visit(testsupport::DoorOnPty(dir.path()));
  ASSERT_TRUE(visit.WaitForText("Any", 30s));
  testsupport::RunOptions o;
  o.args = {"--check", "1"};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}};
  RunResult r = testsupport::Run(o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "daytally: warning: node 1 is in use now: another door holds " + (dir / ".daytally.1.lock") +
                       " (process " + std::to_string(visit.Pid()) + ", daytally); a visit started now is turned away; it is ready once that visit ends (give each listener a "
                       "node of its own)\nnode 1: ready, 1 warning\n");
  visit.SendKeys("x");
  EXPECT_EQ(visit.WaitForExit(30s), 0);
  EXPECT_EQ(testsupport::Run(o).out, "node 1: ready\n");
}

TEST_F(FaultFilesTest, AFileTheDoorMayNotReadIsNamedWithTheReason) {
  Write();
  ExpectRefused(dir, "DAYTALLY.CFG", 0, "DAYTALLY.CFG");
}

// The rename that puts a new drop file in place needs no right to the old
// one; the door still replaces only a file it may write.
TEST_F(FaultFilesTest, ADropFileTheDoorMayNotWriteIsLeftAlone) {
  Write();
  ExpectRefused(dir, "KVDOOR.1", 0444, dir.path() + "\\KVDOOR.1");
  EXPECT_EQ(LeftBehind(dir.path()), std::vector<std::string>{});
}

// On the sysop's own terminal both lines are shown, and shown again once the
// door has put the terminal back.
TEST_F(FaultFilesTest, BothLinesStayOnTheSysopsTerminal) {
  Write();
  ::unlink((dir / "DAYTALLY.CFG").c_str());
  testsupport::PtyScreen door(testsupport::DoorOnPty(dir.path()));
  ASSERT_EQ(door.WaitForExit(30s), 2);
  const std::string detail = "daytally: " + (dir / "DAYTALLY.CFG") + " (DOS path DAYTALLY.CFG): No such file or directory";
  // A line longer than the screen is wide goes on in the next row; blanks
  // are left out of the comparison, as a row does not show where it ends.
  const auto joined = [](const std::vector<std::string>& rows) {
    std::string text;
    for (const auto& row : rows) text += row;
    std::erase(text, ' ');
    return text;
  };
  const std::string shown = joined(door.Screen().LastAltScreen());
  EXPECT_NE(shown.find("Runtimeerror2at"), std::string::npos) << shown;
  EXPECT_NE(shown.find(joined({detail})), std::string::npos) << shown;
  EXPECT_NE(shown.find(".daytally:"), std::string::npos) << "the second line right after the first";
  EXPECT_NE(joined(door.Screen().Text()).find(joined({detail})), std::string::npos)
      << "shown again on the restored screen";
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
}

// Puts `dosDir` in the node configuration's data directory; DOOR_DRIVE_C
// then maps it back to the board.
void SetDataDirectory(const TempDir& dir, const std::string& dosDir) {
  doorkit::BbsConfigRecord cfg;
  std::string bytes = ReadFile(dir / "CONFIG.1");
  std::copy(bytes.begin(), bytes.end(), cfg.bytes.begin());
  cfg.SetDataDirectory(dosDir);
  WriteFileBytes(dir / "CONFIG.1", std::string(cfg.bytes.begin(), cfg.bytes.end()));
}

TEST_F(FaultFilesTest, TheLineAfterTheRuntimeErrorNamesTheFileAndTheReason) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> spoil;
    int code;
    std::string detail;  // "@" stands for the board directory
  } cases[] = {
      {"no settings file", [](const TempDir& d) { ::unlink((d / "DAYTALLY.CFG").c_str()); }, 2,
       "@/DAYTALLY.CFG (DOS path DAYTALLY.CFG): No such file or directory"},
      {"a word for the conference",
       [](const TempDir& d) { WriteFileBytes(d / "DAYTALLY.CFG", "Files\r\n\r\n\r\n  one\r\nY\r\n"); }, 106,
       "@/DAYTALLY.CFG (DOS path DAYTALLY.CFG): not a number in line 4"},
      {"short node statistics", [](const TempDir& d) { WriteFileBytes(d / "BBS1.DAT", std::string(100, 'x')); },
       100, "@/BBS1.DAT (DOS path @\\BBS1.DAT): short record of 100 bytes where 350 were expected"},
      {"short statistics by a DOS path",
       [](const TempDir& d) {
         WriteFileBytes(d / "BBS1.DAT", "");
         SetDataDirectory(d, "C:\\");
       },
       100, "@/BBS1.DAT (DOS path C:\\\\BBS1.DAT): short record of 0 bytes where 350 were expected"},
      {"short drop file", [](const TempDir& d) { WriteFileBytes(d / "KVDOOR.1", std::string(1000, '\0')); }, 100,
       "@/KVDOOR.1 (DOS path @\\KVDOOR.1): short record of 1000 bytes where 1453 were expected"},
      {"short node configuration", [](const TempDir& d) { WriteFileBytes(d / "CONFIG.1", "x"); }, 100,
       "@/CONFIG.1 (DOS path @\\\\CONFIG.1): short record of 1 bytes where 10000 were expected"},
      {"no upload log", [](const TempDir& d) { ::unlink((d / "UPLOAD.DAT").c_str()); }, 2,
       "@/UPLOAD.DAT (DOS path @\\UPLOAD.DAT): No such file or directory"},
      {"upload log a directory",
       [](const TempDir& d) {
         ::unlink((d / "UPLOAD.DAT").c_str());
         ::mkdir((d / "UPLOAD.DAT").c_str(), 0755);
       },
       5, "@/UPLOAD.DAT (DOS path @\\UPLOAD.DAT): not a regular file (a directory)"},
      {"upload log a FIFO",
       [](const TempDir& d) {
         ::unlink((d / "UPLOAD.DAT").c_str());
         ::mkfifo((d / "UPLOAD.DAT").c_str(), 0644);
       },
       5, "@/UPLOAD.DAT (DOS path @\\UPLOAD.DAT): not a regular file (a FIFO)"},
      {"upload log a device",
       [](const TempDir& d) {
         ::unlink((d / "UPLOAD.DAT").c_str());
         ::symlink("/dev/zero", (d / "UPLOAD.DAT").c_str());
       },
       5, "@/UPLOAD.DAT (DOS path @\\UPLOAD.DAT): not a regular file (a character device)"},
      {"settings a FIFO",
       [](const TempDir& d) {
         ::unlink((d / "DAYTALLY.CFG").c_str());
         ::mkfifo((d / "DAYTALLY.CFG").c_str(), 0644);
       },
       5, "@/DAYTALLY.CFG (DOS path DAYTALLY.CFG): not a regular file (a FIFO)"},
      {"drop file a FIFO",
       [](const TempDir& d) {
         ::unlink((d / "KVDOOR.1").c_str());
         ::mkfifo((d / "KVDOOR.1").c_str(), 0644);
       },
       5, "@/KVDOOR.1 (DOS path @\\KVDOOR.1): not a regular file (a FIFO)"},
  };
  for (const Case& c : cases) {
    TempDir d;
    board.dir = d.path();
    Write();
    c.spoil(d);
    testsupport::RunOptions o;
    o.args = {"1"};
    o.cwd = d.path();
    o.env = {{"SYSTEM", d.path()}, {"DOOR_DRIVE_C", d.path()}};
    o.fakeTime = "2024-06-15 10:00:00";
    o.timeoutSeconds = 10;
    RunResult r = testsupport::Run(o);
    EXPECT_EQ(r.exitCode, c.code) << c.what << "\n" << r.err;
    const testsupport::RuntimeErrorLines lines = testsupport::RuntimeErrorOf(r);
    EXPECT_TRUE(lines.runtime.starts_with("Runtime error " + std::to_string(c.code) + " at ")) << c.what;
    EXPECT_TRUE(lines.runtime.ends_with(".")) << c.what;
    std::string detail = c.detail;
    for (std::size_t at; (at = detail.find('@')) != std::string::npos;) detail.replace(at, 1, d.path());
    EXPECT_EQ(lines.detail, "daytally: " + detail) << c.what;
  }
}

}  // namespace
