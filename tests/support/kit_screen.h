#pragma once
// A door-kit session on the virtual PC's screen, with no terminal attached:
// the kit's state reset, a 25-row (or 43/50-row) VGA text screen, the local
// window set as start-up sets it, and what the kit sends recorded through the
// capture file.

#include <cstdint>
#include <string>

#include "doorkit/records.h"
#include "platform/pc/clock.h"
#include "support/door_run.h"

namespace testsupport {

class KitScreen {
 public:
  explicit KitScreen(int rows = 25);
  ~KitScreen();
  KitScreen(const KitScreen&) = delete;
  KitScreen& operator=(const KitScreen&) = delete;

  // The status bar takes rows 1 and 2; the window is the rows below it.
  void SetStatusBar(bool on);
  void SetAnsi(bool ansi);
  // Makes it a caller's session on COM1 at `baud` (started as "daytally 1"),
  // its time counted from now on whatever clock is current: a serial rig's
  // takes over from the screen's.
  void MakeCallerSession(std::int32_t baud);
  // Screen coordinates, 1-based.
  std::string Row(int row) const;  // the 80 characters of a row
  char Char(int row, int col) const;
  std::uint8_t Attr(int row, int col) const;
  // Everything SendRaw passed on so far.
  std::string Sent();
  // The drop file shutdown wrote back for node 1 (exactly one record long).
  doorkit::DoorInfoRecord DropFileBack() const;

  TempDir dir;
  // The session's clock: it stands still, and an idle wait moves it on.
  platform::pc::ManualClock clock{platform::pc::LocalTime{2024, 6, 15, 10, 0, 0, 0}};

 private:
  platform::pc::Clock* oldClock_ = nullptr;
};

}  // namespace testsupport
