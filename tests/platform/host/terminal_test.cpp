/*
 * Checks which terminal the console picks, and that the terminal is put back as it was however the
 * run ends. Choosing, opening and restoring are tested inside this process, the latter two on a
 * pty. Whole runs need a process of their own, so the test binary starts itself on a pty with an
 * environment variable naming the ending, while the parent watches the screen, the exit code and
 * the restore. The last tests run the door itself in the same way, on a board written to a
 * temporary directory just before the start.
 */
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/process.h"
#include "board/board.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

namespace pt = platform::host::terminal;
namespace con = platform::dos::console;
using pt::Source;

TEST(TerminalTest, ChoiceFollowsTheSettingThenStdioThenDevTty) {
  struct Case {
    // Null stands for a setting that is not there, passed on as nullopt; the empty string is a
    // case of its own with the same outcome.
    const char* setting;
    bool stdioTerminal, stdioTaken;
    Source source;
    const char* path;
  } cases[] = {
      {nullptr, true, false, Source::kStdio, ""},
      {nullptr, true, true, Source::kDevice, "/dev/tty"},
      {nullptr, false, false, Source::kDevice, "/dev/tty"},
      {"", false, false, Source::kDevice, "/dev/tty"},
      {"none", true, false, Source::kNone, ""},
      {"tty", true, false, Source::kDevice, "/dev/tty"},
      {"/dev/pts/7", true, false, Source::kDevice, "/dev/pts/7"},
  };
  for (const auto& c : cases) {
    auto setting = c.setting ? std::optional<std::string_view>(c.setting) : std::nullopt;
    auto choice = pt::ChooseTerminal(setting, c.stdioTerminal, c.stdioTaken);
    EXPECT_EQ(choice.source, c.source) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(choice.path, c.path);
  }
}

// A pty pair for one test. Holding the slave open here keeps the pair alive when the code under
// test closes its own descriptor, so the modes and the remaining output can still be read
// afterwards.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256];
    openpty(&master, &slave, name, nullptr, nullptr);
    path = name;
    // Non-blocking, so that Read ends when nothing more is waiting.
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // Takes what has reached the master so far and removes it, so each call returns only what came
  // since the one before.
  std::string Read() const {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

TEST(TerminalTest, OpenSetsRawModeAndRestorePutsEverythingBack) {
  Pty pty;
  // The modes must be taken before the open, as they are what the restore is measured against.
  termios before = pty.Modes();
  ASSERT_TRUE(pt::TerminalOpen({Source::kDevice, pty.path}));
  termios raw = pty.Modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // With ICRNL off, Enter arrives as the CR the keyboard sent and is not turned into LF.
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  EXPECT_EQ(raw.c_oflag, before.c_oflag) << "output processing is left alone";
  EXPECT_EQ(pty.Read(), pt::kEnterSequence);
  pt::TerminalRestore();
  // The second call must send nothing, or the leave sequence would be read twice below.
  pt::TerminalRestore();
  EXPECT_EQ(pty.Read(), pt::kLeaveSequence) << "restored once";
  termios after = pty.Modes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  EXPECT_FALSE(pt::TerminalActive());
}

TEST(TerminalTest, ANonTerminalIsRefused) {
  // Three ways to fail: a device that opens but is no terminal, a path that does not exist, and a
  // choice of no terminal at all.
  EXPECT_FALSE(pt::TerminalOpen({Source::kDevice, "/dev/null"}));
  EXPECT_FALSE(pt::TerminalOpen({Source::kDevice, "/nonexistent/tty"}));
  EXPECT_FALSE(pt::TerminalOpen({Source::kNone, {}}));
  EXPECT_FALSE(pt::TerminalActive());
  EXPECT_EQ(pt::OutputFd(), -1);
}

// The child half of the whole-process tests below: this same test binary,
// started on a pty with TERMINAL_CHILD naming how the run ends.
TEST(TerminalChild, Run) {
  const char* mode = std::getenv("TERMINAL_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as the child of the restore tests";
  char arg0[] = "child";
  char* argv[] = {arg0, nullptr};
  platform::dos::ProcessInit(1, argv);
  int code = 0;
  // Halt and RunError end the run by throwing ProcessExit; catching it here turns its code into
  // the exit code the parent checks.
  try {
    con::ConsoleInit();
    con::SetTextAttr(0x1E);
    con::Write("Hello \x1b[2J sysop");
    // Column first, then row: "waiting" appears at the start of row 3.
    con::GotoXY(1, 3);
    std::string how = mode;
    if (how == "kit") {
      con::ClrScr();
      con::WriteLine("Banner");
      con::WriteLine(std::string(75, '-'));
      // FEh is the code page 437 square, which the parent expects as ■.
      con::WriteLine("\xFE Invalid Node Number!");
      platform::dos::Halt(0);
    }
    if (how == "error") platform::dos::RunError(2);
    if (how == "wait") {
      con::Write("waiting");
      // Keys are read and dropped, so this run lasts until a signal ends it.
      for (;;) con::ReadKey();
    }
    platform::dos::Halt(0);
  } catch (const platform::dos::ProcessExit& e) {
    code = e.code;
  }
  // _exit flushes no stdio buffers and runs no exit handlers, so stdout is flushed by hand; the
  // exit code is then the run's own and not the test framework's.
  std::fflush(stdout);
  ::_exit(code);
}

// Starts this same binary with a filter that keeps it to the child test; without it the child
// would run the parent tests too and start children of its own.
testsupport::PtyOptions Child(const char* mode) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, which is why one byte of the buffer was held back. If it
  // fails, the path becomes empty.
  self[n > 0 ? n : 0] = 0;
  return {self,
          {"--gtest_filter=TerminalChild.Run"},
          {{"TERMINAL_CHILD", mode}, {"DOOR_CONSOLE", std::nullopt}, {"DOOR_ROWS", std::nullopt}},
          {},
          25,
          80};
}

TEST(TerminalTest, NormalEndDrawsThenRestores) {
  testsupport::PtyScreen child(Child("normal"));
  ASSERT_EQ(child.WaitForExit(), 0);
  // Once the run has ended the main screen is showing again, so what was drawn is looked for in
  // the alternate screen as it last stood.
  const auto& shown = child.Screen().LastAltScreen();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "Hello ←[2J sysop");
  EXPECT_TRUE(child.TerminalRestored()) << child.RestoreReport();
}

TEST(TerminalTest, KitErrorScreenIsDrawnBeforeTheRestore) {
  // The child halts right after its last line, so the text shows only if the end of the run draws
  // what is still pending before it leaves the alternate screen.
  testsupport::PtyScreen child(Child("kit"));
  ASSERT_EQ(child.WaitForExit(), 0);
  const auto& shown = child.Screen().LastAltScreen();
  // Stops the test here when rows are missing, since the lines below index them.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], "Banner");
  EXPECT_EQ(shown[1], std::string(75, '-'));
  EXPECT_EQ(shown[2], "■ Invalid Node Number!");
  EXPECT_TRUE(child.TerminalRestored()) << child.RestoreReport();
}

TEST(TerminalTest, RunTimeErrorLineOutlivesTheRestore) {
  testsupport::PtyScreen child(Child("error"));
  // The exit code is the number of the run-time error.
  ASSERT_EQ(child.WaitForExit(), 2);
  bool onScreen = false;
  // Only the start of the line is compared, because what follows "at" is not fixed, and any row
  // will do.
  for (const auto& row : child.Screen().LastAltScreen()) onScreen |= row.starts_with("Runtime error 2 at ");
  EXPECT_TRUE(onScreen);
  EXPECT_TRUE(child.TerminalRestored()) << child.RestoreReport();
  EXPECT_TRUE(child.Screen().Contains("Runtime error 2 at ")) << "shown again on the restored screen";
}

TEST(TerminalTest, StopSignalRestoresTheTerminal) {
  testsupport::PtyScreen child(Child("wait"));
  // Waiting for the text makes sure that the console is up before the signal is sent.
  ASSERT_TRUE(child.WaitForText("waiting"));
  EXPECT_TRUE(child.Screen().AltScreen());
  EXPECT_EQ(child.At(1, 1).PcAttribute(), 0x1E);
  child.Signal(SIGTERM);
  // 128 + 15 = 143, the shell's convention for a process ended by a signal.
  ASSERT_EQ(child.WaitForExit(), 128 + SIGTERM);
  EXPECT_TRUE(child.TerminalRestored()) << child.RestoreReport();
}

TEST(TerminalTest, AResizedTerminalIsDrawnAgain) {
  testsupport::PtyScreen child(Child("wait"));
  ASSERT_TRUE(child.WaitForText("waiting"));
  // One size larger than the 25 by 80 it starts with and one smaller; rows 1 and 3 fit in both.
  for (auto [rows, cols] : {std::pair{30, 100}, std::pair{20, 60}}) {
    // Only output after this point counts, so the clear and the text from the start, or from the
    // previous size, cannot satisfy the wait.
    std::size_t before = child.Output().size();
    child.Resize(rows, cols);
    // The screen is cleared and drawn whole, though nothing in it changed.
    ASSERT_TRUE(child.WaitUntil([&](const testsupport::VtScreen&) {
      auto clear = child.Output().find("\x1b[2J", before);
      return clear != std::string::npos && child.Output().find("waiting", clear) != std::string::npos;
    }));
    EXPECT_EQ(child.RowText(1), "Hello ←[2J sysop");
    EXPECT_EQ(child.RowText(3), "waiting");
  }
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(), 128 + SIGTERM);
}

TEST(TerminalTest, KeysReachTheConsoleInRawMode) {
  testsupport::PtyScreen child(Child("wait"));
  ASSERT_TRUE(child.WaitForText("waiting"));
  child.SendKeys("\x03");  // Ctrl-C is a key here, not a signal
  // Leaves the child time to end, had the byte been taken as an interrupt; without the pause,
  // Running() could be true merely because it was asked too soon.
  child.Pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(child.Running());
  child.Signal(SIGHUP);
  EXPECT_EQ(child.WaitForExit(), 128 + SIGHUP);
}

}  // namespace

namespace {

// The door itself on a pty, as a sysop starts it from a shell.
class DoorTerminalTest : public ::testing::Test {
 protected:
  // Writes the board to disk on each call, so a test must make its changes to `board` before
  // calling this; later ones do not reach the door.
  testsupport::PtyOptions Door(int rows = 25) {
    EXPECT_EQ(board::WriteBoard(board), "");
    return testsupport::DoorOnPty(dir.path(), rows, {{"DOOR_ROWS", std::to_string(rows)}});
  }
  // Must stay declared before `board`, whose initializer uses its path: members are initialized in
  // the order of declaration.
  testsupport::TempDir dir;
  board::Board board = testsupport::EmptyBoard(dir.path());
};

TEST_F(DoorTerminalTest, TheDoorDrawsOnItsTerminalAndPutsItBack) {
  for (int rows : {25, 50}) {
    testsupport::PtyScreen door(Door(rows));
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_NE(door.Output().find(platform::host::terminal::kEnterSequence), std::string::npos);
    EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
  }
}

TEST_F(DoorTerminalTest, ARunTimeErrorIsStillReadableAfterTheRestore) {
  board.writeSettings = false;  // no DAYTALLY.CFG: file not found
  testsupport::PtyScreen door(Door());
  EXPECT_EQ(door.WaitForExit(), 2);
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
  EXPECT_TRUE(door.Screen().Contains("Runtime error 2 at "));
}

}  // namespace

namespace {

// A board file can carry any bytes; the sysop's terminal gets them only as
// glyphs of the text buffer, so none of them acts as a control sequence. The
// title is the sysop's own text and keeps its bytes; a name from the upload
// log shows each control byte as "_".
TEST_F(DoorTerminalTest, ControlBytesFromBoardFilesOnlyShowAsGlyphs) {
  board.settingsLines = {"\x1b]2;PWN\x07.\x1b[H", "1", "N", "N", "N"};
  board.uploads.push_back({"C:\\FILES\\\x1b]2;PWN\x07.\x1b[H", "06-14-24", "10:01:00", 1});
  auto options = Door();
  // A fixed time, the day after the upload's date, so that the age of the entry does not depend on
  // when the test runs.
  options.clock = "@2024-06-15 10:00:00";
  testsupport::PtyScreen door(options);
  ASSERT_EQ(door.WaitForExit(), 0);
  const std::string& out = door.Output();
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  EXPECT_EQ(out.find('\a'), std::string::npos);
  EXPECT_EQ(door.Screen().Bells(), 0);
  // The rows these land on are not fixed, so every row is searched for both.
  bool titleShown = false, nameShown = false;
  for (const auto& row : door.Screen().LastAltScreen()) {
    titleShown |= row.find("←]2;PWN•.←[H") != std::string::npos;
    nameShown |= row.find("_]2;PWN_._[H") != std::string::npos;
  }
  EXPECT_TRUE(titleShown);
  EXPECT_TRUE(nameShown);
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
}

}  // namespace

namespace {

TEST_F(DoorTerminalTest, TheKitsErrorScreenIsShownThenTheTerminalPutBack) {
  auto options = Door();
  // Without a node number the door shows its usage screen and still ends with exit code 0.
  options.args = {};
  testsupport::PtyScreen door(options);
  ASSERT_EQ(door.WaitForExit(), 0);
  const auto& shown = door.Screen().LastAltScreen();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[1], std::string(75, '-'));
  EXPECT_EQ(shown[2], "Usage  : DOORNAME <Node Number>");
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
}

}  // namespace
