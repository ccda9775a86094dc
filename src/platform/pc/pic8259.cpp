/*
 * Implements the 8259A's registers and command protocol, and joins two controllers into the AT's
 * cascade. Whatever changes the requests, mask or in-service bits ends by recomputing INT, and a
 * change of the slave's INT drives the master's IR2, where it is handled like any other input.
 * Acknowledging runs the other way: the master picks a line, and the slave is asked only when that
 * line is the cascade.
 */
#include "platform/pc/pic8259.h"

#include <tuple>

namespace platform::pc {

namespace {
constexpr std::uint8_t Bit(int line) { return static_cast<std::uint8_t>(1u << line); }
constexpr int kSpuriousLine = 7;

// The BIOS's initialisation words for the AT's pair.
constexpr std::uint8_t kBiosIcw1 = pic::kIcw1 | pic::kIcw1Ic4;
constexpr std::uint8_t kMasterVectorBase = 0x08;
constexpr std::uint8_t kSlaveVectorBase = 0x70;
constexpr std::uint8_t kMasterIcw3 = Bit(pic::kCascadeLine);
constexpr std::uint8_t kSlaveId = pic::kCascadeLine;
constexpr std::uint8_t kIcw4x86 = 0x01;
constexpr std::uint8_t kMasterBiosImr = 0xB8;  // IRQ 0, 1, 2 and 6 open
constexpr std::uint8_t kSlaveBiosImr = 0xFF;
}  // namespace

Pic8259::Pic8259() = default;

void Pic8259::WireInt(IntOutput output) {
  intOutput_ = std::move(output);
  // The present level is passed on at once, so the receiver starts in step instead of waiting for
  // the next change.
  if (intOutput_) intOutput_(intLevel_);
}

void Pic8259::IntChanged(bool level) {
  intLevel_ = level;
  if (intOutput_) intOutput_(level);
}

int Pic8259::AcknowledgeLine() {
  int line = DeliverableLine();
  if (line < 0) return -1;
  irr_ &= static_cast<std::uint8_t>(~Bit(line));
  if (!autoEoi_) isr_ |= Bit(line);
  // In normal EOI mode the line now in service blocks the requests left, so INT falls. On the
  // slave this lowers IR2, and its next deliverable request makes the new edge the master needs.
  UpdateInt();
  return line;
}

std::uint8_t Pic8259::VectorFor(int line) const {
  return static_cast<std::uint8_t>(vectorBase_ | (line & 7));
}

std::uint8_t Pic8259::PortRead(std::uint16_t offset) {
  if (offset == pic::kData) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::PortWrite(std::uint16_t offset, std::uint8_t value) {
  if (offset == pic::kCommand)
    WriteCommand(value);
  else
    WriteData(value);
  UpdateInt();
}

void Pic8259::WriteCommand(std::uint8_t value) {
  if (value & pic::kIcw1) {
    // ICW1 starts initialisation: mask and in-service cleared, IRR reads next.
    icw1_ = value;
    init_ = InitState::kAwaitIcw2;
    imr_ = 0;
    isr_ = 0;
    // The input levels are kept: a pin still high must fall and rise again before it can request.
    irr_ = 0;
    readIsr_ = false;
    autoEoi_ = false;
    return;
  }
  if (value & pic::kOcw3) {
    if (value & pic::kOcw3ReadRegister) readIsr_ = (value & pic::kOcw3ReadIsr) != 0;
    return;
  }
  if (value & pic::kOcw2Eoi) EndOfInterrupt(value);
}

void Pic8259::EndOfInterrupt(std::uint8_t ocw2) {
  if (ocw2 & pic::kOcw2Specific) {
    isr_ &= static_cast<std::uint8_t>(~Bit(ocw2 & pic::kOcw2LevelMask));
    return;
  }
  // Non-specific: the highest-priority level in service is done.
  for (int line = 0; line < 8; ++line) {
    // With 14h in service, bit 2 is cleared and 10h stays.
    if (isr_ & Bit(line)) {
      isr_ &= static_cast<std::uint8_t>(~Bit(line));
      return;
    }
  }
}

void Pic8259::WriteData(std::uint8_t value) {
  switch (init_) {
    case InitState::kReady:
      imr_ = value;  // OCW1
      return;
    case InitState::kAwaitIcw2:
      vectorBase_ = value & 0xF8;
      if (!(icw1_ & pic::kIcw1Sngl))
        init_ = InitState::kAwaitIcw3;
      else
        init_ = (icw1_ & pic::kIcw1Ic4) ? InitState::kAwaitIcw4 : InitState::kReady;
      return;
    case InitState::kAwaitIcw3:
      // ICW3 names the cascade wiring, which the board fixes: slave on IR2.
      init_ = (icw1_ & pic::kIcw1Ic4) ? InitState::kAwaitIcw4 : InitState::kReady;
      return;
    case InitState::kAwaitIcw4:
      autoEoi_ = (value & pic::kIcw4Aeoi) != 0;
      init_ = InitState::kReady;
      return;
  }
}

InterruptControllers::InterruptControllers(PortBus& bus) {
  slave.WireInt([this](bool level) { master.SetInput(pic::kCascadeLine, level); });
  bus.Map(pic::kMasterPort, 2, &master);
  bus.Map(pic::kSlavePort, 2, &slave);
  // Power-on self test.
  for (auto [port, base, icw3, imr] :
       {std::tuple{pic::kMasterPort, kMasterVectorBase, kMasterIcw3, kMasterBiosImr},
        std::tuple{pic::kSlavePort, kSlaveVectorBase, kSlaveId, kSlaveBiosImr}}) {
    // The order matters: ICW1 makes the next three data writes ICW2 to ICW4, and only then does
    // the fifth write reach the mask.
    bus.Out(port + pic::kCommand, kBiosIcw1);
    bus.Out(port + pic::kData, base);
    bus.Out(port + pic::kData, icw3);
    bus.Out(port + pic::kData, kIcw4x86);
    bus.Out(port + pic::kData, imr);
  }
}

std::uint8_t InterruptControllers::Acknowledge() {
  int line = master.AcknowledgeLine();
  if (line < 0) return master.VectorFor(kSpuriousLine);
  if (line != pic::kCascadeLine) return master.VectorFor(line);
  int slaveLine = slave.AcknowledgeLine();
  return slave.VectorFor(slaveLine < 0 ? kSpuriousLine : slaveLine);
}

}  // namespace platform::pc
