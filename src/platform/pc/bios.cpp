#include "platform/pc/bios.h"

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"

namespace platform::pc {

using namespace bios;

namespace {

constexpr std::uint8_t kAtFeatures = kFeatureSecondPic | kFeatureRealTimeClock | kFeatureKeyboardIntercept;

constexpr BiosIdentity kIdentities[] = {
    {MachineModel::kPcXt, 0xFE, false, 0, 0, 0, 0},
    {MachineModel::kAt, 0xFC, true, 0xFC, 0x01, 0x00, kAtFeatures},
    {MachineModel::kPs2Model50, 0xFC, true, 0xFC, 0x04, 0x00,
     kAtFeatures | kFeatureExtendedDataArea | kFeatureMicroChannel},
    {MachineModel::kPs2Model80, 0xF8, true, 0xF8, 0x00, 0x00,
     kAtFeatures | kFeatureExtendedDataArea | kFeatureMicroChannel},
};

constexpr std::uint32_t kRomBase = 0xF0000;
constexpr std::uint8_t kTableBytesFollowing = kTableSize - 2;

}  // namespace

const BiosIdentity& IdentityOf(MachineModel model) {
  for (const auto& id : kIdentities)
    if (id.model == model) return id;
  // A model without a row is taken for an AT; this index depends on the order of kIdentities.
  return kIdentities[1];
}

void Bios::SetModel(MachineModel model) { identity_ = &IdentityOf(model); }

std::uint8_t Bios::ReadRom(std::uint16_t offset) const {
  if (offset == kModelByteOffset) return identity_->modelByte;
  if (identity_->hasConfigService && offset >= kConfigTableOffset &&
      offset < kConfigTableOffset + kTableSize) {
    switch (offset - kConfigTableOffset) {
      case kTableLength:
        return kTableBytesFollowing;
      // High byte of the little-endian length word.
      case kTableLength + 1:
        return 0;
      case kTableModel:
        return identity_->tableModel;
      case kTableSubmodel:
        return identity_->tableSubmodel;
      case kTableRevision:
        return identity_->tableRevision;
      case kTableFeature1:
        return identity_->feature1;
      default:
        return 0;  // feature bytes 2-5
    }
  }
  return 0xFF;
}

void Bios::Interrupt15(BiosRegisters& regs) const {
  if (regs.Ah() == kGetSystemConfiguration && identity_->hasConfigService) {
    regs.SetAh(0);
    regs.es = kRomSegment;
    regs.bx = kConfigTableOffset;
    regs.carry = false;
    return;
  }
  regs.SetAh(kUnsupportedFunction);
  regs.carry = true;
}

std::uint8_t BiosModelByte() { return ReadBiosRom(kRomSegment, kModelByteOffset); }

std::uint8_t ReadBiosRom(std::uint16_t segment, std::uint16_t offset) {
  // Different segments can reach the same byte: F000:FFFE and FFFF:000E both give FFFFEh.
  // FFFF:0010 gives 100000h, which does not wrap round to low memory but reads 0FFh.
  std::uint32_t physical = (static_cast<std::uint32_t>(segment) << 4) + offset;
  if (physical < kRomBase || physical > 0xFFFFF) return 0xFF;
  return CurrentMachine().bios.ReadRom(static_cast<std::uint16_t>(physical - kRomBase));
}

void CallInterrupt15(BiosRegisters& regs) { CurrentMachine().bios.Interrupt15(regs); }

std::uint32_t BiosTickCount() {
  Machine& m = CurrentMachine();
  m.BeforeRead();
  m.BusCycle();
  std::uint32_t ticks = TicksOfDay(CurrentClock().MicrosOfDay());
  m.AfterRead(PollWatch::kTickCount, ticks);
  // With IF clear nothing can be taken here: the present is read for the
  // caller's next defined point (restoring the flag, as a consistent read
  // does), which brings the machine up to it.
  if (m.cpu.interruptsEnabled)
    DeliverInterrupts();
  else if (m.cpu.handlersRunning == 0)
    m.ReadClock();
  return ticks;
}

}  // namespace platform::pc
