/*
 * Sets up a door-kit session inside the test process and lets the test read back what the virtual
 * screen shows and what went into the capture file. The constructor installs the manual clock,
 * resets the modules and then fills in the state behind doorkit::Kit(), which the setters change
 * later. That state belongs to the process, not to the object, so two of these cannot be used side
 * by side.
 */
#include "support/kit_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "doorkit/ansi_feed.h"
#include "doorkit/input.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/console.h"
#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"
#include "platform/dos/process.h"
#include "platform/pc/video.h"
#include "serial/serial_base.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "support/modules.h"

namespace testsupport {
namespace {

namespace console = platform::dos::console;
namespace video = platform::pc::video;

const std::uint8_t* Cell(int row, int col) {
  // Cells lie row after row, the character byte first and the attribute byte second. Row 2, column
  // 3 is therefore one whole row and two cells from the start.
  return video::DisplayedCells().data() + (row - 1) * video::kBytesPerRow + (col - 1) * video::kBytesPerCell;
}

}  // namespace

KitScreen::KitScreen(int rows) {
  oldClock_ = platform::pc::SetClock(&clock);
  ResetModules(rows);
  serial::SerialBaseInit();
  serial::UartDriverInit();
  serial::TickTimerInit();
  doorkit::KitState& k = doorkit::Kit();
  k.ScreenRows = static_cast<std::uint8_t>(rows);
  k.TerminalMode = doorkit::kTerminalAnsi;
  k.Caller.LocalMode = true;
  k.Caller.CaptureOn = true;
  k.Caller.TimeAllowedSecs = 3600;
  k.NodeNumber = 1;
  k.NodeConfig.SetDataDirectory(dir.path());
  k.NodeConfig.SetLogDirectory(dir.path());
  // All three start equal, so no session, idle or status time has passed yet.
  k.SessionStartTicks = k.LastKeyTicks = k.LastStatusTicks = doorkit::NowTicks();
  k.CaptureFile.Rewrite(dir / "SENT.CAP");
}

void KitScreen::MakeCallerSession(std::int32_t baud) {
  char prog[] = "daytally", arg[] = "1";
  char* argv[] = {prog, arg, nullptr};
  platform::dos::ProcessInit(2, argv);
  doorkit::KitState& k = doorkit::Kit();
  k.Caller.LocalMode = false;
  k.Caller.BaudRate = baud;
  k.NodeConfig.SetComPortNumber(1);
  k.SessionStartTicks = k.LastKeyTicks = k.LastStatusTicks = doorkit::NowTicks();
}

KitScreen::~KitScreen() {
  // The clock is a member and about to be destroyed, so the global pointer must stop referring to
  // it first.
  platform::pc::SetClock(oldClock_);
  ResetModules();
}

void KitScreen::SetStatusBar(bool on) {
  doorkit::Kit().Caller.StatusBarOn = on;
  // With the bar on, a 25-row screen leaves rows 3 to 25 for the window.
  console::Window(1, on ? 3 : 1, video::kColumns, doorkit::Kit().ScreenRows);
}

void KitScreen::SetAnsi(bool ansi) {
  doorkit::Kit().TerminalMode = ansi ? doorkit::kTerminalAnsi : doorkit::kTerminalAscii;
}

std::string KitScreen::Row(int row) const {
  std::string text;
  for (int col = 1; col <= video::kColumns; ++col) text += static_cast<char>(Cell(row, col)[0]);
  return text;
}

char KitScreen::Char(int row, int col) const { return static_cast<char>(Cell(row, col)[0]); }
std::uint8_t KitScreen::Attr(int row, int col) const { return Cell(row, col)[1]; }

std::string KitScreen::Sent() {
  // Without the flush, bytes still buffered would be missing from the file read next.
  doorkit::Kit().CaptureFile.Flush();
  return ReadFile(dir / "SENT.CAP");
}

doorkit::DoorInfoRecord KitScreen::DropFileBack() const {
  doorkit::DoorInfoRecord d;
  const std::string bytes = ReadFile(dir / "KVDOOR.1");
  EXPECT_EQ(bytes.size(), d.bytes.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), d.bytes.size()), d.bytes.begin());
  return d;
}

}  // namespace testsupport
