/*
 * Passes characters through one open port on the simulated COM1 to check the ring buffers, the
 * interrupt handler, error reporting and both kinds of flow control. Input goes from the fed line
 * through the chip and the handler into the input ring, and GetChar takes it out; output goes from
 * PutChar through the output ring to the line's sent text. Tests let simulated time pass between
 * an action and its check, mostly through the fixture's helpers. The fixture opens large rings at
 * 115200 bit/s, and tests of limits or wraparound reopen with ten bytes each way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/pc/cpu.h"
#include "serial/uart_driver.h"
#include "support/serial_rig.h"

namespace serial {
namespace {

using serial_test::RigUart;
using serial_test::SerialRig;

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

struct HookLog {
  std::vector<std::uint16_t> codes;
};
// Global because the hook is a plain function that gets no pointer to the fixture. Open empties it
// for each test.
HookLog hookLog;
void RecordingHook(void*, std::uint16_t& code) { hookLog.codes.push_back(code); }

class UartServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(2148, 4096); }

  // Can be called again within a test to change the ring sizes; the old port is closed first to
  // free its entry. The log is cleared after the setup calls so that it holds just the errors of
  // the test itself.
  void Open(std::uint16_t inSize, std::uint16_t outSize) {
    if (port != nullptr) ClosePort(port);
    OpenPort(port, 0, inSize, outSize);
    ASSERT_NE(port, nullptr);
    SetLineFormat(port, 115200, 0, 8, 1);
    SetModemControl(port, true, true);
    hookLog = {};
    port->ErrorHook = &RecordingHook;
  }
  // Feeds `bytes` on the line and runs until the handler has taken them all.
  void Receive(std::string_view bytes) {
    com1.line.Feed(bytes);
    // Nothing waiting on the line means that the chip has the last character, not yet that the
    // handler has stored it.
    ASSERT_TRUE(rig.RunUntil([&] { return com1.line.Waiting() == 0; }));
    rig.Run(20'000);  // the last character and the FIFO's character timeout, even at 2400 bit/s
  }
  void ReceiveCount(std::size_t n, char c = 'r') { Receive(std::string(n, c)); }
  std::uint8_t Take() {
    std::uint8_t ch = 0;
    GetChar(port, ch);
    rig.Run(100);  // long enough for an XON to leave at 115200 bit/s
    return ch;
  }
  void Send(std::string_view bytes) {
    for (char c : bytes) PutChar(port, static_cast<std::uint8_t>(c));
  }
  void RunUntilSent() {
    // An empty ring is not the end of sending: the last bytes may still be in the chip, so TxIdle
    // is awaited too and more time passes for the final character to leave.
    ASSERT_TRUE(rig.RunUntil([&] { return port->OutCount == 0 && port->TxIdle == 1; }));
    rig.Run(20'000);
  }
  void SetCts(bool on) {
    com1.line.Inputs().cts = on;
    rig.Run(100);
  }
  std::size_t Sent(std::uint8_t b) {
    return static_cast<std::size_t>(std::count(com1.line.Sent().begin(), com1.line.Sent().end(),
                                               static_cast<char>(b)));
  }

  SerialRig rig;
  RigUart& com1 = rig.AddUart(0x3F8, 4);
  ComPort* port = nullptr;
};

TEST_F(UartServiceTest, BytesFlowBothWaysThroughTheRings) {
  Receive("hello");
  EXPECT_TRUE(CharReady(port));
  std::string got;
  while (CharReady(port)) got.push_back(static_cast<char>(Take()));
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(LastComError(), 0);

  Send("The quick brown fox");
  RunUntilSent();
  EXPECT_EQ(com1.line.Sent(), "The quick brown fox");
  EXPECT_EQ(port->TxInterruptArmed, 0);
}

// Each round moves seven bytes through ten-byte rings. The second round therefore passes the end
// after three bytes and the third after six, in both directions.
TEST_F(UartServiceTest, RingsWrapAround) {
  Open(10, 10);
  for (int round = 0; round < 3; ++round) {
    Receive("abcdefg");
    std::string got;
    while (CharReady(port)) got.push_back(static_cast<char>(Take()));
    EXPECT_EQ(got, "abcdefg") << round;
    Send("0123456");
    RunUntilSent();
  }
  EXPECT_EQ(com1.line.Sent(), "012345601234560123456");
}

TEST_F(UartServiceTest, AFullInputRingDropsAndTheNextReadReportsIt) {
  Open(10, 10);
  // Eleven bytes for ten places: the ring keeps the oldest ten and drops the X.
  Receive("0123456789X");
  EXPECT_EQ(port->InCount, 10);
  EXPECT_EQ(port->RxOverflowCount, 1);
  // The byte returned is good. The error says that something was lost earlier, and this read
  // clears it for the next one.
  EXPECT_EQ(Take(), '0');
  EXPECT_EQ(LastComError(), 12921);
  EXPECT_EQ(Take(), '1');
  EXPECT_EQ(LastComError(), 0);
  EXPECT_EQ(hookLog.codes, std::vector<std::uint16_t>{12921});
}

// 255 can also be a real byte, so LastComError or CharReady has to tell the two apart. The hook is
// given 12922 while LastComError ends at 2922; for the full ring above, both are 12921.
TEST_F(UartServiceTest, ReadingAnEmptyRingGives255) {
  EXPECT_EQ(Take(), 255);
  EXPECT_EQ(LastComError(), 2922);
  EXPECT_EQ(hookLog.codes, std::vector<std::uint16_t>{12922});
}

TEST_F(UartServiceTest, PeekLooksWithoutTaking) {
  Open(10, 10);
  Receive("123456789");
  Take();
  Take();
  Take();
  Take();
  Take();
  Take();
  Receive("ab");  // the ring now wraps: 7 8 9 a b
  std::uint8_t ch = 0;
  // Positions count from 1, the oldest byte. Position 5 is the last of five and the one stored
  // past the wrap; position 6 is beyond the data and reads like an empty ring.
  PeekChar(port, ch, 5);
  EXPECT_EQ(ch, 'b');
  EXPECT_EQ(LastComError(), 0);
  PeekChar(port, ch, 6);
  EXPECT_EQ(ch, 255);
  EXPECT_EQ(LastComError(), 2922);
  // Position 0 names no byte: it reads nothing from before the ring's tail.
  PeekChar(port, ch, 0);
  EXPECT_EQ(ch, 255);
  EXPECT_EQ(LastComError(), 2922);
  EXPECT_EQ(port->InCount, 5);
  EXPECT_EQ(Take(), '7');
}

TEST_F(UartServiceTest, LineErrorsAreReportedOnceInPriority) {
  com1.line.Feed(platform::pc::LineChar{'p', 0x04});
  com1.line.Feed(platform::pc::LineChar{'f', 0x08});
  // Both characters must be in before the first read, so that a parity error (0x04) and a framing
  // error (0x08) are pending at once. Parity is the one reported.
  rig.RunUntil([&] { return port->InCount == 2; });
  EXPECT_EQ(Take(), 'p');
  EXPECT_EQ(LastComError(), 12902);
  // Both kinds were pending together; clearing them lost the framing error.
  EXPECT_EQ(Take(), 'f');
  EXPECT_EQ(LastComError(), 0);
}

TEST_F(UartServiceTest, StartingAnEmptyOutputRingSendsNothing) {
  StartTransmit(port);
  rig.Run(1'000);
  // The call must not take a byte from an empty ring, which would upset the count and the sends
  // that follow.
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(com1.line.Sent(), "");
  Send("ok");
  RunUntilSent();
  EXPECT_EQ(com1.line.Sent(), "ok");
}

TEST_F(UartServiceTest, AFullOutputRingRefusesTheByte) {
  Open(10, 10);
  SetHardwareFlow(port, true, 10, 10, 0x08);
  // With CTS low the chip gets nothing, so all ten bytes stay in the ring and the eleventh finds
  // it full.
  SetCts(false);
  Send("0123456789");
  EXPECT_EQ(port->OutCount, 10);
  PutChar(port, 'X');
  EXPECT_EQ(LastComError(), 12921);
  EXPECT_EQ(port->OutCount, 10);
  EXPECT_FALSE(TransmitReady(port));
  SetCts(true);
  RunUntilSent();
  EXPECT_EQ(com1.line.Sent(), "0123456789");
}

TEST_F(UartServiceTest, ReceivedXoffAndXonHoldAndReleaseOutputWhenObeyed) {
  // The low speed keeps most of the 50 bytes queued when the XOFF arrives.
  SetLineFormat(port, 2400, 0, 8, 1);
  SetSoftwareFlow(port, true, 0, 0, 2);
  Send(std::string(50, 'o'));
  rig.RunUntil([&] { return com1.line.Sent().size() >= 3; }, 100'000);
  com1.line.Feed(std::string(1, static_cast<char>(kXoff)));
  rig.Run(200'000);
  const std::size_t stoppedAt = com1.line.Sent().size();
  // Bytes already handed to the chip still go out after an XOFF, so the test allows a few more
  // rather than an exact stop.
  EXPECT_LT(stoppedAt, 10u);
  rig.Run(200'000);
  EXPECT_EQ(com1.line.Sent().size(), stoppedAt);
  EXPECT_EQ(GetSoftwareFlowState(port), 2);
  com1.line.Feed(std::string(1, static_cast<char>(kXon)));
  RunUntilSent();
  EXPECT_EQ(com1.line.Sent(), std::string(50, 'o'));
  EXPECT_FALSE(CharReady(port));  // neither was stored

  // Without bit 1 they are bytes like any other.
  SetSoftwareFlow(port, true, 100, 20, 1);
  Receive("\x13\x11");
  EXPECT_EQ(Take(), kXoff);
  EXPECT_EQ(Take(), kXon);
}

TEST_F(UartServiceTest, XoffGoesOutAtItsLevelAndXonBelowTheOther) {
  SetSoftwareFlow(port, true, 100, 20, 1);
  ReceiveCount(100);
  EXPECT_EQ(Sent(kXoff), 0u);
  ReceiveCount(1);
  EXPECT_EQ(Sent(kXoff), 1u);
  // More input above the level must not send a second XOFF; the driver remembers that one is out
  // until it sends XON.
  ReceiveCount(50);
  EXPECT_EQ(Sent(kXoff), 1u);
  EXPECT_EQ(GetSoftwareFlowState(port), 3);
  while (port->InCount > 20) Take();
  // At exactly 20 nothing is sent yet; the byte that brings the count to 19 releases the sender.
  EXPECT_EQ(Sent(kXon), 0u);
  Take();
  EXPECT_EQ(port->InCount, 19);
  EXPECT_EQ(Sent(kXon), 1u);
  while (CharReady(port)) Take();
  EXPECT_EQ(Sent(kXon), 1u);
  EXPECT_EQ(com1.line.Sent(), "\x13\x11");
}

TEST_F(UartServiceTest, XoffIsSentAheadOfQueuedOutput) {
  SetLineFormat(port, 2400, 0, 8, 1);
  SetSoftwareFlow(port, true, 10, 10, 1);
  Send(std::string(20, 'o'));
  ReceiveCount(11);
  RunUntilSent();
  const std::string& sent = com1.line.Sent();
  ASSERT_EQ(Sent(kXoff), 1u);
  // Behind all 20 queued bytes the XOFF would be at position 20. A position below 19 means it
  // overtook at least two of them.
  EXPECT_LT(sent.find(static_cast<char>(kXoff)), 19u);
  EXPECT_EQ(sent.size(), 21u);
}

TEST_F(UartServiceTest, HardwareFlowDropsRtsAtTheStopLevelAndRaisesItBelowResume) {
  // 0x0A is 0x02, use RTS to stop the sender, plus 0x08, hold our output while CTS is low. DTR is
  // not chosen and so must stay up.
  SetHardwareFlow(port, true, 2000, 500, 0x0A);
  EXPECT_EQ(LastComError(), 0);
  EXPECT_EQ(GetHardwareFlowState(port), 1);
  ReceiveCount(2000);
  EXPECT_TRUE(com1.line.Rts());
  ReceiveCount(1);
  EXPECT_FALSE(com1.line.Rts());
  EXPECT_TRUE(com1.line.Dtr());
  EXPECT_EQ(GetHardwareFlowState(port), 3);
  while (port->InCount > 500) Take();
  EXPECT_FALSE(com1.line.Rts());
  Take();
  EXPECT_EQ(port->InCount, 499);
  EXPECT_TRUE(com1.line.Rts());
  EXPECT_EQ(GetHardwareFlowState(port), 1);
}

TEST_F(UartServiceTest, HardwareFlowHoldsSendingWhileCtsIsLow) {
  SetHardwareFlow(port, true, 2000, 500, 0x0A);
  SetCts(false);
  Send("held");
  rig.Run(100'000);
  EXPECT_EQ(com1.line.Sent(), "");
  EXPECT_EQ(port->TxHold, 1);
  EXPECT_EQ(GetHardwareFlowState(port), 2);
  SetCts(true);
  RunUntilSent();
  EXPECT_EQ(com1.line.Sent(), "held");
  EXPECT_EQ(port->TxHold, 0);
}

TEST_F(UartServiceTest, FlowLevelsOutOfRangeAreRefused) {
  struct Case {
    std::uint16_t stop, resume, options, error;
  };
  // The ring holds 2148 bytes, so 3000 can never be reached. The next rows have a resume level
  // below 10, a resume level above the stop level, and a stop level of 9. The last has good levels
  // but options 0, which choose no line, and gets its own error.
  for (const Case& c : {Case{3000, 500, 2, 18901}, Case{2000, 5, 2, 18901},
                        Case{2000, 2001, 2, 18901}, Case{9, 9, 2, 18901},
                        Case{2000, 500, 0, 18904}}) {
    SetHardwareFlow(port, true, c.stop, c.resume, c.options);
    EXPECT_EQ(LastComError(), c.error) << c.stop << "/" << c.resume << "/" << c.options;
    EXPECT_EQ(port->FlowLines, 0);
    EXPECT_EQ(port->ModemMask, 0);
  }
  SetSoftwareFlow(port, true, 3000, 20, 1);
  EXPECT_EQ(LastComError(), 18901);
  SetSoftwareFlow(port, true, 100, 101, 1);
  EXPECT_EQ(LastComError(), 18901);
  EXPECT_EQ(port->SwFlowOptions, 0);
  SetSoftwareFlow(port, true, 0, 0, 2);  // levels matter only when we send XOFF
  EXPECT_EQ(LastComError(), 0);
  EXPECT_EQ(port->SwFlowOptions, 2);
}

TEST_F(UartServiceTest, HardwareFlowOptionsChooseLinesGatesAndLevels) {
  struct Case {
    std::uint16_t options;
    std::uint8_t lines, lineLevels, mask, levels;
  };
  for (const Case& c : {Case{0x01, 1, 1, 0, 0}, Case{0x11, 1, 0, 0, 0}, Case{0x22, 2, 0, 0, 0},
                        Case{0x04, 0, 0, 0x20, 0x20}, Case{0x44, 0, 0, 0x20, 0},
                        Case{0x88, 0, 0, 0x10, 0}, Case{0xFF, 3, 0, 0x30, 0},
                        Case{0x0F, 3, 3, 0x30, 0x30}}) {
    SetHardwareFlow(port, true, 100, 50, c.options);
    EXPECT_EQ(port->FlowLines, c.lines) << c.options;
    EXPECT_EQ(port->FlowLineLevels, c.lineLevels) << c.options;
    EXPECT_EQ(port->ModemMask, c.mask) << c.options;
    EXPECT_EQ(port->ModemLevels, c.levels) << c.options;
  }
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(GetHardwareFlowState(port), 0);
}

TEST_F(UartServiceTest, EqualFlowCharactersAreIgnored) {
  // With one character for both, stop and resume could not be told apart, so the old pair stays.
  SetFlowChars(port, 'x', 'x', false);
  EXPECT_EQ(port->XonChar, kXon);
  EXPECT_EQ(port->XoffChar, kXoff);
  SetFlowChars(port, 'q', 's', false);
  EXPECT_EQ(port->XonChar, 'q');
  EXPECT_EQ(port->XoffChar, 's');
}

TEST_F(UartServiceTest, ForcedResumeRestartsOutputHeldByXoff) {
  SetSoftwareFlow(port, true, 0, 0, 2);
  Receive("\x13");
  Send("go");
  rig.Run(10'000);
  EXPECT_EQ(com1.line.Sent(), "");
  // The characters are the same as before; the true at the end releases the output without an XON
  // having come in.
  SetFlowChars(port, kXon, kXoff, true);
  RunUntilSent();
  EXPECT_EQ(com1.line.Sent(), "go");
}

TEST_F(UartServiceTest, FlushingInputAfterXoffQueuesOneXon) {
  SetSoftwareFlow(port, true, 10, 10, 1);
  ReceiveCount(11);
  ASSERT_EQ(port->XoffSent, 1);
  // The flush empties the ring without any read, so no read would bring the count below the level.
  // It has to send the XON itself, or the far end would stay stopped.
  FlushBuffers(port, true, false);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_EQ(port->XoffSent, 0);
  RunUntilSent();
  EXPECT_EQ(com1.line.Sent(), "\x13\x11");
}

TEST_F(UartServiceTest, FlushingInputWhileHeldPutsTheLinesBack) {
  SetHardwareFlow(port, true, 10, 10, 0x03);
  ReceiveCount(11);
  ASSERT_FALSE(com1.line.Rts());
  ASSERT_FALSE(com1.line.Dtr());
  // The same holds for the lines: the flush must raise RTS and DTR, since no later read would do
  // it.
  FlushBuffers(port, true, true);
  EXPECT_TRUE(com1.line.Rts());
  EXPECT_TRUE(com1.line.Dtr());
  EXPECT_EQ(port->RxHeld, 0);
}

TEST_F(UartServiceTest, ModemStatusKeepsChangeBitsAndCountsAreConsistent) {
  com1.line.Inputs().dcd = false;
  rig.Run(100);
  // The chip clears its change bits when the status is read, and the handler reads it on the
  // interrupt. The driver has to collect the bits for the caller to see them.
  EXPECT_EQ(GetModemStatus(port) & 0x88, 0x08);  // DCD low, its change seen
  com1.line.Inputs().cts = false;
  rig.Run(100);
  // The DCD change was already returned once and is still there, so asking for the status does not
  // clear it.
  EXPECT_EQ(GetModemStatus(port) & 0x99, 0x09);  // both change bits kept
  std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  Receive("abc");
  GetBufferCounts(port, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inFree, 2145);
  EXPECT_EQ(inUsed, 3);
  EXPECT_EQ(outFree, 4096);
  EXPECT_EQ(outUsed, 0);
  EXPECT_EQ(ReadLineStatus(port) & 0x60, 0x60);
}

}  // namespace
}  // namespace serial
