#include "platform/host/line_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/host/host_wait.h"
#include "platform/pc/clock.h"

namespace platform::host {
namespace {

// Protocol bytes read in one look for a data byte, so a flood cannot hold the door.
constexpr int kMostRawBytesPerLook = 256;

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Characters go out as the UART sends them, not held back behind one the
// caller has not acknowledged yet (an echo would wait for the next key).
// A socket that is no TCP one (a Unix socket pair) says so and is left as it is.
void SendWithoutDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// While the terminal type is asked for, each answer is acknowledged at once:
// a client that holds its next answer until the last one is acknowledged
// (Nagle's rule on its side) would otherwise wait out this end's delayed
// acknowledgement, some 40 ms, for every answer. The kernel turns the quick
// mode off again by itself, so it is asked for before each wait for one.
void AcknowledgeAtOnce(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Only the descriptor's readiness is asked for: the file description is
// shared with the board, so its flags (O_NONBLOCK) stay as the board set them.
bool Ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The caller's bytes pass as they are: no echo, no line editing, no signals,
// no newline translation.
termios RawModes(termios t) {
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

std::string HostReason(int error) { return std::strerror(error); }

ByteStream::ByteStream(int readFd, int writeFd, Ownership ownership)
    : readFd_(readFd), writeFd_(writeFd), ownership_(ownership) {
  readIsSocket_ = IsSocket(readFd_);
  writeIsSocket_ = writeFd_ == readFd_ ? readIsSocket_ : IsSocket(writeFd_);
  if (writeIsSocket_) SendWithoutDelay(writeFd_);
  termios modes{};
  if (ownership_ == Ownership::kHanded && ::isatty(readFd_) && ::tcgetattr(readFd_, &modes) == 0) {
    savedModes_ = modes;
    termios raw = RawModes(modes);
    ::tcsetattr(readFd_, TCSANOW, &raw);
  }
}

// TCSANOW: a drain would wait for good on a caller who reads nothing, and
// the bytes already written have had their (raw) processing.
ByteStream::~ByteStream() {
  DropTaken();
  if (refused_) WaitForWritable(writeFd_, false);
  if (savedModes_) ::tcsetattr(readFd_, TCSANOW, &*savedModes_);
  if (ownership_ == Ownership::kOwned) {
    ::close(readFd_);
    if (writeFd_ != readFd_) ::close(writeFd_);
  }
}

std::optional<std::uint8_t> ByteStream::ReadByte() {
  if (!open_) return std::nullopt;
  std::uint8_t byte = 0;
  ssize_t n;
  if (readIsSocket_) {
    if (peekHead_ == peeked_.size()) {
      DropTaken();
      peeked_.resize(kMostPeeked);
      n = ::recv(readFd_, peeked_.data(), peeked_.size(), MSG_PEEK | MSG_DONTWAIT);
      peeked_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n > 0) n = 1;
    } else {
      n = 1;
    }
    if (n == 1) {
      byte = static_cast<std::uint8_t>(peeked_[peekHead_++]);
      // All of what was looked at is taken: out of the socket with it, so
      // that the descriptor is news to a wait only for bytes nobody has.
      if (peekHead_ == peeked_.size()) DropTaken();
    }
  } else {
    if (!Ready(readFd_, POLLIN)) return std::nullopt;
    n = ::read(readFd_, &byte, 1);
  }
  if (n == 1) return byte;
  if (n == 0) {
    End("the caller hung up (end of stream)");
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    EndOnError(errno);
  }
  return std::nullopt;
}

void ByteStream::DropTaken() {
  while (open_ && peekHead_ > 0) {
    // The bytes are in the socket: it was looked into and nobody else reads it.
    const ssize_t n = ::recv(readFd_, peeked_.data(), peekHead_, MSG_DONTWAIT);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    peeked_.erase(0, static_cast<std::size_t>(n));
    peekHead_ -= static_cast<std::size_t>(n);
  }
  if (!open_) {
    peeked_.clear();
    peekHead_ = 0;
  }
}

void ByteStream::Write(std::string_view bytes) {
  if (!open_) return;
  if (pendingHead_ > 0 && pendingHead_ >= pending_.size() / 2) {
    pending_.erase(0, pendingHead_);
    pendingHead_ = 0;
  }
  pending_.append(bytes);
  Flush();
  if (Pending() > kPendingLimit) End("the caller took no output for too long");
}

void ByteStream::Flush() {
  if (refused_ && !TakeWritableSeen(writeFd_)) return;
  FlushNow();
}

void ByteStream::FlushNow() {
  while (open_ && Pending() > 0 && WriteSome()) {
  }
  const bool refused = open_ && Pending() > 0;
  if (!refused) {
    pending_.clear();
    pendingHead_ = 0;
  }
  if (refused != refused_) WaitForWritable(writeFd_, refused);
  refused_ = refused;
}

bool ByteStream::WriteSome() {
  const char* from = pending_.data() + pendingHead_;
  ssize_t n;
  if (writeIsSocket_) {
    n = ::send(writeFd_, from, Pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    // One byte is what a ready pipe or terminal always takes without blocking.
    if (!Ready(writeFd_, POLLOUT)) return false;
    n = ::write(writeFd_, from, 1);
  }
  if (n > 0) {
    pendingHead_ += static_cast<std::size_t>(n);
    return true;
  }
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) EndOnError(errno);
  return false;
}

// A stop signal ends the drain at once: the door is asked to end now, not
// once a caller who has stopped reading has taken the rest.
void ByteStream::Drain(std::int64_t micros) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::microseconds(micros);
  for (;;) {
    FlushNow();
    if (!open_ || Pending() == 0) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return;
    pollfd p[2] = {{writeFd_, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
    if (::poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000))) > 0 &&
        (p[1].revents & POLLIN))
      return;
  }
}

void ByteStream::End(std::string reason) {
  if (!open_) return;
  open_ = false;
  if (refused_) WaitForWritable(writeFd_, false);
  refused_ = false;
  endReason_ = std::move(reason);
  pending_.clear();
  pendingHead_ = 0;
}

void ByteStream::EndOnError(int error) {
  if (error == EPIPE || error == ECONNRESET || error == EIO)
    End("the caller hung up (" + HostReason(error) + ")");
  else
    End(HostReason(error));
}

StreamLine::StreamLine(std::unique_ptr<ByteStream> stream, LineOptions options)
    : stream_(std::move(stream)), options_(options) {
  const bool choose = options_.telnet && !options_.utf8 && !options_.cp437;
  std::string typed;
  if (options_.telnet) {
    telnet_ = std::make_unique<TelnetCodec>(choose);
    stream_->Write(telnet_->Start());
    if (choose) typed = ChooseCharacterSet();
  }
  if (options_.utf8) utf8In_.emplace();
  for (char c : typed) TakeData(static_cast<std::uint8_t>(c));
  // While the UART shifts a character in, the stream is not news to a wait.
  AddWaitDescriptor(stream_->ReadFd(), this);
  AddBeforeWait([](void* line) { static_cast<StreamLine*>(line)->SendQueued(); }, this);
}

StreamLine::~StreamLine() {
  RemoveBeforeWait(this);
  SendQueued();
  StopWaitingOnStream();
}

// An ended stream reads as ready for good: it must not end every idle wait.
void StreamLine::StopWaitingOnStream() {
  if (!waitingOnStream_) return;
  waitingOnStream_ = false;
  RemoveWaitDescriptor(stream_->ReadFd());
}

std::optional<pc::LineChar> StreamLine::Receive(std::int64_t now) {
  KeepFlushing();
  if (!receiving_) return std::nullopt;
  if (received_.empty()) {
    if (!look_.Due(stream_->ReadFd(), now)) return std::nullopt;
    for (int i = 0; received_.empty() && i < kMostRawBytesPerLook; ++i) {
      std::optional<std::uint8_t> byte = stream_->ReadByte();
      if (!byte) break;
      TakeFromCaller(*byte);
    }
    if (received_.empty()) {
      look_.FoundNothing(now);
      return std::nullopt;
    }
    look_.Reset();
  }
  pc::LineChar c{received_.front(), 0};
  received_.pop_front();
  return c;
}

// A character after a pause (an echo, a reply) goes to the host at once. The
// characters of a stream, caught up with a group at a time, go together when
// the door next waits: one system call a group, not one a character.
void StreamLine::Transmit(std::uint8_t data, bool afterPause) {
  queued_.push_back(static_cast<char>(data));
  if (afterPause || queued_.size() >= kMostQueued) SendQueued();
}

void StreamLine::SendQueued() {
  if (queued_.empty()) return;
  SendToCaller(queued_);
  queued_.clear();
}

pc::ModemInputs StreamLine::GetModemInputs() {
  KeepFlushing();
  pc::ModemInputs in = StreamInputs();
  if (!stream_->Open()) StopWaitingOnStream();
  return in;
}

// A modem that has lost the call keeps DSR and CTS: only carrier goes.
pc::ModemInputs StreamLine::StreamInputs() {
  return {.cts = true, .dsr = true, .ri = false, .dcd = stream_->Open()};
}


void StreamLine::Finish(std::int64_t micros) {
  SendQueued();
  stream_->Drain(micros);
}

// Code page 437 as the door sends it, in UTF-8 for a caller who asked for
// it, then in telnet's framing.
void StreamLine::SendToCaller(std::string_view bytes) {
  sentData_ = true;
  if (options_.utf8) {
    translated_.clear();
    for (char c : bytes) Cp437ToUtf8(static_cast<std::uint8_t>(c), translated_);
    bytes = translated_;
  }
  if (telnet_) {
    encoded_.clear();
    telnet_->ToNetwork({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, encoded_);
    bytes = encoded_;
  }
  stream_->Write(bytes);
}

// The protocol is answered at once and never reaches the UART; only the
// caller's data does.
void StreamLine::TakeFromCaller(std::uint8_t byte) {
  if (!telnet_) {
    TakeData(byte);
    return;
  }
  encoded_.clear();
  reply_.clear();
  telnet_->FromNetwork({&byte, 1}, encoded_, reply_);
  if (!reply_.empty()) stream_->Write(reply_);
  for (char c : encoded_) TakeData(static_cast<std::uint8_t>(c));
}

void StreamLine::TakeData(std::uint8_t byte) {
  if (!utf8In_) {
    received_.push_back(byte);
    return;
  }
  translated_.clear();
  utf8In_->Feed(byte, translated_);
  received_.insert(received_.end(), translated_.begin(), translated_.end());
}

// The character set by the client's terminal type, with nothing of the
// screen sent before the choice: the door waits for the answers, up to
// kTerminalTypeWaitMicros, and what the caller types meanwhile is returned.
// A client that floods the line is chosen for by what it has said so far.
// Each stage ends when the host's poll times out, so a test's clock that
// stands still ends it too.
std::string StreamLine::ChooseCharacterSet() {
  constexpr std::size_t kMostBytesWhileChoosing = 4096;
  pc::Clock& clock = pc::CurrentClock();
  const std::int64_t start = clock.MonotonicMicros();
  bool askedDirectly = false;
  std::string typed;
  for (std::size_t bytes = 0; !telnet_->ChosenCharacterSet() && stream_->Open() && bytes < kMostBytesWhileChoosing;) {
    if (std::optional<std::uint8_t> byte = stream_->ReadByte()) {
      ++bytes;
      reply_.clear();
      telnet_->FromNetwork({&*byte, 1}, typed, reply_);
      if (!reply_.empty()) stream_->Write(reply_);
      continue;
    }
    const std::int64_t left =
        (askedDirectly ? kTerminalTypeWaitMicros : kTerminalTypeQuietMicros) - (clock.MonotonicMicros() - start);
    // A stop signal ends the wait: the choice is left as it stands, and the
    // stop is taken at the program's next defined point.
    pollfd p[2] = {{stream_->ReadFd(), POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    AcknowledgeAtOnce(stream_->ReadFd());
    if (left > 0 && ::poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>((left + 999) / 1000)) != 0) {
      if (p[1].revents & POLLIN) break;
      continue;
    }
    if (askedDirectly) break;
    askedDirectly = true;
    reply_.clear();
    telnet_->AskDirectly(reply_);
    if (!reply_.empty()) stream_->Write(reply_);
  }
  telnet_->StopAsking();
  options_.utf8 = telnet_->ChosenCharacterSet() == CharacterSet::kUtf8;
  return typed;
}

void StreamLine::KeepFlushing() {
  if (stream_->Pending() > 0) stream_->Flush();
}

}  // namespace platform::host
