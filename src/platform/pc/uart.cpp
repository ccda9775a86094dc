#include "platform/pc/uart.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace platform::pc {

using namespace uart;

namespace {

constexpr UartVariant kVariants[] = {
    {UartType::k8250B, "8250B", false, false, 1, 0x00},
    {UartType::k16450, "16450", true, false, 1, 0x00},
    {UartType::k16550, "16550", true, true, 1, 0x80},
    {UartType::k16550A, "16550A", true, true, kFifoSize, 0xC0},
};

constexpr int kTriggerLevels[] = {1, 4, 8, 14};
// The FIFO timeout: no character in or out for four character times.
constexpr int kTimeoutCharacters = 4;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kCatchUp = kCatchUpMicros * kUnitsPerMicro;

// The first whole microsecond at or after `at`.
std::optional<std::int64_t> DueAt(std::int64_t at) {
  if (at == kNever) return std::nullopt;
  return (at + kUnitsPerMicro - 1) / kUnitsPerMicro;
}

}  // namespace

const UartVariant& VariantOf(UartType type) {
  for (const auto& v : kVariants)
    if (v.type == type) return v;
  return kVariants[std::size(kVariants) - 1];
}

Uart::Uart(UartType type, UartLine& line) : variant_(&VariantOf(type)), line_(line) { Reset(); }

void Uart::WireIrq(InterruptControllers& pics, int irq) {
  pics_ = &pics;
  irq_ = irq;
  pics_->SetIrq(irq_, irqLevel_);
}

void Uart::Reset() {
  ier_ = 0;
  fcr_ = 0;
  FcrChanged();
  lcr_ = 0;
  FormatChanged();
  mcr_ = 0;
  lsr_ = 0;
  rx_.Clear();
  tx_.Clear();
  rsrBusy_ = rsrStalled_ = rsrFollows_ = false;
  tsrBusy_ = false;
  txFreeAt_.reset();
  txIdleSeenAt_.reset();
  txWaitedSince_ = false;
  thrIpending_ = false;
  timeoutPending_ = false;
  timeoutAt_ = kNever;
  // The delta bits start clear; the levels follow the pins.
  msr_ = 0;
  SampleModemInputs();
  msr_ &= static_cast<std::uint8_t>(~kMsrDeltaMask);
  DriveModemOutputs();
  UpdateIrq();
}


int Uart::TriggerLevel() const { return kTriggerLevels[(fcr_ & kFcrTriggerMask) >> 6]; }

void Uart::FcrChanged() {
  fifoMode_ = (fcr_ & kFcrEnable) && variant_->fifoSize > 1;
  rxTrigger_ = FifoMode() ? TriggerLevel() : 1;
  iirFifoBits_ = (fcr_ & kFcrEnable) ? variant_->iirFifoBits : 0;
}

void Uart::FormatChanged() {
  // Bits above the word length are not sent, and read as 0.
  wordMask_ = static_cast<std::uint8_t>((1u << (5 + (lcr_ & kLcrWordLengthMask))) - 1);
  // Counted in half bits, for the 1.5 stop bits of a 5-bit word.
  int dataBits = 5 + (lcr_ & kLcrWordLengthMask);
  int halfBits = 2 * (1 + dataBits + ((lcr_ & kLcrParity) ? 1 : 0));
  if (!(lcr_ & kLcrStop))
    halfBits += 2;
  else
    halfBits += dataBits == 5 ? 3 : 4;
  // A divisor of 0 counts as 65536, the period of the 16-bit counter.
  std::int64_t divisor = divisor_ ? divisor_ : 0x10000;
  characterTime_ = halfBits * divisor * kUnitsPerHalfBit;
}

LineParams Uart::CurrentLineParams() const {
  static constexpr Parity kParities[] = {Parity::kOdd, Parity::kEven, Parity::kMark, Parity::kSpace};
  LineParams p;
  p.bitsPerSecond = divisor_ ? kBaudBase / divisor_ : 0;
  p.dataBits = 5 + (lcr_ & kLcrWordLengthMask);
  // LCR bit 5 (stick) with bit 4 (even) gives space, without it mark.
  p.parity = (lcr_ & kLcrParity) ? kParities[((lcr_ & kLcrStickParity) ? 2 : 0) + ((lcr_ & kLcrEvenParity) ? 1 : 0)]
                                 : Parity::kNone;
  p.stopHalfBits = !(lcr_ & kLcrStop) ? 2 : (p.dataBits == 5 ? 3 : 4);
  return p;
}

// Tells the line of a new speed or format once the program has set it: the
// divisor is written with DLAB set, so the change is passed on when LCR is
// written again (DLAB cleared) or the format bits change.
void Uart::DriveLineParams() {
  if (lcr_ & kLcrDlab) return;
  LineParams p = CurrentLineParams();
  if (paramsDriven_ && p == paramsOut_) return;
  paramsDriven_ = true;
  paramsOut_ = p;
  line_.SetLineParams(p);
}

// ---- time ----

void Uart::WorkOffEvents(std::int64_t at, LineLook look) {
  for (;;) {
    std::int64_t txAt = tsrBusy_ ? tsrDoneAt_ : kNever;
    std::int64_t rxAt = rsrBusy_ && !rsrStalled_ ? rsrDoneAt_ : kNever;
    std::int64_t next = std::min({txAt, rxAt, timeoutAt_});
    if (next > at) break;
    now_ = std::max(now_, next);
    if (next == txAt)
      TransmitDone();
    else if (next == rxAt)
      ReceiveDone();
    else {
      timeoutAt_ = kNever;
      timeoutPending_ = FifoMode() && rx_.count > 0;
    }
    UpdateIrq();
  }
  now_ = std::max(now_, at);
  // The machine sees the transmitter run dry now, however long ago it did.
  if (!tsrBusy_ && txFreeAt_ && !txIdleSeenAt_) txIdleSeenAt_ = now_;
  if (look == LineLook::kSkip) return;
  StartReceiver();
  // Every other change has recomputed the interrupt already.
  if (SampleModemInputs()) UpdateIrq();
}

std::optional<std::int64_t> Uart::NextEventMicros() const { return DueAt(NextDue()); }

std::optional<std::int64_t> Uart::NextVisibleEventMicros() const {
  std::int64_t next = ReceiveDue(true);
  // A character that follows another may be caught up with later; one sent
  // or received after a pause (an echo, a reply, a key) ends when it ends.
  // In loop mode every character is received.
  if (tsrBusy_ && (!tsrFollows_ || Loop()) && tsrDoneAt_ < next) next = tsrDoneAt_;
  return DueAt(next);
}


// ---- transmitter ----

// The next character goes from the holding register (or FIFO) into the
// shift register: at once when the last one ends there, or when the program
// hands it over without having waited since (see the header), else when it
// is handed over.
void Uart::LoadTransmitter() {
  if (tsrBusy_ || tx_.count == 0) return;
  StartCharacter(tx_.Pop());
  if (tx_.count == 0) thrIpending_ = true;  // the holding register (or FIFO) just emptied
}

void Uart::StartCharacter(std::uint8_t data) {
  tsr_ = data;
  tsrBusy_ = true;
  std::int64_t start = now_;
  tsrFollows_ = false;
  if (txFreeAt_ && !txIdleSeenAt_) {
    start = *txFreeAt_;  // queued behind the last one
    tsrFollows_ = true;
  } else if (txIdleSeenAt_ && !txWaitedSince_ && *txIdleSeenAt_ - *txFreeAt_ <= kCatchUp) {
    // Handed over without a wait for anything since: part of the stream,
    // as if handed over the moment the last one ended.
    start = *txFreeAt_;
    tsrFollows_ = true;
  }
  txIdleSeenAt_.reset();
  txWaitedSince_ = false;
  tsrDoneAt_ = start + CharacterTime();
}

void Uart::TransmitDone() {
  tsrBusy_ = false;
  txFreeAt_ = tsrDoneAt_;  // the moment itself: now_ may be later, catching up
  txIdleSeenAt_.reset();
  std::uint8_t data = tsr_ & WordMask();
  if (Loop()) {
    // The shift register's output is wired to the receiver's input.
    ReceiveLooped(data);
  } else if (!(lcr_ & kLcrBreak)) {
    line_.Transmit(data, !tsrFollows_);
  }
  LoadTransmitter();
}

void Uart::WriteThr(std::uint8_t value) {
  if (!tsrBusy_ && tx_.count == 0) {
    // An idle transmitter takes the character straight into the shift
    // register: the holding register (or FIFO) is empty again at once.
    StartCharacter(value);
    thrIpending_ = true;
  } else {
    if (tx_.count < Capacity())
      tx_.Push(value);
    else if (!FifoMode())
      tx_.Back() = value;  // a second write replaces the unsent holding register
    thrIpending_ = false;
    LoadTransmitter();
  }
  if (finishAtWrite_) FinishEndedCharacters();
}

// A character handed over behind the stream (the line is behind the
// program, see the header) may end at or before the present: it is done
// now, as the next access would find, so that the handler's loop reads the
// holding register empty again without the machine looking at its devices.
// Only sending is worked off here, and only up to the receiver's next
// event, which comes first otherwise. In loop mode each character is also
// received, and may change the interrupt both ways: left to the next access.
void Uart::FinishEndedCharacters() {
  if (Loop()) return;
  const std::int64_t receiveDue = ReceiveDue();
  if (!tsrBusy_ || tsrDoneAt_ > now_ || tsrDoneAt_ > receiveDue) return;
  do TransmitDone();
  while (tsrBusy_ && tsrDoneAt_ <= now_ && tsrDoneAt_ <= receiveDue);
  if (!tsrBusy_ && !txIdleSeenAt_) txIdleSeenAt_ = now_;
}

// ---- receiver ----

// A character found on the line as the last one is taken was waiting there:
// it started as that one ended (see the header).
void Uart::StartReceiver(std::optional<std::int64_t> lastEnd) {
  if (rsrBusy_ || Loop()) return;
  std::optional<LineChar> c = line_.Receive(now_ / kUnitsPerMicro);
  if (!c) return;
  rsr_ = {c->data, static_cast<std::uint8_t>(c->errors & (kLsrPe | kLsrFe | kLsrBi))};
  rsrBusy_ = true;
  rsrStalled_ = false;
  rsrFollows_ = lastEnd && now_ - *lastEnd <= kCatchUp;
  rsrDoneAt_ = (rsrFollows_ ? *lastEnd : now_) + CharacterTime();
}

void Uart::ReceiveDone() {
  rsr_.data &= WordMask();
  if (rx_.count >= Capacity()) {
    rsrStalled_ = true;  // waits for room; see the header
    return;
  }
  rsrBusy_ = false;
  Deliver(rsr_);
  StartReceiver(rsrDoneAt_);
}

void Uart::ReceiveLooped(std::uint8_t data) {
  if (rx_.count >= Capacity()) {
    lsr_ |= kLsrOe;
    // Without FIFOs the new character overwrites the unread one; with them it
    // stays in the shift register and is lost.
    if (!FifoMode()) rx_.Back() = {data, 0};
    return;
  }
  Deliver({data, 0});
}

void Uart::Deliver(RxChar c) {
  rx_.Push(c);
  if (FifoMode()) {
    if (c.errors) lsr_ |= kLsrFifoError;
    if (rx_.count == 1) RevealTopErrors();
  } else {
    lsr_ |= c.errors;
  }
  RestartTimeout();
}

void Uart::DeliverStalled() {
  if (!rsrStalled_ || rx_.count >= Capacity()) return;
  rsrStalled_ = false;
  rsrBusy_ = false;
  Deliver(rsr_);
  StartReceiver(rsrDoneAt_);
}

// With FIFOs, a character's errors show in LSR when it reaches the top.
void Uart::RevealTopErrors() {
  if (FifoMode() && rx_.count > 0) lsr_ |= rx_.Front().errors;
}

void Uart::RestartTimeout() {
  timeoutPending_ = false;
  timeoutAt_ = FifoMode() && rx_.count > 0 ? now_ + kTimeoutCharacters * CharacterTime() : kNever;
}

std::uint8_t Uart::ReadRbr() {
  if (rx_.count > 0) {
    lastRbr_ = rx_.Pop().data;
    RevealTopErrors();
  }
  RestartTimeout();
  DeliverStalled();
  // The only read that can start something timed: a character that waited
  // for room, the FIFO timeout.
  UpdateIrq();
  ReportDue();
  return lastRbr_;
}

// ---- status and control ----

std::uint8_t Uart::ReadIir() {
  std::uint8_t value = iir_;
  // Reading IIR is what acknowledges a transmitter-empty interrupt.
  if ((value & kIirIdMask) == kIirThri) {
    thrIpending_ = false;
    iir_ = iirAfterThri_;
    DriveIrq();
  }
  return value;
}

std::uint8_t Uart::ReadLsr() {
  std::uint8_t value = lsr_ & (kLsrErrorMask | kLsrFifoError);
  if (rx_.count > 0) value |= kLsrDr;
  if (tx_.count == 0) value |= tsrBusy_ ? kLsrThre : kLsrThre | kLsrTemt;
  // Reading clears the error bits; most reads find none.
  if (lsr_ != 0) ClearLineErrors();
  return value;
}

void Uart::ClearLineErrors() {
  const bool errors = (lsr_ & kLsrErrorMask) != 0;
  lsr_ &= static_cast<std::uint8_t>(~kLsrErrorMask);
  // The FIFO error bit stays while an erroneous character is still queued.
  if (lsr_ & kLsrFifoError) {
    bool queuedError = false;
    for (int i = 0; i < rx_.count; ++i)
      if (rx_.slots[(rx_.head + i) & (kFifoSize - 1)].errors) queuedError = true;
    if (!queuedError) lsr_ &= static_cast<std::uint8_t>(~kLsrFifoError);
  }
  if (errors) UpdateIrq();
}

std::uint8_t Uart::ReadMsr() {
  std::uint8_t value = msr_;
  if (msr_ & kMsrDeltaMask) {
    msr_ &= static_cast<std::uint8_t>(~kMsrDeltaMask);
    UpdateIrq();
  }
  return value;
}

void Uart::WriteIer(std::uint8_t value) {
  std::uint8_t was = ier_;
  ier_ = value & kIerMask;
  // Enabling the transmitter interrupt while the holding register is empty
  // raises it at once.
  if ((ier_ & kIerThri) && !(was & kIerThri) && tx_.count == 0) thrIpending_ = true;
}

void Uart::WriteFcr(std::uint8_t value) {
  if (!variant_->hasFifoControl) return;
  bool enable = (value & kFcrEnable) != 0;
  bool changed = enable != ((fcr_ & kFcrEnable) != 0);
  bool clearRx = changed || (enable && (value & kFcrClearRx));
  bool clearTx = changed || (enable && (value & kFcrClearTx));
  // The other bits are taken only together with FCR bit 0.
  fcr_ = enable ? static_cast<std::uint8_t>(value & (kFcrEnable | kFcrTriggerMask)) : 0;
  FcrChanged();
  if (clearRx) {
    rx_.Clear();
    lsr_ &= static_cast<std::uint8_t>(~kLsrFifoError);
    RestartTimeout();
    DeliverStalled();
  }
  if (clearTx && tx_.count > 0) {
    tx_.Clear();
    thrIpending_ = true;
  }
}

void Uart::WriteDivisor(std::uint16_t value) {
  divisor_ = value;
  FormatChanged();
}

void Uart::WriteLcr(std::uint8_t value) {
  bool breakWas = (lcr_ & kLcrBreak) != 0;
  lcr_ = value;
  FormatChanged();
  bool breakNow = (lcr_ & kLcrBreak) != 0;
  if (breakNow != breakWas && !Loop()) line_.SetBreak(breakNow);
  DriveLineParams();
}

void Uart::WriteMcr(std::uint8_t value) {
  bool loopWas = Loop();
  mcr_ = value & kMcrMask;
  if (Loop() != loopWas && (lcr_ & kLcrBreak)) line_.SetBreak(!Loop());
  DriveModemOutputs();
  SampleModemInputs();
  // Out of loop mode the receiver listens to the line again from now on.
  if (loopWas && !Loop()) StartReceiver();
}

// In loop mode the outputs are forced inactive and the inputs come from MCR:
// DTR to DSR, RTS to CTS, OUT1 to RI, OUT2 to DCD.
void Uart::DriveModemOutputs() {
  bool dtr = !Loop() && (mcr_ & kMcrDtr);
  bool rts = !Loop() && (mcr_ & kMcrRts);
  if (outputsDriven_ && dtr == dtrOut_ && rts == rtsOut_) return;
  outputsDriven_ = true;
  dtrOut_ = dtr;
  rtsOut_ = rts;
  line_.SetModemOutputs(dtr, rts);
}

bool Uart::SampleModemInputs() {
  ModemInputs in = Loop() ? ModemInputs{.cts = (mcr_ & kMcrRts) != 0,
                                        .dsr = (mcr_ & kMcrDtr) != 0,
                                        .ri = (mcr_ & kMcrOut1) != 0,
                                        .dcd = (mcr_ & kMcrOut2) != 0}
                          : line_.GetModemInputs();
  std::uint8_t levels = static_cast<std::uint8_t>((in.cts ? kMsrCts : 0) | (in.dsr ? kMsrDsr : 0) |
                                                  (in.ri ? kMsrRi : 0) | (in.dcd ? kMsrDcd : 0));
  std::uint8_t old = msr_ & 0xF0;
  std::uint8_t changed = old ^ levels;
  if (changed == 0) return false;
  std::uint8_t deltas = msr_ & kMsrDeltaMask;
  if (changed & kMsrCts) deltas |= kMsrDcts;
  if (changed & kMsrDsr) deltas |= kMsrDdsr;
  if ((old & kMsrRi) && !(levels & kMsrRi)) deltas |= kMsrTeri;  // trailing edge only
  if (changed & kMsrDcd) deltas |= kMsrDdcd;
  std::uint8_t was = msr_;
  msr_ = levels | deltas;
  return msr_ != was;
}

// The interrupt's sources, in the datasheet's priority order (highest first).
constexpr unsigned kSourceLineStatus = 1u << 0;
constexpr unsigned kSourceData = 1u << 1;
constexpr unsigned kSourceTimeout = 1u << 2;
constexpr unsigned kSourceThre = 1u << 3;
constexpr unsigned kSourceModem = 1u << 4;
constexpr unsigned kSourceCount = 5;

// The sources each IER value lets through: ERBFI both the data and the
// FIFO's timeout.
constexpr std::array<std::uint8_t, 16> kSourcesEnabledBy = [] {
  std::array<std::uint8_t, 16> t{};
  for (unsigned ier = 0; ier < t.size(); ++ier)
    t[ier] = static_cast<std::uint8_t>(((ier & kIerRlsi) ? kSourceLineStatus : 0u) |
                                       ((ier & kIerRdi) ? kSourceData | kSourceTimeout : 0u) |
                                       ((ier & kIerThri) ? kSourceThre : 0u) | ((ier & kIerMsi) ? kSourceModem : 0u));
  return t;
}();

// What IIR identifies for a set of active, enabled sources: the highest.
constexpr std::array<std::uint8_t, 1u << kSourceCount> kIirOfSources = [] {
  constexpr std::uint8_t ids[kSourceCount] = {kIirRlsi, kIirRdi, kIirTimeout, kIirThri, kIirMsi};
  std::array<std::uint8_t, 1u << kSourceCount> t{};
  t[0] = kIirNoInt;
  for (unsigned set = 1; set < t.size(); ++set) t[set] = ids[std::countr_zero(set)];
  return t;
}();

// The one place that decides what IIR says.
void Uart::UpdateIrq() {
  // Without FIFOs one byte is "the trigger level".
  const unsigned active = ((lsr_ & kLsrErrorMask) ? kSourceLineStatus : 0) |
                          (rx_.count >= rxTrigger_ ? kSourceData : 0) | (timeoutPending_ ? kSourceTimeout : 0) |
                          (thrIpending_ ? kSourceThre : 0) | ((msr_ & kMsrDeltaMask) ? kSourceModem : 0);
  const unsigned enabled = active & kSourcesEnabledBy[ier_];
  iir_ = static_cast<std::uint8_t>(kIirOfSources[enabled] | iirFifoBits_);
  // What IIR becomes when a read of it takes THRI, the one source a read
  // clears: the driver's loop reads IIR once for each byte it hands over.
  iirAfterThri_ = static_cast<std::uint8_t>(kIirOfSources[enabled & ~kSourceThre] | iirFifoBits_);
  DriveIrq();
}

void Uart::DriveIrq() {
  // INTRPT reaches the board through OUT2, which loop mode holds inactive.
  const bool level = (iir_ & kIirIdMask) != kIirNoInt && (mcr_ & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
  if (level == irqLevel_) return;
  irqLevel_ = level;
  if (pics_) pics_->SetIrq(irq_, level);
}

// ---- the bus ----

std::uint8_t Uart::PortRead(std::uint16_t offset) { return Read(offset); }

std::uint8_t Uart::PortReadTaking(std::uint16_t offset, bool& consumed) {
  consumed = ReadConsumes(offset);
  return Read(offset);
}

// Each read that changes what the interrupt depends on recomputes it itself;
// the rest (most of them) change nothing.
std::uint8_t Uart::Read(std::uint16_t offset) {
  // A driver's loop alternates LSR and IIR for each byte it moves: tested
  // first, as branches that follow the loop, not one jump through a table
  // whose target changes at every access.
  if (offset == kLsr) return ReadLsr();
  if (offset == kIir) return ReadIir();
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kRbr:
      return dlab ? static_cast<std::uint8_t>(divisor_ & 0xFF) : ReadRbr();
    case kIer:
      return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case kIir:
      return ReadIir();
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return ReadLsr();
    case kMsr:
      return ReadMsr();
    case kScr:
      return variant_->hasScratch ? scr_ : 0xFF;
    default:
      return 0xFF;
  }
}

void Uart::PortWrite(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  // The driver writes IER again before each byte it hands over, with the
  // value it has: nothing changes. Tested apart, as for reads.
  if (offset == kIer && !dlab && (value & kIerMask) == ier_) return;
  if (offset == kThr && !dlab) {
    WriteThr(value);
    UpdateIrq();
    ReportDue();
    return;
  }
  switch (offset) {
    case kThr:
      if (dlab)
        WriteDivisor(static_cast<std::uint16_t>((divisor_ & 0xFF00) | value));
      else
        WriteThr(value);
      break;
    case kIer:
      if (dlab)
        WriteDivisor(static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8)));
      else if ((value & kIerMask) != ier_)
        WriteIer(value);
      break;
    case kFcr:
      WriteFcr(value);
      break;
    case kLcr:
      WriteLcr(value);
      break;
    case kMcr:
      WriteMcr(value);
      break;
    case kScr:
      if (variant_->hasScratch) scr_ = value;
      break;
    default:
      break;  // LSR and MSR are read-only here
  }
  UpdateIrq();
  ReportDue();
}

}  // namespace platform::pc
