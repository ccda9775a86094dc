#pragma once
// The BIOS as the door's lower layers use it: the model byte at F000:FFFE, the
// system-configuration service of interrupt 15h (AH = C0h), and the tick count
// of the BIOS data area at 0040:006C.

#include <cstdint>

namespace platform::pc {

namespace bios {
inline constexpr std::uint16_t kRomSegment = 0xF000;
inline constexpr std::uint16_t kModelByteOffset = 0xFFFE;
// Where IBM's BIOSes keep the configuration table that INT 15h/C0h points to.
inline constexpr std::uint16_t kConfigTableOffset = 0xE6F5;
inline constexpr std::uint8_t kGetSystemConfiguration = 0xC0;
inline constexpr std::uint8_t kUnsupportedFunction = 0x86;  // AH on return, carry set

// Configuration table, as offsets from ES:BX.
inline constexpr int kTableLength = 0;  // word: bytes that follow (8)
inline constexpr int kTableModel = 2;
inline constexpr int kTableSubmodel = 3;
inline constexpr int kTableRevision = 4;
inline constexpr int kTableFeature1 = 5;
inline constexpr int kTableSize = 10;

// Feature byte 1.
inline constexpr std::uint8_t kFeatureMicroChannel = 0x02;
inline constexpr std::uint8_t kFeatureExtendedDataArea = 0x04;
inline constexpr std::uint8_t kFeatureKeyboardIntercept = 0x10;
inline constexpr std::uint8_t kFeatureRealTimeClock = 0x20;
inline constexpr std::uint8_t kFeatureSecondPic = 0x40;
}  // namespace bios

enum class MachineModel : std::uint8_t { kPcXt, kAt, kPs2Model50, kPs2Model80 };

// What the BIOS says about the machine, one row per model.
struct BiosIdentity {
  MachineModel model;
  std::uint8_t modelByte;     // at F000:FFFE
  bool hasConfigService;      // INT 15h/C0h answers (else carry and AH 86h)
  std::uint8_t tableModel;
  std::uint8_t tableSubmodel;
  std::uint8_t tableRevision;
  std::uint8_t feature1;
};
const BiosIdentity& IdentityOf(MachineModel model);

// The registers INT 15h/C0h reads and writes.
struct BiosRegisters {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t es = 0;
  bool carry = false;
  std::uint8_t Ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  void SetAh(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
};

class Bios {
 public:
  Bios() : Bios(MachineModel::kAt) {}
  explicit Bios(MachineModel model) { SetModel(model); }

  void SetModel(MachineModel model);
  const BiosIdentity& Identity() const { return *identity_; }

  // A byte of the ROM segment; what holds neither the model byte nor the
  // configuration table reads 0FFh.
  std::uint8_t ReadRom(std::uint16_t offset) const;
  void Interrupt15(BiosRegisters& regs) const;

 private:
  const BiosIdentity* identity_ = nullptr;
};

// On the current machine.
std::uint8_t BiosModelByte();
// A byte at `segment`:`offset` in the BIOS ROM (physical F0000h-FFFFFh);
// anything else reads 0FFh.
std::uint8_t ReadBiosRom(std::uint16_t segment, std::uint16_t offset);
void CallInterrupt15(BiosRegisters& regs);

// The tick count at 0040:006C: ticks since midnight of the clock's local time,
// 0 to 1,573,039, read as one consistent value. Reading it is a defined point.
std::uint32_t BiosTickCount();

}  // namespace platform::pc
