#include "platform/host/line_stream.h"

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

namespace platform {
namespace {

// How soon the idle wait looks again at output the host did not take.
constexpr std::int64_t kRetryMicros = 10'000;

// Protocol bytes read in one look for a data byte, so a flood cannot hold the door.
constexpr int kMostRawBytesPerLook = 256;

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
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
  // A clock that stands still (a test's) is asked every time.
  const std::int64_t now = CurrentClock().MonotonicMicros();
  if (refusedAt_ && now > *refusedAt_ && now - *refusedAt_ < kRetryMicros) return;
  FlushNow();
}

void ByteStream::FlushNow() {
  while (open_ && Pending() > 0 && WriteSome()) {
  }
  if (Pending() == 0) {
    pending_.clear();
    pendingHead_ = 0;
    refusedAt_.reset();
  } else {
    refusedAt_ = CurrentClock().MonotonicMicros();
  }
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

void ByteStream::Drain(std::int64_t micros) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::microseconds(micros);
  for (;;) {
    FlushNow();
    if (!open_ || Pending() == 0) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return;
    pollfd p{writeFd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

void ByteStream::End(std::string reason) {
  if (!open_) return;
  open_ = false;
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
  if (options_.utf8) utf8In_.emplace();
  if (options_.telnet) {
    telnet_ = std::make_unique<TelnetCodec>();
    stream_->Write(telnet_->Start());
  }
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

std::optional<LineChar> StreamLine::Receive(std::int64_t now) {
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
  LineChar c{received_.front(), 0};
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

ModemInputs StreamLine::GetModemInputs() {
  KeepFlushing();
  ModemInputs in = StreamInputs();
  if (!stream_->Open()) StopWaitingOnStream();
  return in;
}

// A modem that has lost the call keeps DSR and CTS: only carrier goes.
ModemInputs StreamLine::StreamInputs() {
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

void StreamLine::KeepFlushing() {
  if (stream_->Pending() == 0) return;
  stream_->Flush();
  if (stream_->Pending() > 0) WakeBy(CurrentClock().MonotonicMicros() + kRetryMicros);
}

}  // namespace platform
