#include "serial/serial_base.h"

#include <type_traits>

#include "platform/pc/bios.h"
#include "platform/dos/memory.h"
#include "platform/dos/process.h"

namespace serial {
namespace {

// The entry every slot but ReportError holds until a driver is installed: it
// takes its slot's arguments, leaves them alone and reports that no driver is there.
template <typename Fn>
struct NoDriverStub;

template <typename R, typename... Args>
struct NoDriverStub<R (*)(Args...)> {
  static R Entry(Args...) {
    LastComError() = kComNoDriver;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

template <typename... Slots>
void FillWithStubs(Slots&... slots) {
  ((slots = &NoDriverStub<Slots>::Entry), ...);
}

// IBM model bytes: above FCh a PC, XT or PCjr; FCh an AT, or a PS/2 50 or 60
// by its submodel; below, other PS/2s.
constexpr std::uint8_t kModelAt = 0xFC;
constexpr std::uint8_t kSubmodelNotPs2 = 0x80;
constexpr std::uint8_t kLastAtSubmodel = 3;

}  // namespace

SerialBaseState& SerialBase() {
  static SerialBaseState state;
  return state;
}

void NoErrorHook(void*, std::uint16_t&) {}
bool NeverAbort() { return false; }

void SerialBaseInit() {
  SerialBaseState& s = SerialBase();
  PortDriver& d = s.Driver;
  d = PortDriver{};
  FillWithStubs(d.OpenPortConfigured, d.OpenPort, d.ClosePort, d.SetLineFormat, d.GetLineFormat,
                d.SetModemControl, d.GetModemControl, d.GetChar, d.PeekChar, d.PutChar,
                d.StartTransmit, d.CharReady, d.TransmitReady, d.SendBreak,
                d.EnablePortInterrupts, d.DisablePortInterrupts, d.SaveUartState,
                d.RestoreUartState, d.ReadLineStatus, d.GetModemStatus, d.SetHardwareFlow,
                d.GetHardwareFlowState, d.SetSoftwareFlow, d.GetSoftwareFlowState,
                d.SetFlowChars, d.GetBufferCounts, d.FlushBuffers, d.SetPortDefaults);
  s.PortTable.fill(nullptr);
  platform::dos::AddExitHandler(SerialBaseExit);
}

void SerialBaseExit() {
  auto& table = SerialBase().PortTable;
  for (std::size_t i = 1; i <= kPortTableEntries; ++i)
    if (table[i] != nullptr) table[i]->CloseHook(table[i]);
}

void ReportError(ComPort* port, std::uint16_t code) {
  LastComError() = code;
  if (port->ErrorHook != &NoErrorHook) {
    std::uint16_t copy = code;  // what the hook writes here is not read back
    port->ErrorHook(port->ErrorHookData, copy);
  }
}

bool AllocBlock(void*& block, std::uint16_t size) {
  block = platform::dos::HeapAllocate(size);
  return block != nullptr;
}

void FreeBlock(void*& block, std::uint16_t size) {
  if (block == nullptr) return;
  platform::dos::HeapRelease(block, size);
  block = nullptr;
}

bool IsPs2Machine() {
  if (platform::pc::ReadBiosRom(platform::pc::bios::kRomSegment, platform::pc::bios::kModelByteOffset) >
      kModelAt)
    return false;
  platform::pc::BiosRegisters regs;
  regs.SetAh(platform::pc::bios::kGetSystemConfiguration);
  platform::pc::CallInterrupt15(regs);
  if (regs.carry || (regs.es == 0 && regs.bx == 0)) return false;
  auto tableByte = [&](int offset) {
    return platform::pc::ReadBiosRom(regs.es, static_cast<std::uint16_t>(regs.bx + offset));
  };
  const std::uint8_t model = tableByte(platform::pc::bios::kTableModel);
  const std::uint8_t submodel = tableByte(platform::pc::bios::kTableSubmodel);
  if (submodel & kSubmodelNotPs2) return false;
  return model < kModelAt || (model == kModelAt && submodel > kLastAtSubmodel);
}

}  // namespace serial
