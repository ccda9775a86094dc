// What others who can write the board's directories may put at the names the
// door opens: a symbolic link where it writes must not carry its bytes into
// another file, and a FIFO anywhere must not hold it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "board/board.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr const char* kVictimBytes = "a file the door's user may write, and nothing of the door's\n";
constexpr const char* kLinkRefused = "a symbolic link, which the door does not write through";
constexpr const char* kFifo = "not a regular file (a FIFO)";

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegular(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DetailOf(const RunResult& r) { return testsupport::RuntimeErrorOf(r).detail; }

class FaultLinksTest : public ::testing::Test {
 public:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    board.settingsLines = {"Links", "1", "Y", "N", "N"};
    board.uploads.push_back({"C:\\UP\\FILE.ZIP", "06-15-24", "09:00:00", 1});
  }
  // The board written afresh, with nothing a case made left at any name
  // (the board tool itself would write through them).
  void Fresh() {
    for (const char* name : {"KVDOOR.1", "CONFIG.1", "BBS1.DAT", "MIDDLE.PCB", "MIDDLE1.$$$", "KVCAP1.CAP",
                             "RUN.LOG", "DOOR32.SYS", "NEWFILE", ".daytally.1.lock"})
      ::unlink((dir / name).c_str());
    ASSERT_EQ(board::WriteBoard(board), "");
    WriteFileBytes(dir / "VICTIM", kVictimBytes);
  }
  void Link(const std::string& name, const std::string& to = "VICTIM") {
    ::unlink((dir / name).c_str());
    ASSERT_EQ(::symlink((dir / to).c_str(), (dir / name).c_str()), 0);
  }
  void Fifo(const std::string& path) {
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
  RunResult RunDoor(std::map<std::string, std::string> env = {}) {
    testsupport::RunOptions o = testsupport::DoorOptionsOn(dir.path(), "1", testsupport::kNow, std::move(env));
    o.timeoutSeconds = 10;  // a door held by an open ends here
    return testsupport::Run(o);
  }
  TempDir dir;
  board::Board board;
};

// Made while the caller is at the key prompt, after every check at start-up:
// the door must look again at the name when it writes.
TEST_F(FaultLinksTest, ANameMadeALinkOrAFifoWhileTheCallerIsAtTheKeyPrompt) {
  struct Case {
    const char* what;
    std::function<void(FaultLinksTest&)> spoil;
    std::function<void(FaultLinksTest&, const std::string& shown)> check;
  } cases[] = {
      {"the drop file a link", [](FaultLinksTest& t) { t.Link("KVDOOR.1"); },
       [](FaultLinksTest& t, const std::string&) {
         EXPECT_TRUE(IsRegular(t.dir / "KVDOOR.1")) << "the new file takes the name";
         EXPECT_EQ(ReadFile(t.dir / "KVDOOR.1").size(), 1453u);
       }},
      {"the run log a link", [](FaultLinksTest& t) { t.Link("RUN.LOG"); },
       [](FaultLinksTest& t, const std::string& shown) {
         EXPECT_TRUE(IsLink(t.dir / "RUN.LOG"));
         EXPECT_NE(shown.find("daytally: DOOR_LOG=\"" + (t.dir / "RUN.LOG") + "\" could not be written: " + kLinkRefused), std::string::npos)
             << shown;
       }},
      {"the run log a FIFO", [](FaultLinksTest& t) { t.Fifo(t.dir / "RUN.LOG"); },
       [](FaultLinksTest& t, const std::string& shown) {
         EXPECT_NE(shown.find("daytally: DOOR_LOG=\"" + (t.dir / "RUN.LOG") + "\" could not be written: " + kFifo), std::string::npos) << shown;
       }},
  };
  board.settingsLines[3] = "Y";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    testsupport::PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {{"DOOR_LOG", dir / "RUN.LOG"}}));
    ASSERT_TRUE(door.WaitForText("Smack", 10s));
    c.spoil(*this);
    door.SendKeys(" ");
    EXPECT_EQ(door.WaitForExit(10s), 0);
    EXPECT_EQ(ReadFile(dir / "VICTIM"), kVictimBytes);
    c.check(*this, door.Output());
  }
}

// Made before the run; the victim keeps its bytes in every case.
TEST_F(FaultLinksTest, ALinkAtANameTheDoorWrites) {
  struct Case {
    const char* what;
    std::function<void(FaultLinksTest&)> spoil;
    int exitCode;
    std::string detail;  // the line after the run-time error; "@" the board
  } cases[] = {
      // The listing's link is replaced by the listing, which is then removed.
      {"the listing", [](FaultLinksTest& t) { t.Link("MIDDLE.PCB"); }, 0, ""},
      {"the node's private listing", [](FaultLinksTest& t) { t.Link("MIDDLE1.$$$"); }, 5,
       "@/MIDDLE1.$$$ (DOS path @\\MIDDLE1.$$$): " + std::string(kLinkRefused)},
      {"the node's lock", [](FaultLinksTest& t) { t.Link(".daytally.1.lock", "NEWFILE"); }, 5,
       "@/.daytally.1.lock (DOS path @\\.daytally.1.lock): " + std::string(kLinkRefused)},
      {"the capture file",
       [](FaultLinksTest& t) {
         t.Link("KVCAP1.CAP");
         t.board.captureOn = true;
       },
       5, "@/KVCAP1.CAP (DOS path @\\KVCAP1.CAP): " + std::string(kLinkRefused)},
      {"the capture file, to no file yet",
       [](FaultLinksTest& t) {
         t.Link("KVCAP1.CAP", "NEWFILE");
         t.board.captureOn = true;
       },
       5, "@/KVCAP1.CAP (DOS path @\\KVCAP1.CAP): " + std::string(kLinkRefused)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.captureOn = false;
    Fresh();
    c.spoil(*this);
    ASSERT_EQ(board::WriteBoard(board), "");
    const RunResult r = RunDoor();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string detail = c.detail;
    for (std::size_t at; (at = detail.find('@')) != std::string::npos;) detail.replace(at, 1, dir.path());
    EXPECT_EQ(DetailOf(r), detail.empty() ? "" : "daytally: " + detail);
    EXPECT_EQ(ReadFile(dir / "VICTIM"), kVictimBytes);
    EXPECT_FALSE(testsupport::Exists(dir / "NEWFILE"));
    EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE.PCB"));
  }
}

// The node's private listing is written during the upload scan and read
// back by name twice, for the shared copy and for the screen: a link put at
// the name meanwhile must not bring another file to the caller.
TEST_F(FaultLinksTest, TheDoorsOwnListingIsNotReadBackThroughALink) {
  board.captureOn = true;
  Fresh();
  // The log's one record moved past 256 MB of holes: a scan long enough for
  // the link to be made while it runs.
  const std::string record = ReadFile(dir / "UPLOAD.DAT");
  const int fd = ::open((dir / "UPLOAD.DAT").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  constexpr off_t kHoles = (off_t{1} << 28) / 151 * 151;
  ASSERT_EQ(::pwrite(fd, record.data(), record.size(), kHoles), static_cast<ssize_t>(record.size()));
  ::close(fd);
  std::thread swap([this] {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!testsupport::Exists(dir / "MIDDLE1.$$$") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    Link("MIDDLE1.$$$");
  });
  const RunResult r = RunDoor();
  swap.join();
  EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP").find("nothing of the door's"), std::string::npos) << "shown to the caller";
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(DetailOf(r), "daytally: " + (dir / "MIDDLE1.$$$") + " (DOS path " + dir.path() +
                             "\\MIDDLE1.$$$): " + kLinkRefused);
  EXPECT_EQ(ReadFile(dir / "VICTIM"), kVictimBytes);
}

// A run log that is a link is not written through, and is no reason to turn
// the caller away: the visit is served and stderr says why nothing was logged.
TEST_F(FaultLinksTest, ARunLogThatIsALinkIsNotWrittenThrough) {
  Fresh();
  Link("RUN.LOG");
  const ino_t drop = testsupport::InodeOf(dir / "KVDOOR.1");
  const RunResult r = RunDoor({{"DOOR_LOG", dir / "RUN.LOG"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "daytally: DOOR_LOG=\"" + (dir / "RUN.LOG") + "\" cannot be written (" + (dir / "RUN.LOG") + ": " +
                       kLinkRefused + "); the door runs without its run log\n");
  EXPECT_EQ(ReadFile(dir / "VICTIM"), kVictimBytes);
  EXPECT_NE(testsupport::InodeOf(dir / "KVDOOR.1"), drop) << "the visit was not served";
}

// Every name the door creates or reads that the input-file table of the
// file faults does not already hold: each ends at once, as its row says.
TEST_F(FaultLinksTest, AFifoAtANameTheDoorOpens) {
  struct Case {
    const char* name;
    int exitCode;
    std::string detail;  // as above; for DOOR32.SYS the setting's line on stderr
    std::map<std::string, std::string> env = {};
  } cases[] = {
      {"MIDDLE1.$$$", 5, "@/MIDDLE1.$$$ (DOS path @\\MIDDLE1.$$$): " + std::string(kFifo)},
      {".daytally.1.lock", 5, "@/.daytally.1.lock (DOS path @\\.daytally.1.lock): " + std::string(kFifo)},
      {"KVCAP1.CAP", 5, "@/KVCAP1.CAP (DOS path @\\KVCAP1.CAP): " + std::string(kFifo)},
      {"CONFIG.1", 5, "@/CONFIG.1 (DOS path @\\\\CONFIG.1): " + std::string(kFifo)},
      // The name is replaced by the listing, which is then removed.
      {"MIDDLE.PCB", 0, ""},
      // A node whose statistics do not open adds nothing.
      {"BBS1.DAT", 0, ""},
      {"DOOR32.SYS", 0,
       "setting DOOR_COM1=\"door32:@/DOOR32.SYS\" is not valid: a DOOR32.SYS the door can read (@/DOOR32.SYS: " +
           std::string(kFifo) + ")",
       {{"DOOR_COM1", "door32:@/DOOR32.SYS"}}},
  };
  const auto board_ = [this](std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path());
    return text;
  };
  board.captureOn = true;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Fifo(dir / c.name);
    for (auto& [key, value] : c.env) value = board_(value);
    // A door held by the open is stopped at the run's time-out, with another exit code.
    const RunResult r = RunDoor(c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string detail = c.detail.empty() ? "" : "daytally: " + board_(c.detail);
    if (c.env.empty()) {
      EXPECT_EQ(DetailOf(r), detail);
    } else {
      EXPECT_EQ(r.err, detail + "\n");
    }
  }
}

}  // namespace
