#pragma once
// Opening a caller's line on the host, one kind of line per file: stdin and
// stdout (line_stdio.cpp), a handed descriptor (line_fd.cpp), a connection
// out (line_tcp.cpp), a connection in (line_listen.cpp) and a serial port
// (line_tty.cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/line_stream.h"

namespace platform::host {

// The line, or why it could not be opened ("cannot connect to ... port 23: Connection refused").
struct OpenedLine {
  std::unique_ptr<StreamLine> line;
  std::string error;
};

// stdin and stdout, as inetd or a board hands them. SIGHUP is the caller's hang-up.
OpenedLine OpenStdioLine(LineOptions options);
// SIGHUP while a stdio line is open is the caller's hang-up, not a stop: the
// line takes it and ends the call as the stream's end does. True when it did.
// Safe in a signal handler.
bool TakeStdioHangUp();
// A connected socket or a terminal the board handed down as descriptor `fd`.
OpenedLine OpenFdLine(int fd, LineOptions options);
// A connection out to `host`:`port`.
OpenedLine ConnectTcpLine(const std::string& host, std::uint16_t port, LineOptions options);
// A serial port through termios, left as it was found at the end.
OpenedLine OpenDeviceLine(const std::string& path, LineOptions options);

// A socket that waits for one caller. A connection is looked at for
// kFirstLookMicros, or until its first byte: one that ends meanwhile (a port
// scan's or a health check's connect-and-close) was nobody's call and is
// closed, and the listener goes on waiting; one that stays open is the
// caller, silent or not. The listener and the connection being looked at end
// an idle wait.
class Listener {
 public:
  static constexpr std::int64_t kFirstLookMicros = 100'000;

  ~Listener();
  // Binds and listens on `host`:`port`; the error, empty on success.
  std::string Open(const std::string& host, std::uint16_t port);
  // The caller's connection when one has come in; neither line nor error while none has.
  OpenedLine Accept(LineOptions options);

 private:
  int fd_ = -1;
  int pending_ = -1;  // a connection being looked at
  std::int64_t pendingUntil_ = 0;
};

}  // namespace platform::host
