/*
 * Checks the serial layer's shared state as it stands before a driver is installed. The fixture
 * initialises that state for each test, which then works on the driver table, the last-error word
 * or the port table directly. Stub calls and error reports both leave their result in the one
 * error word, so a test reads it right after the call it is about. Hooks are plain functions and
 * record what they were given in a global log.
 */
#include "serial/serial_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fresh_modules.h"

namespace serial {
namespace {

class SerialBaseTest : public testsupport::FreshModules {
 protected:
  // SerialBaseInit comes last, so each test starts from what it leaves behind: stubs in the driver
  // table and no ports in the port table.
  void SetUp() override {
    FreshModules::SetUp();
    SerialBaseInit();
  }
};

struct SlotCall {
  std::string name;
  std::function<int()> call;  // the slot's result widened, 0 for none
};

TEST_F(SerialBaseTest, EverySlotButReportErrorAnswersNoDriverUntilTheDriverIsInstalled) {
  PortDriver& d = Driver();
  ComPort port;
  ComPort* p = &port;
  ComPort* const before = p;
  // The start values are neither zero nor false, so a stub that cleared one of the outputs checked
  // at the end would show.
  std::int32_t baud = 7;
  std::uint8_t b1 = 7, b2 = 7, b3 = 7;
  bool f1 = true, f2 = true;
  std::uint16_t w1 = 7, w2 = 7, w3 = 7, w4 = 7;
  UartSaveArea area;
  const std::vector<SlotCall> calls = {
      {"OpenPortConfigured", [&] { d.OpenPortConfigured(p, 0, 2400, 0, 8, 1, 100, 100, 0x77); return 0; }},
      {"OpenPort", [&] { d.OpenPort(p, 0, 100, 100); return 0; }},
      {"ClosePort", [&] { d.ClosePort(p); return 0; }},
      {"SetLineFormat", [&] { d.SetLineFormat(p, 2400, 0, 8, 1); return 0; }},
      {"GetLineFormat", [&] { d.GetLineFormat(p, baud, b1, b2, b3, true); return 0; }},
      {"SetModemControl", [&] { d.SetModemControl(p, true, true); return 0; }},
      {"GetModemControl", [&] { d.GetModemControl(p, f1, f2); return 0; }},
      {"GetChar", [&] { d.GetChar(p, b1); return 0; }},
      {"PeekChar", [&] { d.PeekChar(p, b1, 1); return 0; }},
      {"PutChar", [&] { d.PutChar(p, 'A'); return 0; }},
      {"StartTransmit", [&] { d.StartTransmit(p); return 0; }},
      {"CharReady", [&] { return int{d.CharReady(p)}; }},
      {"TransmitReady", [&] { return int{d.TransmitReady(p)}; }},
      {"SendBreak", [&] { d.SendBreak(p); return 0; }},
      {"EnablePortInterrupts", [&] { d.EnablePortInterrupts(p, true); return 0; }},
      {"DisablePortInterrupts", [&] { d.DisablePortInterrupts(p, true); return 0; }},
      {"SaveUartState", [&] { d.SaveUartState(p, area); return 0; }},
      {"RestoreUartState", [&] { d.RestoreUartState(p, area); return 0; }},
      {"ReadLineStatus", [&] { return int{d.ReadLineStatus(p)}; }},
      {"GetModemStatus", [&] { return int{d.GetModemStatus(p)}; }},
      {"SetHardwareFlow", [&] { d.SetHardwareFlow(p, true, 100, 50, 2); return 0; }},
      {"GetHardwareFlowState", [&] { return int{d.GetHardwareFlowState(p)}; }},
      {"SetSoftwareFlow", [&] { d.SetSoftwareFlow(p, true, 100, 50, 1); return 0; }},
      {"GetSoftwareFlowState", [&] { return int{d.GetSoftwareFlowState(p)}; }},
      {"SetFlowChars", [&] { d.SetFlowChars(p, 1, 2, true); return 0; }},
      {"GetBufferCounts", [&] { d.GetBufferCounts(p, w1, w2, w3, w4); return 0; }},
      {"FlushBuffers", [&] { d.FlushBuffers(p, true, true); return 0; }},
      {"SetPortDefaults", [&] { d.SetPortDefaults(0, 0x3F8, 4, 0x0C); return 0; }},
  };
  // One less than the slot count because ReportError has no row. A slot added to the table without
  // a row here stops the test.
  ASSERT_EQ(calls.size(), kPortDriverSlots - 1);
  for (const SlotCall& c : calls) {
    // Every stub sets the same code, so without this reset the previous row's kComNoDriver would
    // pass for this one's.
    LastComError() = kComOk;
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(LastComError(), kComNoDriver) << c.name;
  }
  // This slot holds null instead of a stub, so it can't be called through the table yet.
  EXPECT_EQ(d.ReportError, nullptr);
  // The stubs leave every argument as the caller had it.
  EXPECT_EQ(p, before);
  EXPECT_EQ(baud, 7);
  EXPECT_EQ(b1, 7);
  EXPECT_TRUE(f1);
  EXPECT_EQ(w1, 7);
}

struct HookLog {
  int calls = 0;
  void* data = nullptr;
  std::uint16_t code = 0;
};
HookLog hookLog;

void RecordingHook(void* data, std::uint16_t& code) {
  ++hookLog.calls;
  hookLog.data = data;
  // Saved before the overwrite below, or the log would show 1 instead of the reported code.
  hookLog.code = code;
  code = 1;  // must not reach LastComError
}

// The free ReportError works here although the table's slot of that name is still null.
TEST_F(SerialBaseTest, ReportErrorSetsTheWordAndCallsOnlyAnInstalledHook) {
  ComPort port;
  port.ErrorHook = &NoErrorHook;
  ReportError(&port, Reported(kComRingOverflow));
  EXPECT_EQ(LastComError(), 12921);

  hookLog = {};
  int marker = 0;
  port.ErrorHook = &RecordingHook;
  port.ErrorHookData = &marker;
  ReportError(&port, Reported(kComBadBaud));
  EXPECT_EQ(LastComError(), 18903);
  EXPECT_EQ(hookLog.calls, 1);
  EXPECT_EQ(hookLog.data, &marker);
  EXPECT_EQ(hookLog.code, 18903);
}

// The upper limit lies above 32767: compared as signed 16-bit numbers, 65521 would be -15 and the
// first check would fail.
TEST_F(SerialBaseTest, InRangeIncludesBothEnds) {
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
}

TEST_F(SerialBaseTest, InitEmptiesThePortTable) {
  ComPort port;
  // The entry points at a local, and the second initialisation drops it before the port goes out
  // of scope.
  SerialBase().PortTable[3] = &port;
  SerialBaseInit();
  for (ComPort* entry : SerialBase().PortTable) EXPECT_EQ(entry, nullptr);
}

}  // namespace
}  // namespace serial
