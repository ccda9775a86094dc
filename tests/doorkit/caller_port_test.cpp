// A session with a caller on the line: the kit's port steps through the
// serial driver, the UART model and the in-memory line.

#include "doorkit/caller_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "report/listing.h"
#include "report/screen.h"
#include "report/statistics.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "support/kit_screen.h"
#include "doorkit/input.h"
#include "support/serial_rig.h"
#include "support/stats_stream.h"

namespace {

using serial_test::RigUart;
using serial_test::SerialRig;

// Sets up a caller session at 38400 bit/s but leaves the port closed, so a test can arrange the
// line first and then call StartPort. Afterwards it compares what reached the line with what the
// capture holds. rig must stay declared before com1, which refers into it.
class CallerPortTest : public ::testing::Test {
 protected:
  void SetUp() override { screen.MakeCallerSession(38400); }

  void StartPort() {
    doorkit::SetCallerPortDefaults();
    doorkit::ReopenPort();
    ASSERT_TRUE(doorkit::CallerPortOpen());
  }
  // Lets the UART finish what the driver handed it.
  void Settle(std::size_t expected) {
    // Returns at the expected byte count or when the limit runs out, without failing, so the
    // comparison that follows has to catch missing output.
    rig.RunUntil([&] { return com1.line.Sent().size() >= expected; }, 5'000'000);
  }

  testsupport::KitScreen screen;
  SerialRig rig;
  RigUart& com1 = rig.AddUart(0x3F8, 4);
};

TEST_F(CallerPortTest, OpeningSetsTheDropFilesSpeedAndRaisesTheLines) {
  com1.line.Inputs().dcd = true;
  StartPort();
  serial::ComPort* port = doorkit::Kit().CallerPort;
  // The divisor is 115200 / 38400 = 3.
  EXPECT_EQ(com1.uart->Divisor(), 3);
  // The line control register, at base + 3: 0x03 means 8 data bits, no parity and one stop bit,
  // with the divisor latch switched off again.
  EXPECT_EQ(rig.machine.bus.In(0x3FB), 0x03);
  EXPECT_TRUE(com1.line.Dtr());
  EXPECT_TRUE(com1.line.Rts());
  EXPECT_EQ(port->Options, 0x0047);
  EXPECT_EQ(port->InSize, 1000);
  EXPECT_EQ(port->OutSize, 1000);

  // Opening again closes first: one port, one record and two rings in use.
  doorkit::ReopenPort();
  // Had the first port stayed open, a second entry in the table and more blocks on the heap would
  // show it.
  EXPECT_EQ(serial::SerialBase().PortTable[1], doorkit::Kit().CallerPort);
  EXPECT_EQ(serial::SerialBase().PortTable[2], nullptr);
  EXPECT_EQ(rig.machine.heap.LiveBlocks(), 3u);
}

TEST_F(CallerPortTest, ABackspaceGoesOutWidenedAndIsCapturedAlone) {
  StartPort();
  doorkit::SendRaw("ab\bc");
  // Four characters become six on the line: the backspace goes out as backspace, space, backspace,
  // which blanks the character to its left. The capture keeps the single backspace.
  Settle(6);
  EXPECT_EQ(com1.line.Sent(), "ab\b \bc");
  EXPECT_EQ(screen.Sent(), "ab\bc");
}

TEST_F(CallerPortTest, ABackspaceWaitsForRoomForAllThreeBytes) {
  StartPort();
  // One or two free bytes are both too few for the widened backspace, so SendRaw has to wait for
  // the ring to empty a little instead of sending part of it.
  for (std::uint16_t free : {1, 2}) {
    SCOPED_TRACE(free);
    com1.line.TakeSent();
    std::string queued;
    // The loop goes by the free count because the UART may drain the ring meanwhile; queued
    // records what was really put in.
    while (doorkit::CallerOutputFree() > free) {
      doorkit::PutCallerChar('.');
      queued += '.';
    }
    doorkit::SendRaw("\b");
    EXPECT_EQ(serial::LastComError(), 0);
    Settle(queued.size() + 3);
    EXPECT_EQ(com1.line.Sent(), queued + "\b \b");
  }
}

TEST_F(CallerPortTest, WhatIsQueuedForACallerWhoIsGoneIsDropped) {
  StartPort();
  // 900 bytes fit the 1000-byte ring, so they are still mostly queued when carrier drops.
  doorkit::SendRaw(std::string(900, '.'));
  com1.line.Inputs().dcd = false;
  const std::int64_t before = rig.clock.MonotonicMicros();
  doorkit::DrainCallerOutput(doorkit::kDrainTicks);
  std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  serial::GetBufferCounts(doorkit::Kit().CallerPort, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(outUsed, 0);
  // Nothing was waited for: 900 bytes at 38400 bit/s would take 234 ms.
  EXPECT_LT(rig.clock.MonotonicMicros() - before, 100'000);
}

TEST_F(CallerPortTest, APortWaitGivesUpWhenTheCallerGoes) {
  StartPort();
  doorkit::SendRaw(std::string(900, '.'));
  com1.line.Inputs().dcd = false;
  const std::int64_t before = rig.clock.MonotonicMicros();
  // The driver's own drain, unlike DrainCallerOutput, reports the abandoned wait as an error.
  serial::DrainOutput(doorkit::Kit().CallerPort, doorkit::kDrainTicks);
  EXPECT_EQ(serial::LastComError(), 12926);
  EXPECT_LT(rig.clock.MonotonicMicros() - before, 100'000);
}

TEST_F(CallerPortTest, TheStatisticsScreenReachesTheLineAsTheCaptureFileHasIt) {
  StartPort();
  const std::vector<std::string> names = {"FILE1.ZIP", "FILE2.ZIP", "FILE3.ZIP", "FILE4.ZIP",
                                          "FILE5.ZIP", "FILE6.ZIP", "TODAY.ZIP"};
  std::string listing;
  // Seven names make two rows, of five and two.
  for (std::size_t i = 0; i < names.size(); i += 5) {
    std::string row = " |   @X07";
    for (std::size_t j = i; j < names.size() && j < i + 5; ++j)
      row += names[j] + std::string(14 - names[j].size(), ' ');
    // The prefix is 9 characters, colour code included, and each name takes 14, so a full row is 9
    // + 70 = 79 and gets no padding; the row of two is 37 and gets 42. A longer row would make
    // this unsigned subtraction wrap.
    listing += row + std::string(79 - row.size(), ' ') + "  @X01|\r\n";
  }
  report::ReportState& r = report::Report();
  r.ListingDirectory = screen.dir.path();
  testsupport::WriteFileBytes(platform::dos::HostPath(report::ListingReadPath()), listing);
  testsupport::WriteFileBytes(screen.dir / "MIDDLE.PCB", listing);
  r.Settings.ConferenceTitle = "Board Uploads";
  r.Settings.PauseAtEnd = "Y";
  r.Settings.ClearScreen = "Y";
  // Totals show as three digits, padded with zeros and capped: 7 becomes 007, while 1500 and 65535
  // both become 999.
  r.Totals = {7, 42, 123, 1500, 0, 65535};
  r.UploadsFound = true;

  // Fed beforehand, because ShowStatisticsScreen returns only after its closing prompt has had a
  // key.
  com1.line.Feed("x");  // the caller's key for the prompt
  report::ShowStatisticsScreen();
  EXPECT_EQ(doorkit::Input().LastKeyLocal, 0);
  testsupport::StatsScreenExpectation e;
  e.clearScreen = true;
  e.title = "Board Uploads";
  e.names = names;
  e.totals[0] = "007", e.totals[1] = "042", e.totals[2] = "123", e.totals[3] = "999",
  e.totals[4] = "000", e.totals[5] = "999";
  const std::string expected = testsupport::ExpectedStatsStream(e);
  ASSERT_GT(expected.size(), 1000u);  // more than the ring holds: SendRaw waited for room
  const std::string captured = screen.Sent();

  // Ending the session closes the port and must free the record and both rings, leaving no live
  // block on the heap.
  doorkit::DoorSessionEnd();
  EXPECT_EQ(serial::LastComError(), 0);
  EXPECT_FALSE(doorkit::CallerPortOpen());
  EXPECT_EQ(rig.machine.heap.LiveBlocks(), 0u);
  Settle(expected.size());
  EXPECT_EQ(captured, expected);
  EXPECT_EQ(com1.line.Sent(), expected);
  // Closed with the kit's options: the caller is not hung up on.
  EXPECT_TRUE(com1.line.Dtr());
}

}  // namespace
