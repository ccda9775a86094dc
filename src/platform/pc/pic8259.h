#pragma once
// The 8259A programmable interrupt controller, and the PC/AT's pair of them:
// the master at 20h/21h serving IRQ 0-7, the slave at A0h/A1h serving IRQ 8-15
// through the master's IR2.
//
// Modelled as the PC programs it: edge-triggered inputs, fully nested fixed
// priority (IR0 highest), normal or automatic end of interrupt. Priority
// rotation and the poll command are not modelled.

#include <bit>
#include <cstdint>
#include <functional>

#include "platform/pc/portbus.h"

namespace platform::pc {

namespace pic {
// Port offsets from the controller's first port.
inline constexpr std::uint16_t kCommand = 0;  // ICW1, OCW2, OCW3; reads IRR or ISR
inline constexpr std::uint16_t kData = 1;     // ICW2-4, OCW1 (IMR); reads IMR

inline constexpr std::uint8_t kIcw1 = 0x10;      // command byte is ICW1
inline constexpr std::uint8_t kIcw1Ic4 = 0x01;   // ICW4 follows
inline constexpr std::uint8_t kIcw1Sngl = 0x02;  // single controller: no ICW3
inline constexpr std::uint8_t kIcw1Ltim = 0x08;  // level-triggered (not modelled)
inline constexpr std::uint8_t kIcw4Aeoi = 0x02;  // automatic end of interrupt
inline constexpr std::uint8_t kOcw3 = 0x08;      // command byte is OCW3 (else OCW2)
inline constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // RR: bit 0 then picks ISR (1) or IRR (0)
inline constexpr std::uint8_t kOcw3ReadIsr = 0x01;
inline constexpr std::uint8_t kOcw2Eoi = 0x20;       // end of interrupt
inline constexpr std::uint8_t kOcw2Specific = 0x40;  // SL: level in bits 2-0
inline constexpr std::uint8_t kOcw2LevelMask = 0x07;
inline constexpr std::uint8_t kNonSpecificEoi = kOcw2Eoi;

inline constexpr std::uint16_t kMasterPort = 0x20;
inline constexpr std::uint16_t kSlavePort = 0xA0;
inline constexpr int kCascadeLine = 2;  // the slave's INT drives the master's IR2
}  // namespace pic

class Pic8259 final : public PortDevice {
 public:
  using IntOutput = std::function<void(bool level)>;

  Pic8259();
  // The INT pin; the master's goes to the processor, the slave's to the master's IR2.
  void WireInt(IntOutput output);

  // Input pin IR0-7. A request is latched on the rising edge; one withdrawn
  // before the processor acknowledges it is dropped (the silicon would answer
  // with IR7, but the processor here only samples INT at defined points, so
  // such a request was never seen).
  void SetInput(int line, bool level) {
    if (line < 0 || line > 7) return;
    const auto bit = static_cast<std::uint8_t>(1u << line);
    if (level) {
      if (!(inputLevels_ & bit)) irr_ |= bit;
      inputLevels_ |= bit;
    } else {
      irr_ &= static_cast<std::uint8_t>(~bit);
      inputLevels_ &= static_cast<std::uint8_t>(~bit);
    }
    UpdateInt();
  }

  bool IntLevel() const { return intLevel_; }
  // The first INTA pulse: the highest-priority request goes in service. Returns
  // its line, or -1 when no request is deliverable.
  int AcknowledgeLine();
  // The vector the second INTA pulse puts on the bus for `line`.
  std::uint8_t VectorFor(int line) const;

  std::uint8_t Irr() const { return irr_; }
  std::uint8_t Isr() const { return isr_; }
  std::uint8_t Imr() const { return imr_; }

  std::uint8_t PortRead(std::uint16_t offset) override;
  void PortWrite(std::uint16_t offset, std::uint8_t value) override;

 private:
  enum class InitState { kReady, kAwaitIcw2, kAwaitIcw3, kAwaitIcw4 };

  void WriteCommand(std::uint8_t value);
  void WriteData(std::uint8_t value);
  void EndOfInterrupt(std::uint8_t ocw2);
  // Fully nested mode: a request is deliverable when unmasked and of higher
  // priority (lower line number) than everything in service.
  int DeliverableLine() const {
    const unsigned requests = irr_ & static_cast<std::uint8_t>(~imr_);
    if (requests == 0) return -1;
    const int line = std::countr_zero(requests);  // the highest priority asking
    if (isr_ != 0 && std::countr_zero(static_cast<unsigned>(isr_)) <= line) return -1;
    return line;
  }
  void UpdateInt() {
    const bool level = init_ == InitState::kReady && DeliverableLine() >= 0;
    if (level != intLevel_) IntChanged(level);
  }
  void IntChanged(bool level);

  IntOutput intOutput_;
  InitState init_ = InitState::kReady;
  std::uint8_t icw1_ = 0;
  std::uint8_t vectorBase_ = 0;
  bool autoEoi_ = false;
  bool readIsr_ = false;
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t imr_ = 0xFF;
  std::uint8_t inputLevels_ = 0;
  bool intLevel_ = false;
};

// The PC/AT's two controllers, initialised as the BIOS leaves them: vectors
// 08h-0Fh and 70h-77h; the timer, keyboard, cascade and diskette lines open.
class InterruptControllers {
 public:
  explicit InterruptControllers(PortBus& bus);
  InterruptControllers(const InterruptControllers&) = delete;
  InterruptControllers& operator=(const InterruptControllers&) = delete;

  // IRQ 0-15; others are ignored. A UART calls it on each edge of its line.
  void SetIrq(int irq, bool level) {
    if (irq >= 0 && irq < 8)
      master.SetInput(irq, level);
    else if (irq >= 8 && irq < 16)
      slave.SetInput(irq - 8, level);
  }
  bool InterruptPending() const { return master.IntLevel(); }
  // Both INTA pulses: the vector of the request now in service, or the
  // controller's IR7 vector when the request vanished (spurious).
  std::uint8_t Acknowledge();

  Pic8259 master;
  Pic8259 slave;
};

}  // namespace platform::pc
