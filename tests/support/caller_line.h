#pragma once
// The caller's end of the line a test board hands the door: a socket pair or
// a pty, the door's end inherited as descriptor N for DOOR_COM1=fd:N, and
// what the caller is sent read through libvterm as the caller's terminal
// would show it.
//
//   testsupport::CallerEnd caller(testsupport::CallerEnd::kSocket);
//   testsupport::PtyScreen sysop(testsupport::DoorOnPty(dir, 25, {caller.Setting()}));
//   caller.DoorStarted();
//   ASSERT_TRUE(caller.WaitForText("Board Uploads"));
//   caller.Send("x");

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "board/board.h"
#include "support/pty_screen.h"

namespace testsupport {

class CallerEnd {
 public:
  enum Kind { kSocket, kPty };
  explicit CallerEnd(Kind kind, int rows = 25, int cols = 80);
  ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  // DOOR_COM1=fd:N for the door's end, with `options` (",telnet") after it.
  std::pair<std::string, std::optional<std::string>> Setting(std::string_view options = {}) const;
  // The descriptor the door inherits as its end.
  int InheritedFd() const { return inherited_; }
  // The door has been started: the test's own copy of the door's end that the
  // door inherits is closed (the board's copy, DoorEnd(), stays).
  void DoorStarted();
  // The door's end as a device path (a pty's), for DOOR_COM1=/dev/pts/N.
  std::string DevicePath() const;
  // The board's copy of the door's end, as the board keeps it for after the door.
  int DoorEnd() const { return boardCopy_; }

  void Send(std::string_view bytes);
  // Sends what the line takes of `bytes` now, without waiting; how much that was.
  std::size_t SendSome(std::string_view bytes);
  // Reads what the door sent, waiting at most `wait` for the first bytes.
  void Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until `done` holds for the caller's screen.
  template <typename Pred>
  bool WaitUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Pump();
      if (done(screen_)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      Pump(std::chrono::milliseconds(10));
    }
  }
  // Waits until at least `count` bytes have come.
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until the door's side is closed or gone: true when it is.
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The caller hangs up: the caller's end is closed.
  void HangUp();

  const VtScreen& Screen() const { return screen_; }
  const std::string& Received() const { return received_; }

 private:
  VtScreen screen_;
  int callerFd_ = -1;
  int inherited_ = -1;  // the door's end as the door will find it
  int boardCopy_ = -1;
  bool ended_ = false;
  std::string received_;
};

// A board in `dir` for a caller on the line: local mode off, capture on, a
// 115200 bit/s call and the stats screen titled "Board Uploads".
board::Board CallerBoard(const std::string& dir);

// The door for the board in `dir` on the set `clock`, the sysop on a pty of
// its own, the caller on `caller` (`options` after its setting).
std::unique_ptr<PtyScreen> DoorForCaller(const std::string& dir, CallerEnd& caller, const std::string& clock,
                                         PtyEnv env = {}, std::string_view options = {});

// A loopback TCP port nobody listens on (one that was free a moment ago).
int UnusedPort();

// A socket listening on a free loopback port, for a door that calls out.
struct LoopbackListener {
  int fd;
  int port;
};
LoopbackListener ListenOnLoopback(int socketFlags = 0);

}  // namespace testsupport
