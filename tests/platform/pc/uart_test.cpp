#include "platform/pc/uart.h"

#include <gtest/gtest.h>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/host/host_wait.h"
#include "platform/pc/machine.h"
#include "platform/dos/process.h"

namespace {

using namespace platform::pc;
using namespace platform::host;
using namespace platform::dos;
using namespace platform::pc::uart;

constexpr std::uint16_t kBase = 0x3F8;
constexpr int kIrq = 4;
constexpr std::int64_t k9600 = 1042;  // 10 bits at 9600 bit/s, rounded up
// The first whole microsecond by which `n` characters at 9600 bit/s have gone:
// each takes 1041 2/3 us exactly.
constexpr std::int64_t At9600(std::int64_t n) { return (n * 3125 + 2) / 3; }

// A machine with one UART at COM1 on a stopped clock. IRQ 4 stays masked at
// the controller, so no handler runs; the tests read the UART directly.
class UartTest : public ::testing::Test {
 protected:
  explicit UartTest(UartType type = UartType::k16550A) : uart(machine.AddUart(kBase, kIrq, line, type)) {
    ProcessReset();
    previousClock = SetClock(&clock);
    previousMachine = SetMachine(&machine);
    SetFormat(12, 0x03);  // 9600 8N1
  }
  ~UartTest() override {
    SetMachine(previousMachine);
    SetClock(previousClock);
  }

  std::uint8_t In(std::uint16_t reg) { return PortIn(kBase + reg); }
  void Out(std::uint16_t reg, std::uint8_t v) { PortOut(kBase + reg, v); }
  void SetFormat(std::uint16_t divisor, std::uint8_t lcr) {
    Out(kLcr, kLcrDlab);
    Out(kDll, static_cast<std::uint8_t>(divisor));
    Out(kDlm, static_cast<std::uint8_t>(divisor >> 8));
    Out(kLcr, lcr);
  }
  void Pass(std::int64_t micros) {
    clock.Advance(micros);
    DeliverInterrupts();
  }
  void PassTo(std::int64_t micros) { Pass(micros - clock.MonotonicMicros()); }
  bool IrqAtController() { return (machine.pics.master.Irr() & (1 << kIrq)) != 0; }

  ManualClock clock{{2024, 1, 1, 12, 0, 0, 0}};
  MemoryLine line;
  Machine machine;
  Uart& uart;
  Clock* previousClock = nullptr;
  Machine* previousMachine = nullptr;
};

// The line hears of a new format once DLAB is cleared, not at each latch byte.
TEST_F(UartTest, TellsTheLineTheFormatItIsProgrammedFor) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    LineParams params;
  };
  const Case cases[] = {
      {12, 0x03, {9600, 8, Parity::kNone, 2}},
      {1, 0x1F, {115200, 8, Parity::kEven, 4}},
      {48, 0x0A, {2400, 7, Parity::kOdd, 2}},
      {384, 0x2C, {300, 5, Parity::kMark, 3}},
      {3, 0x3B, {38400, 8, Parity::kSpace, 2}},
  };
  for (const auto& c : cases) {
    LineParams before = line.Params();
    Out(kLcr, kLcrDlab);
    Out(kDll, static_cast<std::uint8_t>(c.divisor));
    Out(kDlm, static_cast<std::uint8_t>(c.divisor >> 8));
    EXPECT_EQ(line.Params(), before);
    Out(kLcr, c.lcr);
    EXPECT_EQ(line.Params(), c.params) << "divisor " << c.divisor << " LCR " << int(c.lcr);
  }
}

TEST_F(UartTest, CharacterTimeFollowsDivisorAndLineControl) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::int64_t micros;
  };
  const Case cases[] = {
      {1, 0x03, 87},         // 115200 8N1: 86.8 us
      {12, 0x03, k9600},     // 9600 8N1
      {1047, 0x03, 90886},   // 110 bit/s
      {12, 0x1A, k9600},     // 7E1 is ten bits as well
      {12, 0x07, 1146},      // 8N2: eleven bits
      {12, 0x04, 782},       // 5 data bits and 1.5 stop bits
      {0, 0x03, 5688889},    // divisor 0 counts as 65536
  };
  for (const Case& c : cases) {
    SetFormat(c.divisor, c.lcr);
    EXPECT_EQ(uart.CharacterMicros(), c.micros) << c.divisor << " " << int(c.lcr);
  }
}

TEST_F(UartTest, MasterResetValues) {
  uart.Reset();
  EXPECT_EQ(In(kIer), 0x00);
  EXPECT_EQ(In(kIir), 0x01);
  EXPECT_EQ(In(kLcr), 0x00);
  EXPECT_EQ(In(kMcr), 0x00);
  EXPECT_EQ(In(kLsr), kLsrThre | kLsrTemt);
  EXPECT_EQ(In(kMsr), kMsrCts | kMsrDsr | kMsrDcd);  // levels of the pins, no deltas
  EXPECT_FALSE(line.Dtr());
  EXPECT_FALSE(line.Rts());
}

TEST_F(UartTest, DivisorLatchSitsBehindDlab) {
  SetFormat(0x0417, 0x03);
  Out(kIer, 0x05);
  EXPECT_EQ(In(kIer), 0x05);
  Out(kLcr, 0x83);
  EXPECT_EQ(In(kDll), 0x17);
  EXPECT_EQ(In(kDlm), 0x04);
  Out(kLcr, 0x03);
  EXPECT_EQ(uart.Divisor(), 0x0417);
}

TEST_F(UartTest, TransmitsAtLineSpeed) {
  Out(kThr, 'A');
  // The holding register passes its byte to the shift register at once.
  EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre);
  Out(kThr, 'B');
  EXPECT_EQ(In(kLsr) & kLsrThre, 0);
  Pass(k9600 - 1);
  EXPECT_EQ(line.Sent(), "");
  Pass(1);
  EXPECT_EQ(line.Sent(), "A");
  EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre);
  Pass(k9600);
  EXPECT_EQ(line.Sent(), "AB");
  EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
}

// A character after a pause ends when it ends; one handed over on the heels
// of the last may be caught up with later (a wait need not end for it), and
// one handed over late starts where the last ended.
TEST_F(UartTest, OnlyACharacterAfterAPauseIsAVisibleEvent) {
  const std::int64_t start = clock.MonotonicMicros();
  Out(kThr, 'A');
  EXPECT_EQ(uart.NextVisibleEventMicros(), start + At9600(1));
  Pass(k9600);
  Out(kThr, 'B');
  EXPECT_EQ(uart.NextEventMicros(), start + At9600(2));
  EXPECT_EQ(uart.NextVisibleEventMicros(), std::nullopt);
  Pass(3 * k9600);  // late: B has ended meanwhile, and C starts as it ended
  Out(kThr, 'C');
  EXPECT_EQ(uart.NextEventMicros(), start + At9600(3));
  EXPECT_EQ(uart.NextVisibleEventMicros(), std::nullopt);
  Pass(kCatchUpMicros + k9600);  // a pause
  EXPECT_EQ(line.Sent(), "ABC");
  Out(kThr, 'D');
  EXPECT_EQ(uart.NextVisibleEventMicros(), clock.MonotonicMicros() + k9600);
  // In loop mode every character is received.
  Out(kMcr, kMcrLoop);
  Pass(k9600);
  Out(kThr, 'E');
  EXPECT_EQ(uart.NextVisibleEventMicros(), uart.NextEventMicros());
}

// What the host spends running the program between seeing the transmitter
// run dry and handing over the next character is not the line's: the
// character follows the last at once. Only a program that waited in the host
// since leaves a gap, as a late program does on a real line.
TEST_F(UartTest, OnlyAProgramThatWaitedLeavesAGapOnTheLine) {
  const std::int64_t start = clock.MonotonicMicros();
  Out(kThr, 'A');
  PassTo(start + At9600(1));
  ASSERT_EQ(In(kLsr) & kLsrTemt, kLsrTemt);
  clock.Advance(300);  // the host runs the program, which does not wait
  Out(kThr, 'B');
  EXPECT_EQ(uart.NextEventMicros(), start + At9600(2));
  PassTo(start + At9600(2));
  ASSERT_EQ(In(kLsr) & kLsrTemt, kLsrTemt);
  IdleWait(300);  // the program waits: the clock moves on by the wait
  Out(kThr, 'C');
  EXPECT_EQ(uart.NextEventMicros(), start + At9600(2) + 300 + k9600);
  Pass(k9600);
  EXPECT_EQ(line.Sent(), "ABC");
}

// The line keeps its exact speed however many characters go: 38400 bit/s
// is 260 5/12 us a character, and each is handed over as the last one ends.
TEST_F(UartTest, ALongStreamKeepsTheExactSpeed) {
  SetFormat(3, 0x03);
  const std::int64_t start = clock.MonotonicMicros();
  for (int i = 0; i < 3000; ++i) {
    Out(kThr, 'x');
    PassTo(*uart.NextEventMicros());
  }
  EXPECT_EQ(line.Sent().size(), 3000u);
  EXPECT_EQ(clock.MonotonicMicros() - start, 781'250);
}

TEST_F(UartTest, TransmitFifoHoldsSixteen) {
  Out(kFcr, 0x07);
  for (int i = 0; i < 18; ++i) Out(kThr, static_cast<std::uint8_t>('a' + i));
  Pass(20 * k9600);
  // One in the shift register and sixteen queued; the last two writes were lost.
  EXPECT_EQ(line.Sent(), "abcdefghijklmnopq");
}

TEST_F(UartTest, ReceivesAtLineSpeedAndLetsTheLineWait) {
  Out(kFcr, 0x00);
  line.Feed("xyz");
  In(kLsr);  // the receiver takes the first character off the line now
  Pass(k9600 - 1);
  EXPECT_EQ(In(kLsr) & kLsrDr, 0);
  Pass(1);
  EXPECT_EQ(In(kLsr) & kLsrDr, kLsrDr);
  // Unread for a long time: the next character waits, complete, in the shift
  // register and the third stays on the line; nothing overruns.
  Pass(100 * k9600);
  EXPECT_EQ(line.Waiting(), 1u);
  EXPECT_EQ(In(kLsr) & kLsrOe, 0);
  EXPECT_EQ(In(kRbr), 'x');
  EXPECT_EQ(In(kLsr) & kLsrDr, kLsrDr);
  EXPECT_EQ(In(kRbr), 'y');
  Pass(k9600);
  EXPECT_EQ(In(kRbr), 'z');
  EXPECT_EQ(In(kLsr) & kLsrDr, 0);
}

// A character that waited on the line behind one held for room follows it
// only while the machine took that one at most the catch-up window late:
// after a longer pause the next starts when it is taken off the line, and
// its end is news that ends an idle wait.
TEST_F(UartTest, ACharacterTakenAfterALongPauseStartsThen) {
  struct Case {
    const char* what;
    std::int64_t unread;  // how long the first waits in the holding register
    bool follows;
  };
  const Case cases[] = {
      {"taken within the window", kCatchUpMicros - k9600, true},
      {"taken later", kCatchUpMicros + 10 * k9600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Out(kFcr, 0x00);
    line.Feed("xyz");
    In(kLsr);
    const std::int64_t start = clock.MonotonicMicros();
    PassTo(start + k9600);
    ASSERT_EQ(In(kLsr) & kLsrDr, kLsrDr);
    Pass(c.unread);  // y is held in the shift register meanwhile
    ASSERT_EQ(In(kRbr), 'x');
    // y moves up and z comes off the line.
    ASSERT_EQ(line.Waiting(), 0u);
    const std::int64_t taken = clock.MonotonicMicros();
    if (c.follows) {
      EXPECT_EQ(uart.NextEventMicros(), start + At9600(3));
      EXPECT_EQ(uart.NextVisibleEventMicros(), std::nullopt);
    } else {
      EXPECT_EQ(uart.NextVisibleEventMicros(), taken + k9600);
      IdleWait(1'000'000);
      EXPECT_EQ(clock.MonotonicMicros() - taken, k9600);
    }
    EXPECT_EQ(In(kRbr), 'y');
    Pass(k9600);
    EXPECT_EQ(In(kRbr), 'z');
    EXPECT_EQ(In(kLsr) & kLsrDr, 0);
  }
}

TEST_F(UartTest, ShortWordsMaskTheData) {
  SetFormat(12, 0x02);  // 7N1
  line.Feed("\xC1");
  In(kLsr);
  Pass(1000);
  EXPECT_EQ(In(kRbr), 0x41);
  Out(kThr, 0xC2);
  Pass(1000);
  EXPECT_EQ(line.Sent(), "\x42");
}

TEST_F(UartTest, IirReportsInPriorityOrder) {
  Out(kIer, kIerMask);  // THRE is raised at once: the holding register is empty
  line.Feed(LineChar{'p', kLsrPe});
  line.Inputs().cts = false;
  In(kLsr);
  Pass(k9600);
  EXPECT_EQ(In(kIir), 0x06);  // line status
  EXPECT_EQ(In(kLsr) & (kLsrPe | kLsrDr), kLsrPe | kLsrDr);
  EXPECT_EQ(In(kIir), 0x04);  // received data
  EXPECT_EQ(In(kRbr), 'p');
  EXPECT_EQ(In(kIir), 0x02);  // transmitter empty: reading IIR acknowledges it
  EXPECT_EQ(In(kIir), 0x00);  // modem status
  EXPECT_EQ(In(kMsr) & kMsrDcts, kMsrDcts);
  EXPECT_EQ(In(kIir), 0x01);
}

TEST_F(UartTest, EnablingTheTransmitInterruptRaisesItWhileEmpty) {
  Out(kIer, kIerThri);
  EXPECT_EQ(In(kIir), 0x02);
  EXPECT_EQ(In(kIir), 0x01);
  Out(kIer, kIerThri);  // already enabled: no new edge
  EXPECT_EQ(In(kIir), 0x01);
  Out(kIer, 0);
  Out(kIer, kIerThri);
  EXPECT_EQ(In(kIir), 0x02);
  // Writing THR acknowledges it; it comes back when the holding register empties.
  Out(kLcr, 0x03);
  Out(kThr, 'a');
  Out(kThr, 'b');
  EXPECT_EQ(In(kIir), 0x01);
  Pass(k9600);
  EXPECT_EQ(In(kIir), 0x02);
}

TEST_F(UartTest, LsrReadClearsErrorsOnce) {
  Out(kFcr, 0x00);
  line.Feed(LineChar{0, kLsrFe | kLsrBi});
  In(kLsr);
  Pass(k9600);
  EXPECT_EQ(In(kLsr) & (kLsrErrorMask | kLsrDr), kLsrFe | kLsrBi | kLsrDr);
  EXPECT_EQ(In(kLsr) & kLsrErrorMask, 0);
  EXPECT_EQ(In(kRbr), 0);
}

TEST_F(UartTest, FifoErrorsShowWhenTheirCharacterReachesTheTop) {
  Out(kFcr, 0x07);
  line.Feed("a");
  line.Feed(LineChar{'b', kLsrPe});
  In(kLsr);
  Pass(2 * k9600);
  EXPECT_EQ(In(kLsr) & (kLsrPe | kLsrFifoError), kLsrFifoError);
  EXPECT_EQ(In(kRbr), 'a');
  EXPECT_EQ(In(kLsr) & (kLsrPe | kLsrFifoError), kLsrPe | kLsrFifoError);
  EXPECT_EQ(In(kRbr), 'b');
  // Bit 7 clears on the first LSR read that finds no erroneous character queued.
  EXPECT_EQ(In(kLsr) & (kLsrPe | kLsrFifoError), kLsrFifoError);
  EXPECT_EQ(In(kLsr) & (kLsrPe | kLsrFifoError), 0);
}

TEST_F(UartTest, ModemStatusDeltasClearOnRead) {
  EXPECT_EQ(In(kMsr), kMsrCts | kMsrDsr | kMsrDcd);
  line.Inputs().dcd = false;
  line.Inputs().ri = true;
  EXPECT_EQ(In(kMsr), kMsrCts | kMsrDsr | kMsrRi | kMsrDdcd);
  EXPECT_EQ(In(kMsr), kMsrCts | kMsrDsr | kMsrRi);
  // RI reports only its trailing edge.
  line.Inputs().ri = false;
  line.Inputs().dsr = false;
  EXPECT_EQ(In(kMsr), kMsrCts | kMsrTeri | kMsrDdsr);
  EXPECT_EQ(In(kMsr), kMsrCts);
}

TEST_F(UartTest, ModemControlDrivesTheLine) {
  Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(line.Dtr());
  EXPECT_TRUE(line.Rts());
  Out(kMcr, kMcrRts);
  EXPECT_FALSE(line.Dtr());
  EXPECT_TRUE(line.Rts());
  EXPECT_EQ(In(kMcr), kMcrRts);
}

TEST_F(UartTest, FifoTriggerLevels) {
  for (std::uint8_t fcr : {0x01, 0x41, 0x81, 0xC1}) {
    const int trigger[] = {1, 4, 8, 14};
    int level = trigger[fcr >> 6];
    Out(kFcr, static_cast<std::uint8_t>(fcr | kFcrClearRx));
    Out(kIer, kIerRdi);
    line.Feed(std::string(16, 'r'));
    In(kLsr);
    for (int received = 1; received <= level; ++received) {
      Pass(k9600);
      EXPECT_EQ(In(kIir), received < level ? 0xC1 : 0xC4) << int(fcr) << " " << received;
    }
    Pass(10 * k9600);  // room for the rest
    while (In(kLsr) & kLsrDr) In(kRbr);
  }
}

TEST_F(UartTest, FifoTimeoutAfterFourQuietCharacterTimes) {
  Out(kFcr, 0xC1);  // 14-byte trigger
  Out(kIer, kIerRdi);
  line.Feed("ab");
  In(kLsr);
  Pass(2 * k9600);
  EXPECT_EQ(In(kIir), 0xC1);
  // 'b' came in after two character times; four more without one.
  PassTo(At9600(6) - 1);
  EXPECT_EQ(In(kIir), 0xC1);
  PassTo(At9600(6));
  EXPECT_EQ(In(kIir), 0xCC);
  EXPECT_EQ(In(kRbr), 'a');  // a read clears it and restarts the count
  EXPECT_EQ(In(kIir), 0xC1);
  Pass(4 * k9600);
  EXPECT_EQ(In(kIir), 0xCC);
  EXPECT_EQ(In(kRbr), 'b');
  Pass(10 * k9600);
  EXPECT_EQ(In(kIir), 0xC1);
}

TEST_F(UartTest, LoopModeWiresOutputsToInputsAndOverruns) {
  Out(kFcr, 0x00);
  Out(kMcr, kMcrLoop | kMcrDtr | kMcrOut2);
  EXPECT_FALSE(line.Dtr());  // outputs are forced inactive
  EXPECT_EQ(In(kMsr) & 0xF0, kMsrDsr | kMsrDcd);
  Out(kMcr, kMcrLoop | kMcrRts | kMcrOut1);
  // DSR and DCD dropped, CTS rose, RI rose (no TERI on a leading edge).
  EXPECT_EQ(In(kMsr), kMsrCts | kMsrRi | kMsrDcts | kMsrDdsr | kMsrDdcd);

  line.Feed("q");
  Out(kThr, 'A');
  Out(kThr, 'B');
  Pass(2 * k9600);
  EXPECT_EQ(line.Sent(), "");
  EXPECT_EQ(line.Waiting(), 1u);  // the line is disconnected
  // 'B' overran the unread 'A'.
  EXPECT_EQ(In(kLsr) & (kLsrOe | kLsrDr), kLsrOe | kLsrDr);
  EXPECT_EQ(In(kRbr), 'B');
}

TEST_F(UartTest, InterruptLineIsGatedByOut2AndOffInLoopMode) {
  Out(kIer, kIerThri);
  EXPECT_FALSE(IrqAtController());
  Out(kMcr, kMcrOut2);
  EXPECT_TRUE(IrqAtController());
  Out(kMcr, kMcrOut2 | kMcrLoop);
  EXPECT_FALSE(IrqAtController());
  EXPECT_EQ(In(kIir), 0x02);  // still pending inside the chip
}

TEST_F(UartTest, BreakHoldsTheLineSpacing) {
  Out(kThr, 0x00);
  Out(kLcr, 0x43);
  EXPECT_TRUE(line.BreakOn());
  Pass(k9600);
  Out(kLcr, 0x03);
  EXPECT_FALSE(line.BreakOn());
  EXPECT_EQ(line.Breaks(), 1);
  EXPECT_EQ(line.Sent(), "");  // the character shifted out under the break
}

TEST_F(UartTest, PollingLoopSeesTimePassWithABusCycle) {
  SetIdleHook(nullptr);  // the loop as the PC runs it, without the host's wait
  machine.busCycleMicros = 1;
  Out(kThr, 'a');  // at 1 us: the access's own cycle comes first
  Out(kThr, 'b');
  int reads = 0;
  while (!(In(kLsr) & kLsrThre)) ++reads;
  EXPECT_EQ(clock.MonotonicMicros(), 1 + k9600);
  EXPECT_EQ(reads, k9600 - 2);
  ProcessReset();
}

// With the host's wait installed, a loop that reads the same LSR again and
// again sleeps until the character is out, and the read after sees it at the
// same moment as the busy loop does.
int idleWaits = 0;
void CountingWait(std::optional<std::int64_t> until) {
  ++idleWaits;
  WaitWhilePolling(until);
}

TEST_F(UartTest, PollingWithoutProgressSleepsUntilTheNextCharacterEnds) {
  idleWaits = 0;
  SetIdleHook(&CountingWait);
  machine.busCycleMicros = 1;
  Out(kThr, 'a');
  Out(kThr, 'b');
  int reads = 0;
  while (!(In(kLsr) & kLsrThre)) ++reads;
  EXPECT_EQ(clock.MonotonicMicros(), 1 + k9600);
  EXPECT_EQ(line.Sent(), "a");
  EXPECT_EQ(idleWaits, 1);
  EXPECT_EQ(reads, PollWatch::kStaleReads + 1);
  ProcessReset();
}

// A small interrupt-driven port, as a driver would write one: the handler
// serves every source IIR names, then ends the interrupt at the controller.
struct ComState {
  std::string toSend;
  std::string received;
  int interrupts = 0;
} com;

void ComHandler() {
  ++com.interrupts;
  for (;;) {
    std::uint8_t iir = PortIn(kBase + kIir);
    if (iir & kIirNoInt) break;
    switch (iir & 0x0E) {
      case kIirRlsi:
        PortIn(kBase + kLsr);
        break;
      case kIirRdi:
      case kIirTimeout:
        while (PortIn(kBase + kLsr) & kLsrDr) com.received += static_cast<char>(PortIn(kBase + kRbr));
        break;
      case kIirThri:
        if (!com.toSend.empty()) {
          PortOut(kBase + kThr, static_cast<std::uint8_t>(com.toSend.front()));
          com.toSend.erase(0, 1);
        }
        break;
      default:
        PortIn(kBase + kMsr);
    }
  }
  PortOut(pic::kMasterPort, pic::kNonSpecificEoi);
}

TEST_F(UartTest, InterruptDrivenThroughTheControllerAndTheIdleWait) {
  HostWaitReset();
  com = {};
  com.toSend = "world!";
  line.Feed("hello");
  SetVector(0x0C, ComHandler);
  Out(kFcr, 0xC7);
  Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  PortOut(pic::kMasterPort + pic::kData, machine.pics.master.Imr() & ~(1 << kIrq));
  Out(kIer, kIerRdi | kIerThri);  // THRE: the first byte goes out from the handler at once
  for (int i = 0; i < 50 && (line.Sent().size() < 6 || com.received.size() < 5); ++i) IdleWait(55'000);
  EXPECT_EQ(line.Sent(), "world!");
  EXPECT_EQ(com.received, "hello");  // five bytes under the trigger: the FIFO timeout brings them
  // The idle wait woke for each event, so nothing waited longer than it had to:
  // the last received byte, then four quiet character times.
  EXPECT_EQ(clock.MonotonicMicros(), At9600(5 + 4));
  EXPECT_EQ(machine.pics.master.Isr(), 0);
  SetVector(0x0C, nullptr);
}

// A handler that empties a FIFO of equal bytes reads the same LSR and RBR
// values again and again: taking each byte is progress, not a poll.
TEST_F(UartTest, AHandlerTakingEqualBytesIsNotPolling) {
  HostWaitReset();
  idleWaits = 0;
  SetIdleHook(&CountingWait);
  com = {};
  line.Feed(std::string(40, 'r'));
  SetVector(0x0C, ComHandler);
  Out(kFcr, 0xC7);
  Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  PortOut(pic::kMasterPort + pic::kData, machine.pics.master.Imr() & ~(1 << kIrq));
  Out(kIer, kIerRdi);
  for (int i = 0; i < 100 && com.received.size() < 40; ++i) Pass(k9600);
  EXPECT_EQ(com.received, std::string(40, 'r'));
  EXPECT_EQ(idleWaits, 0);
  SetVector(0x0C, nullptr);
  ProcessReset();
}

struct VariantCase {
  UartType type;
  std::uint8_t iirWithFifo;  // after FCR C1h, nothing pending
  bool scratch;
};

class UartVariantTest : public UartTest, public ::testing::WithParamInterface<VariantCase> {
 protected:
  UartVariantTest() : UartTest(GetParam().type) {}
};

TEST_P(UartVariantTest, FifoBitsAndScratch) {
  Out(kFcr, 0xC1);
  EXPECT_EQ(In(kIir), GetParam().iirWithFifo);
  Out(kScr, 0x5A);
  EXPECT_EQ(In(kScr), GetParam().scratch ? 0x5A : 0xFF);
  Out(kFcr, 0x00);
  EXPECT_EQ(In(kIir), 0x01);
}

TEST_P(UartVariantTest, OnlyThe16550AHoldsSixteenReceivedBytes) {
  Out(kFcr, 0xC7);
  line.Feed(std::string(20, 'f'));
  In(kLsr);
  Pass(40 * k9600);
  bool buffers = GetParam().type == UartType::k16550A;
  EXPECT_EQ(line.Waiting(), buffers ? 3u : 18u);
}

INSTANTIATE_TEST_SUITE_P(Family, UartVariantTest,
                         ::testing::Values(VariantCase{UartType::k8250B, 0x01, false},
                                           VariantCase{UartType::k16450, 0x01, true},
                                           VariantCase{UartType::k16550, 0x81, true},
                                           VariantCase{UartType::k16550A, 0xC1, true}));

}  // namespace
