#pragma once
// The shared part of every caller line on the host: a byte stream on one or
// two descriptors (a socket, a pty, stdin/stdout, a serial tty), and the
// UartLine that puts it behind a UART.
//
// The stream gives the UART one byte at a time and only when its receiver
// asks, so that what the caller types ahead stays in the stream, not in a
// buffer of ours: a socket is looked into a group of bytes at a time and only
// the bytes taken are removed from it; a pipe or terminal is read a byte at a
// time. It is written without ever blocking the door: what the host
// does not take at once waits here, up to a bound. Its end (end of file, a
// hang-up, a reset, a read or write error) is the line's loss of carrier.
// Handed descriptors are neither shut down nor closed; owned ones are closed.

#include <termios.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/cp437_utf8.h"
#include "platform/host/host_wait.h"
#include "platform/host/telnet.h"
#include "platform/pc/line.h"

namespace platform::host {

// The host's reason for a failed call, as Unix tools give it: "Connection refused".
std::string HostReason(int error);

// Handed: the board's, kept open and put back as found. Owned: ours, closed at
// the end. Device: opened, set up and put back by the serial port's binding.
enum class Ownership : std::uint8_t { kHanded, kOwned, kDevice };

class ByteStream {
 public:
  // What may wait for a caller who takes nothing: about 5 s of a 115200 bit/s line.
  static constexpr std::size_t kPendingLimit = 64 * 1024;

  ByteStream(int readFd, int writeFd, Ownership ownership);
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  int ReadFd() const { return readFd_; }
  int WriteFd() const { return writeFd_; }
  bool Open() const { return open_; }
  // Why the stream ended, in the sysop's terms ("the caller hung up (Broken pipe)").
  const std::string& EndReason() const { return endReason_; }

  // The next byte if one is waiting now; nullopt when none is, or at the end.
  std::optional<std::uint8_t> ReadByte();
  // Removes from a socket the bytes ReadByte has given out of what it looked
  // at: what is left there is what nobody has taken.
  void DropTaken();
  // Sends `bytes` after what is pending, as far as the host takes them now.
  void Write(std::string_view bytes);
  // Sends what is pending, as far as the host takes it now. After the host
  // has refused more, it is asked again only once an idle wait has seen the
  // descriptor writable: a caller who reads nothing costs no system call at
  // a look at the line, and no wake until it reads again.
  void Flush();
  std::size_t Pending() const { return pending_.size() - pendingHead_; }
  // Waits up to `micros` of host time for the pending bytes to go.
  void Drain(std::int64_t micros);
  // The stream counts as ended from now on; pending bytes are dropped.
  void End(std::string reason);

 private:
  // One write of pending bytes; false when the host takes nothing more now.
  bool WriteSome();
  // Writes until the host takes no more, whenever it was last refused.
  void FlushNow();
  void EndOnError(int error);

  // What a look into the socket found; the first `peekHead_` bytes of it are
  // given out and still in the socket until DropTaken.
  static constexpr std::size_t kMostPeeked = 512;
  std::string peeked_;
  std::size_t peekHead_ = 0;

  int readFd_;
  int writeFd_;
  Ownership ownership_;
  bool readIsSocket_ = false;
  bool writeIsSocket_ = false;
  bool open_ = true;
  std::string endReason_;
  std::string pending_;
  std::size_t pendingHead_ = 0;
  bool refused_ = false;  // the host took no more; idle waits watch for room
  // A handed terminal is raw while the door runs and put back at its end.
  std::optional<termios> savedModes_;
};

struct LineOptions {
  bool telnet = false;  // speak telnet on the stream
  bool utf8 = false;    // the caller's terminal speaks UTF-8, not code page 437
  bool cp437 = false;   // it speaks code page 437, whatever a telnet client says it is
};

// A UART's line on a byte stream. The modem inputs of a stream are those of a
// connected modem while it is open (CTS, DSR and DCD on) and all off after its end.
class StreamLine : public pc::UartLine {
 public:
  // The longest a telnet line waits for the client's terminal types, and
  // how long the client may say nothing before it is asked for its type
  // directly (it may have agreed to give it to the board before).
  static constexpr std::int64_t kTerminalTypeWaitMicros = 500'000;
  static constexpr std::int64_t kTerminalTypeQuietMicros = 100'000;

  // On a telnet line given neither utf8 nor cp437, the character set is
  // chosen by the client's terminal type before this returns.
  StreamLine(std::unique_ptr<ByteStream> stream, LineOptions options);
  ~StreamLine() override;

  std::optional<pc::LineChar> Receive(std::int64_t nowMicros) override;
  void Transmit(std::uint8_t data, bool afterPause) override;
  void SetBreak(bool on) override { (void)on; }
  void SetModemOutputs(bool dtr, bool rts) override { (void)dtr, (void)rts; }
  pc::ModemInputs GetModemInputs() override;

  ByteStream& Stream() { return *stream_; }
  // The options the line runs with: utf8 is the character set the caller's
  // terminal shows, as given or as its terminal type chose it.
  const LineOptions& Options() const { return options_; }
  // The door has stopped reading: later bytes stay in the stream for the board.
  void StopReceiving() {
    receiving_ = false;
    stream_->DropTaken();
  }
  // The end of the door: the pending output goes, within `micros`.
  void Finish(std::int64_t micros);
  // The caller has been sent something of the door's (not only the protocol).
  bool SentData() const { return sentData_; }

 protected:
  // What the caller's side says about the stream itself (a tty's modem lines).
  virtual pc::ModemInputs StreamInputs();

 private:
  void SendToCaller(std::string_view bytes);
  void SendQueued();
  void TakeFromCaller(std::uint8_t byte);
  void TakeData(std::uint8_t byte);
  void KeepFlushing();
  std::string ChooseCharacterSet();
  void StopWaitingOnStream();

  std::unique_ptr<ByteStream> stream_;
  LineOptions options_;
  std::unique_ptr<TelnetCodec> telnet_;
  std::optional<Utf8ToCp437> utf8In_;
  // Scratch for the translations.
  std::string translated_;
  std::string encoded_;
  std::string reply_;
  std::deque<std::uint8_t> received_;  // translated, not yet taken by the UART
  // Sent by the UART, not yet handed to the host: more than a group at the top speed.
  static constexpr std::size_t kMostQueued = 2048;
  std::string queued_;
  bool receiving_ = true;
  bool sentData_ = false;
  bool waitingOnStream_ = true;  // the stream's descriptor ends idle waits
  // After a look that found nothing, the stream is looked at again when an
  // idle wait has seen input on it, or a tick later for a program that
  // neither waits nor polls: every wait looks at the descriptor, so the
  // door's own looks cost no host call each time.
  InputLook look_;  // when the stream is looked at again after it had nothing
};

}  // namespace platform::host
