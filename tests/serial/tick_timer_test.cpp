#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/dos/process.h"
#include "platform/host/host_wait.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "serial/uart_driver.h"
#include "support/serial_rig.h"

namespace serial {
namespace {

using serial_test::AtTick;

class TickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::pc::SetClock(&clock_);
    TickTimerInit();
  }
  void TearDown() override { platform::pc::SetClock(previous_); }
  void SetTick(std::int64_t tick) {
    platform::pc::LocalTime t = AtTick(tick);
    clock_.Set(t);
    ASSERT_EQ(ReadBiosTickCount(), tick);
  }

  platform::pc::ManualClock clock_{AtTick(0)};
  platform::pc::Clock* previous_ = nullptr;
};

TEST_F(TickTimerTest, ZeroTicksExpireOnTheNextTick) {
  SetTick(5000);
  TickTimer t;
  StartTimer(t, 0);
  EXPECT_FALSE(TimerExpired(t));
  SetTick(5001);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TickTimerTest, TimeoutRunsAcrossMidnight) {
  SetTick(1'573'000);
  TickTimer t;
  StartTimer(t, 100);
  EXPECT_EQ(t.EndTick, 1'573'100);
  struct Case {
    std::int64_t now;
    bool expired;
  };
  for (const Case& c : {Case{1'573'039, false}, Case{0, false}, Case{50, false},
                        Case{60, false}, Case{61, true}}) {
    SetTick(c.now);
    EXPECT_EQ(TimerExpired(t), c.expired) << "at tick " << c.now;
  }
}

TEST_F(TickTimerTest, RequestsAreCutToOneDayAndNegativeOnesExpireAtOnce) {
  SetTick(1000);
  TickTimer day;
  StartTimer(day, 2'000'000);
  EXPECT_EQ(day.EndTick - day.StartTick, TicksPerDay);
  TickTimer negative;
  StartTimer(negative, -5);
  EXPECT_EQ(negative.EndTick, 995);
  EXPECT_TRUE(TimerExpired(negative));
}

TEST_F(TickTimerTest, ClearOptionsNeverClearsTheSecondControllerFlag) {
  ComPort port;
  port.Options = 0x1077;
  ClearOptions(&port, 0xFFFF);
  EXPECT_EQ(port.Options, 0x1000);
  port.Options = 0x0077;
  ClearOptions(&port, 0x0030);
  EXPECT_EQ(port.Options, 0x0047);
}

}  // namespace
}  // namespace serial

namespace serial {
namespace {

using serial_test::RigUart;
using serial_test::SerialRig;

class PortWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    SetLineFormat(port, 9600, 0, 8, 1);
  }
  void Send(std::string_view bytes) {
    for (char c : bytes) PutChar(port, static_cast<std::uint8_t>(c));
  }

  SerialRig rig;
  RigUart& com1 = rig.AddUart(0x3F8, 4);
  ComPort* port = nullptr;
};

int errorHookCalls = 0;
void CountingHook(void*, std::uint16_t&) { ++errorHookCalls; }

TEST_F(PortWaitTest, DrainingAnEmptyRingReturnsAtOnce) {
  errorHookCalls = 0;
  port->ErrorHook = &CountingHook;
  const std::int32_t before = ReadBiosTickCount();
  DrainOutput(port, 100);
  EXPECT_EQ(LastComError(), 0);
  EXPECT_EQ(ReadBiosTickCount(), before);
  EXPECT_EQ(errorHookCalls, 0);
}

TEST_F(PortWaitTest, DrainingWaitsForTheLastQueuedByte) {
  Send("goodbye");
  DrainOutput(port, 100);
  EXPECT_EQ(LastComError(), 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_GE(com1.line.Sent().size(), 5u);  // the last ones may still be in the UART
}

TEST_F(PortWaitTest, DrainingATransmitterHeldByCtsTimesOutAndKeepsTheBytes) {
  errorHookCalls = 0;
  port->ErrorHook = &CountingHook;
  rig.machine.busCycleMicros = 20;  // the wait polls for 5.5 s: fewer, slower polls
  SetHardwareFlow(port, true, 100, 50, 0x08);
  com1.line.Inputs().cts = false;
  rig.Run(100);
  Send("held");
  const std::int32_t start = ReadBiosTickCount();
  DrainOutput(port, 100);
  EXPECT_EQ(LastComError(), 12923);
  EXPECT_EQ(errorHookCalls, 1);
  EXPECT_EQ(ReadBiosTickCount() - start, 101);
  EXPECT_EQ(port->OutCount, 4);
  EXPECT_EQ(com1.line.Sent(), "");
  com1.line.Inputs().cts = true;
  rig.RunUntil([&] { return com1.line.Sent() == "held"; });
  EXPECT_EQ(com1.line.Sent(), "held");
}

bool abortNow = false;
bool AbortWhenAsked() { return abortNow; }

TEST_F(PortWaitTest, AnAbortHookEndsTheWait) {
  SetHardwareFlow(port, true, 100, 50, 0x08);
  com1.line.Inputs().cts = false;
  rig.Run(100);
  Send("x");
  abortNow = true;
  port->AbortHook = &AbortWhenAsked;
  DrainOutput(port, 100);
  abortNow = false;
  EXPECT_EQ(LastComError(), 12926);
}

TEST_F(PortWaitTest, ConveniencesGoThroughTheTable) {
  SetModemControl(port, true, true);
  SetDTR(port, false);
  EXPECT_EQ(rig.machine.bus.In(0x3FC), 0x0A);  // RTS and OUT2 stay
  EXPECT_FALSE(com1.line.Dtr());
  EXPECT_TRUE(com1.line.Rts());
  SetRTS(port, false);
  SetDTR(port, true);
  EXPECT_EQ(rig.machine.bus.In(0x3FC), 0x09);
  EXPECT_EQ(LastComError(), 0);

  EXPECT_EQ(OutputFree(port), 100);
  SetHardwareFlow(port, true, 100, 50, 0x08);
  com1.line.Inputs().cts = false;
  rig.Run(100);
  Send("abc");
  EXPECT_EQ(OutputFree(port), 97);
}

TEST_F(PortWaitTest, CarrierFollowsDcdAndTheKeepMaskClearsChangeBits) {
  EXPECT_TRUE(CarrierDetected(port));
  com1.line.Inputs().dcd = false;
  rig.Run(100);
  EXPECT_FALSE(CarrierDetected(port));
  EXPECT_EQ(ReadModemStatus(port, 0xF0) & 0x08, 0x08);  // the change, reported once
  EXPECT_EQ(ReadModemStatus(port, 0xFF) & 0x0F, 0);
  platform::pc::DisableInterrupts();
  ReadModemStatus(port, 0xFF);
  EXPECT_FALSE(platform::pc::InterruptsEnabled());  // the caller's flag is given back
  platform::pc::EnableInterrupts();
}

// The drain polls the tick count without pause. On the virtual PC the host's
// wait notices the poll and sleeps for a group of characters at a time: the
// bytes leave at the busy loop's pace and the drain ends at most a group
// later, for a few wakeups instead of one poll per microsecond.
struct DrainRun {
  std::string sent;
  std::int64_t micros = 0;
  int waits = 0;
  std::uint16_t error = 0;
};

int idleWaits = 0;
void CountingWait(std::optional<std::int64_t> until) {
  ++idleWaits;
  platform::host::WaitWhilePolling(until);
}

DrainRun DrainFullRingAt2400(platform::pc::IdleHook hook, const std::string& text) {
  SerialRig rig;
  RigUart& com1 = rig.AddUart(0x3F8, 4);
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  SetLineFormat(port, 2400, 0, 8, 1);
  platform::pc::SetIdleHook(hook);
  idleWaits = 0;
  const std::int64_t start = rig.clock.MonotonicMicros();
  // The UART takes the first two at once, into its shift and holding registers.
  for (char c : text) PutChar(port, static_cast<std::uint8_t>(c));
  EXPECT_EQ(OutputFree(port), 0);
  DrainOutput(port, 100);
  DrainRun run{com1.line.Sent(), rig.clock.MonotonicMicros() - start, idleWaits, LastComError()};
  ClosePort(port);
  return run;
}

TEST(PortDrainTest, AFullRingDrainsAtTheLinesPaceWithAFewWaits) {
  std::string text;
  for (int i = 0; i < 102; ++i) text += static_cast<char>('A' + i % 26);
  const DrainRun busy = DrainFullRingAt2400(nullptr, text);
  const DrainRun waited = DrainFullRingAt2400(&CountingWait, text);
  EXPECT_EQ(waited.error, 0);
  EXPECT_GE(waited.micros, busy.micros);
  EXPECT_LE(waited.micros, busy.micros + platform::host::kLineGroupMicros);
  // Each character's moment on the line is the busy loop's: the waited run
  // has sent the same, and those of the group it ended later.
  EXPECT_EQ(waited.sent.compare(0, busy.sent.size(), busy.sent), 0);
  EXPECT_LE(waited.sent.size() - busy.sent.size(),
            static_cast<std::size_t>(platform::host::kLineGroupMicros / 4166 + 1));
  EXPECT_EQ(text.compare(0, waited.sent.size(), waited.sent), 0);
  EXPECT_GE(busy.sent.size(), text.size() - 2);  // the last ones may still be in the UART
  EXPECT_GT(busy.micros, 99 * 4166);  // 4,167 us a character
  // About one wait a group of characters, and one more at each tick.
  EXPECT_LE(waited.waits, waited.micros / platform::host::kLineGroupMicros + waited.micros / 54'925 + 2);
}


// A stop that lands in the drain's poll ends the visit from there: what the
// stop handler then reads (the tick count, for the time left) is its own
// work, not one more look of the poll it came in, and costs no line group.
void StopOnThirdWait(std::optional<std::int64_t> until) {
  if (++idleWaits == 3) std::raise(SIGTERM);
  platform::host::WaitWhilePolling(until);
}

TEST(PortDrainTest, AStopInTheDrainReachesItsHandlerWithoutAnotherGroupsSleep) {
  platform::dos::ProcessReset();
  char prog[] = "daytally";
  char* argv[] = {prog, nullptr};
  platform::dos::ProcessInit(1, argv);
  SerialRig rig;
  rig.AddUart(0x3F8, 4);
  ComPort* port = nullptr;
  OpenPort(port, 0, 100, 100);
  SetLineFormat(port, 2400, 0, 8, 1);
  platform::pc::SetIdleHook(&StopOnThirdWait);
  idleWaits = 0;
  std::int64_t atStop = 0, afterRead = 0;
  {
    platform::dos::ScopedStopHandler stop([&](int) {
      atStop = rig.clock.MonotonicMicros();
      for (int i = 0; i < 3; ++i) ReadBiosTickCount();
      afterRead = rig.clock.MonotonicMicros();
      platform::dos::Halt(0);
    });
    for (int i = 0; i < 100; ++i) PutChar(port, 'x');
    EXPECT_THROW(DrainOutput(port, 100), platform::dos::ProcessExit);
  }
  EXPECT_EQ(idleWaits, 3);
  EXPECT_GT(atStop, 0);
  EXPECT_LT(afterRead - atStop, platform::host::kLineGroupMicros / 10);
  platform::dos::ProcessReset();  // the exit chain has closed the port
}

}  // namespace
}  // namespace serial
