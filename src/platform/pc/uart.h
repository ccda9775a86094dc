#pragma once
// A UART of the 8250/16450/16550/16550A family, as a device on the port bus.
//
// Registers and bits are named as the datasheets name them. One function,
// UpdateIrq, recomputes the interrupt identification after every change.
// Characters move at the speed the divisor latch and line control give
// (115200 / divisor bit/s; start, data, parity and stop bits per character),
// timed by the one clock: the machine calls AdvanceTo at its defined points and
// the UART works off every event that has fallen due since.
//
// Departures from the silicon, on purpose:
// - The receiver takes a character off the line only when it is free, and one
//   that completes while the holding register or FIFO is full waits in the
//   receive shift register instead of overrunning: the host's scheduling
//   never loses a byte. In loop mode the datasheet's overrun holds.
// - Time on the line is exact: the UART counts in 1/144 us, in which every
//   character time is a whole number, so a line keeps its speed to the bit
//   over any number of characters.
// - The host wakes the program late (a group of characters at a time, see
//   the host's idle wait), and the UART takes that lateness back. The
//   program runs in no time of the line between two waits in the host: a
//   character it hands over after seeing the transmitter run dry, without
//   waiting in the host since, starts as the last one ended, whatever the
//   host spent running it meanwhile. Only a program that is late of its own
//   accord, one that waited (for a key, a reply, time to pass) before
//   handing over, leaves a gap on the line: that character starts when it
//   is handed over. A character waiting on the line while the receiver was
//   busy starts as the last one ended. Either only while the machine
//   noticed the end at most kCatchUpMicros late. Characters never overlap,
//   and none starts more than that window before it was handed over or
//   taken off the line: the line keeps its speed without the host waking
//   for each character.
// - The 16550 (not A) reports its FIFOs in IIR as that chip does, but its
//   FIFOs do not buffer: its data path is the 16450's.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/pc/line.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/portbus.h"

namespace platform::pc {

namespace uart {
// Register offsets from the base address.
inline constexpr std::uint16_t kRbr = 0;  // receive buffer (read, DLAB 0)
inline constexpr std::uint16_t kThr = 0;  // transmit holding (write, DLAB 0)
inline constexpr std::uint16_t kDll = 0;  // divisor latch low (DLAB 1)
inline constexpr std::uint16_t kIer = 1;  // interrupt enable (DLAB 0)
inline constexpr std::uint16_t kDlm = 1;  // divisor latch high (DLAB 1)
inline constexpr std::uint16_t kIir = 2;  // interrupt identification (read)
inline constexpr std::uint16_t kFcr = 2;  // FIFO control (write)
inline constexpr std::uint16_t kLcr = 3;
inline constexpr std::uint16_t kMcr = 4;
inline constexpr std::uint16_t kLsr = 5;
inline constexpr std::uint16_t kMsr = 6;
inline constexpr std::uint16_t kScr = 7;
inline constexpr std::uint16_t kRegisterCount = 8;

inline constexpr std::uint8_t kIerRdi = 0x01;   // ERBFI: received data available
inline constexpr std::uint8_t kIerThri = 0x02;  // ETBEI: transmit holding register empty
inline constexpr std::uint8_t kIerRlsi = 0x04;  // ELSI: receiver line status
inline constexpr std::uint8_t kIerMsi = 0x08;   // EDSSI: modem status
inline constexpr std::uint8_t kIerMask = 0x0F;

inline constexpr std::uint8_t kIirNoInt = 0x01;
inline constexpr std::uint8_t kIirMsi = 0x00;
inline constexpr std::uint8_t kIirThri = 0x02;
inline constexpr std::uint8_t kIirRdi = 0x04;
inline constexpr std::uint8_t kIirRlsi = 0x06;
inline constexpr std::uint8_t kIirTimeout = 0x0C;  // FIFO character timeout
inline constexpr std::uint8_t kIirIdMask = 0x0F;
inline constexpr std::uint8_t kIirFifoMask = 0xC0;

inline constexpr std::uint8_t kFcrEnable = 0x01;
inline constexpr std::uint8_t kFcrClearRx = 0x02;
inline constexpr std::uint8_t kFcrClearTx = 0x04;
inline constexpr std::uint8_t kFcrTriggerMask = 0xC0;  // 00 1, 40 4, 80 8, C0 14 bytes

inline constexpr std::uint8_t kLcrWordLengthMask = 0x03;  // 5-8 data bits
inline constexpr std::uint8_t kLcrStop = 0x04;            // 2 stop bits (1.5 at 5 data bits)
inline constexpr std::uint8_t kLcrParity = 0x08;
inline constexpr std::uint8_t kLcrEvenParity = 0x10;
inline constexpr std::uint8_t kLcrStickParity = 0x20;
inline constexpr std::uint8_t kLcrBreak = 0x40;
inline constexpr std::uint8_t kLcrDlab = 0x80;

inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut1 = 0x04;
inline constexpr std::uint8_t kMcrOut2 = 0x08;
inline constexpr std::uint8_t kMcrLoop = 0x10;
inline constexpr std::uint8_t kMcrMask = 0x1F;

inline constexpr std::uint8_t kLsrDr = 0x01;
inline constexpr std::uint8_t kLsrOe = 0x02;
inline constexpr std::uint8_t kLsrPe = 0x04;
inline constexpr std::uint8_t kLsrFe = 0x08;
inline constexpr std::uint8_t kLsrBi = 0x10;
inline constexpr std::uint8_t kLsrThre = 0x20;
inline constexpr std::uint8_t kLsrTemt = 0x40;
inline constexpr std::uint8_t kLsrFifoError = 0x80;
inline constexpr std::uint8_t kLsrErrorMask = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

inline constexpr std::uint8_t kMsrDcts = 0x01;
inline constexpr std::uint8_t kMsrDdsr = 0x02;
inline constexpr std::uint8_t kMsrTeri = 0x04;  // RI went off
inline constexpr std::uint8_t kMsrDdcd = 0x08;
inline constexpr std::uint8_t kMsrDeltaMask = 0x0F;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRi = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;

// How late the machine may notice the end of a character and still have the
// next follow it as if it had noticed at once: twice the longest the host
// lets a group of characters gather.
inline constexpr std::int64_t kCatchUpMicros = 250'000;

// The UART's unit of time, 1/144 us: a half bit at divisor 1 (1/230400 s) is
// 625 of them.
inline constexpr std::int64_t kUnitsPerMicro = 144;
inline constexpr std::int64_t kUnitsPerHalfBit = 625;

// The baud-rate generator's input over 16: a PC card's 1.8432 MHz crystal.
inline constexpr std::int64_t kBaudBase = 115200;
inline constexpr int kFifoSize = 16;
}  // namespace uart

enum class UartType : std::uint8_t { k8250B, k16450, k16550, k16550A };

// What tells the family apart, one row per chip.
struct UartVariant {
  UartType type;
  std::string_view name;
  bool hasScratch;       // the 8250B has no scratch register: it reads 0FFh
  bool hasFifoControl;   // FCR is there and IIR bits 7-6 report the FIFOs
  int fifoSize;          // bytes the receive and transmit paths hold
  std::uint8_t iirFifoBits;  // IIR bits 7-6 while FCR bit 0 is set
};
const UartVariant& VariantOf(UartType type);

class Uart final : public PortDevice {
 public:
  Uart(UartType type, UartLine& line);
  // The interrupt output as it reaches the board's IRQ line `irq` of `pics`:
  // INTRPT gated by OUT2 (and off in loop mode, where the OUT2 pin is forced
  // inactive).
  void WireIrq(InterruptControllers& pics, int irq);

  // Master reset: registers as the datasheet's reset table gives them.
  void Reset();
  // Works off every event due up to `micros` on the clock's monotonic scale,
  // then (unless told not to) looks at the line for a character to start
  // receiving and for its modem inputs.
  enum class LineLook : bool { kSkip, kLook };
  void AdvanceTo(std::int64_t micros, LineLook look = LineLook::kLook) {
    const std::int64_t at = micros * uart::kUnitsPerMicro;
    // Most accesses find nothing due and leave the line alone.
    if (look == LineLook::kSkip && at < NextDue()) {
      if (at > now_) now_ = at;
      return;
    }
    WorkOffEvents(at, look);
  }
  // When the next character completes or the FIFO timeout falls due, in the
  // UART's units (the largest value when nothing is under way).
  std::int64_t NextDue() const {
    const std::int64_t next = ReceiveDue();
    return tsrBusy_ && tsrDoneAt_ < next ? tsrDoneAt_ : next;
  }
  // The machine's earliest due event, in the same units: after every access
  // the UART lowers it to its own next event when that is earlier. A value
  // left too early only costs the machine a look at its devices, which
  // recomputes it.
  void ReportDueTo(std::int64_t* machineDue) { machineDue_ = machineDue; }
  // The same, if anything is under way: the first whole microsecond at or after it.
  std::optional<std::int64_t> NextEventMicros() const;
  // The same, leaving out the end of a character that follows the last one
  // in a stream, out or in: the program takes it late and the line keeps its
  // pace all the same (kCatchUpMicros), so a wait need not end for it.
  std::optional<std::int64_t> NextVisibleEventMicros() const;
  // The program waits in the host (for a key, a reply, time to pass): a
  // character it hands over afterwards follows a pause.
  // Whether a character that has ended by the present when another is
  // handed over is done at that write. The machine says so where the present
  // stays put until the program next waits (the host's clock); where a
  // test's clock may move before the next access, that access works it off.
  void FinishAtWrite(bool on) { finishAtWrite_ = on; }
  void ProgramWaits() {
    if (!tsrBusy_ && txIdleSeenAt_) txWaitedSince_ = true;
  }

  std::uint8_t PortRead(std::uint16_t offset) override;
  void PortWrite(std::uint16_t offset, std::uint8_t value) override;
  bool ReadConsumes(std::uint16_t offset) const override {
    return offset == uart::kRbr && !(lcr_ & uart::kLcrDlab) && rx_.count > 0;
  }
  std::uint8_t PortReadTaking(std::uint16_t offset, bool& consumed) override;
  // The register's value as a read gives it, with the read's effects; the
  // processor asks ReadConsumes beside it, with no flag passed through memory.
  std::uint8_t Read(std::uint16_t offset);

  const UartVariant& Variant() const { return *variant_; }
  const UartLine& Line() const { return line_; }
  // The transmitter is sending a character that follows the last one.
  bool Streams() const { return tsrBusy_ && tsrFollows_ && !Loop(); }
  // The receiver would take the line's next character now (none is shifting
  // in or waiting for room, and loop mode is off).
  bool ReceiverFree() const { return !rsrBusy_ && !Loop(); }
  bool IrqLevel() const { return irqLevel_; }
  std::uint16_t Divisor() const { return divisor_; }
  // One character at the current divisor and line control, in the UART's
  // units (exact) and in microseconds (rounded up).
  std::int64_t CharacterTime() const { return characterTime_; }
  std::int64_t CharacterMicros() const {
    return (CharacterTime() + uart::kUnitsPerMicro - 1) / uart::kUnitsPerMicro;
  }
  // The speed and format the divisor latch and LCR give.
  LineParams CurrentLineParams() const;

 private:
  struct RxChar {
    std::uint8_t data = 0;
    std::uint8_t errors = 0;
  };
  // Holds the FIFO, or the single holding register when FIFOs are off.
  template <typename T>
  struct Fifo {
    static_assert(std::has_single_bit(static_cast<unsigned>(uart::kFifoSize)), "slots wrap by mask");
    static constexpr int kWrap = uart::kFifoSize - 1;
    std::array<T, uart::kFifoSize> slots{};
    int head = 0;
    int count = 0;
    void Clear() { head = count = 0; }
    const T& Front() const { return slots[head]; }
    T& Back() { return slots[(head + count - 1) & kWrap]; }
    void Push(const T& v) { slots[(head + count++) & kWrap] = v; }
    T Pop() {
      T v = slots[head];
      head = (head + 1) & kWrap;
      --count;
      return v;
    }
  };

  // The receiving side's next event: a character shifted in, the FIFO
  // timeout; with `visible`, leaving out a character that follows the last.
  std::int64_t ReceiveDue(bool visibleOnly = false) const {
    const bool counts = rsrBusy_ && !rsrStalled_ && !(visibleOnly && rsrFollows_);
    return counts && rsrDoneAt_ < timeoutAt_ ? rsrDoneAt_ : timeoutAt_;
  }
  void WorkOffEvents(std::int64_t at, LineLook look);
  bool FifoMode() const { return fifoMode_; }
  int Capacity() const { return fifoMode_ ? uart::kFifoSize : 1; }
  int TriggerLevel() const;
  std::uint8_t WordMask() const { return wordMask_; }
  void FcrChanged();  // works out what the data path and UpdateIrq need of FCR
  void FormatChanged();  // the same of LCR and the divisor: a character's time and width
  bool Loop() const { return (mcr_ & uart::kMcrLoop) != 0; }

  std::uint8_t ReadRbr();
  std::uint8_t ReadIir();
  std::uint8_t ReadLsr();
  void ClearLineErrors();
  std::uint8_t ReadMsr();
  void WriteThr(std::uint8_t value);
  void WriteIer(std::uint8_t value);
  void WriteFcr(std::uint8_t value);
  void WriteLcr(std::uint8_t value);
  void WriteDivisor(std::uint16_t value);
  void WriteMcr(std::uint8_t value);

  void LoadTransmitter();
  void StartCharacter(std::uint8_t data);  // into the shift register, timed as the header says
  void FinishEndedCharacters();
  void TransmitDone();
  // Takes the line's next character, if one is there; `lastEnd` is the end of
  // the one just received when the receiver has been busy until now.
  void StartReceiver(std::optional<std::int64_t> lastEnd = std::nullopt);
  void ReceiveDone();
  void ReceiveLooped(std::uint8_t data);
  void Deliver(RxChar c);
  void DeliverStalled();
  void RevealTopErrors();
  void RestartTimeout();
  bool SampleModemInputs();  // true when MSR changed
  void DriveModemOutputs();
  void DriveLineParams();
  void UpdateIrq();
  void DriveIrq();  // the interrupt output as IIR and OUT2 now give it

  void ReportDue() {
    if (machineDue_ && NextDue() < *machineDue_) *machineDue_ = NextDue();
  }

  const UartVariant* variant_;
  UartLine& line_;
  std::int64_t* machineDue_ = nullptr;
  InterruptControllers* pics_ = nullptr;
  int irq_ = 0;
  bool irqLevel_ = false;
  // Every time below is in the UART's units (kUnitsPerMicro).
  std::int64_t now_ = 0;

  std::uint8_t ier_ = 0;
  std::uint8_t iir_ = uart::kIirNoInt;
  std::uint8_t iirAfterThri_ = uart::kIirNoInt;  // IIR once a read has taken THRI
  std::uint8_t fcr_ = 0;
  int rxTrigger_ = 1;             // bytes that raise the received-data interrupt
  std::uint8_t iirFifoBits_ = 0;  // IIR bits 7-6 as FCR has them
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t lsr_ = 0;  // OE, PE, FE, BI and the FIFO error latch; the rest is derived
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 12;
  // What the registers above give, worked out when they are written: the
  // data path asks for them at every character.
  bool fifoMode_ = false;
  std::uint8_t wordMask_ = 0x1F;
  std::int64_t characterTime_ = 0;
  std::uint8_t lastRbr_ = 0;

  // Receive path.
  Fifo<RxChar> rx_;
  bool rsrBusy_ = false;
  bool rsrStalled_ = false;  // complete, waiting for room
  bool rsrFollows_ = false;  // started as the last one ended
  RxChar rsr_;
  std::int64_t rsrDoneAt_ = 0;
  bool timeoutPending_ = false;
  std::int64_t timeoutAt_ = 0;

  // Transmit path.
  Fifo<std::uint8_t> tx_;
  bool tsrBusy_ = false;
  std::uint8_t tsr_ = 0;
  std::int64_t tsrDoneAt_ = 0;
  std::optional<std::int64_t> txFreeAt_;      // when the last character ended
  std::optional<std::int64_t> txIdleSeenAt_;  // when the machine found the transmitter run dry since
  bool txWaitedSince_ = false;                // and the program has waited in the host since
  bool tsrFollows_ = false;                   // the shifting character is part of a stream
  bool thrIpending_ = false;
  bool finishAtWrite_ = false;

  bool paramsDriven_ = false;
  LineParams paramsOut_{};
  bool outputsDriven_ = false;
  bool dtrOut_ = false;
  bool rtsOut_ = false;
};

}  // namespace platform::pc
