// A caller who sends more than the receive ring holds while the door is not
// reading: the driver drops the rest, the next key read reports the overflow,
// and the door goes on with what the ring kept.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/caller_port.h"
#include "doorkit/input.h"
#include "doorkit/session.h"
#include "serial/uart_driver.h"
#include "support/kit_screen.h"
#include "support/serial_rig.h"

namespace {

TEST(FaultFloodTest, AFloodPastTheRingIsReportedByTheNextKeyRead) {
  testsupport::KitScreen screen;
  serial_test::SerialRig rig;
  serial_test::RigUart& com1 = rig.AddUart(0x3F8, 4);
  screen.MakeCallerSession(115200);
  doorkit::SetCallerPortDefaults();
  doorkit::ReopenPort();
  ASSERT_TRUE(doorkit::CallerPortOpen());

  // Half as much again as the 1000-byte ring, while the door reads nothing.
  com1.line.Feed(std::string(1500, 'f'));
  rig.RunUntil([&] { return com1.line.Waiting() == 0; });
  rig.Run(10'000);

  EXPECT_EQ(doorkit::InKey(), 'f');
  EXPECT_EQ(serial::LastComError(), 12921) << "ring overflow, as GetChar reports it";
  EXPECT_EQ(doorkit::InKey(), 'f');
  EXPECT_EQ(serial::LastComError(), 0) << "reported once";
  int kept = 2;
  while (doorkit::InKey() == 'f') ++kept;
  EXPECT_GE(kept, 1000);
  EXPECT_LT(kept, 1500);

  // The line works on: the next key is read as any other.
  com1.line.Feed("x");
  rig.RunUntil([&] { return com1.line.Waiting() == 0; });
  rig.Run(1000);
  EXPECT_EQ(doorkit::InKey(), 'x');
  EXPECT_EQ(serial::LastComError(), 0);
}

}  // namespace
