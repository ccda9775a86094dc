// The input loop on a caller's line: keys and cursor sequences from the
// caller, and carrier watched on every poll.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "doorkit/caller_port.h"
#include "doorkit/input.h"
#include "doorkit/session.h"
#include "platform/host/keyboard.h"
#include "platform/dos/process.h"
#include "serial/uart_driver.h"
#include "support/kit_screen.h"
#include "support/serial_rig.h"

namespace {

using serial_test::RigUart;
using serial_test::SerialRig;

// Runs InKey against a caller session at 38400 bit/s on a modelled UART, with the kit's port
// opened before each test. com1 refers into rig, so rig has to be declared before it.
class CallerInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.MakeCallerSession(38400);
    doorkit::SetCallerPortDefaults();
    doorkit::ReopenPort();
    ASSERT_TRUE(doorkit::CallerPortOpen());
  }
  // The caller types `bytes`; the UART has them once they have crossed the line.
  void CallerTypes(const std::string& bytes) {
    com1.line.Feed(bytes);
    // An empty line only means that no byte is left to hand over; the further run gives the
    // receiving side time to take in the last one.
    rig.RunUntil([&] { return com1.line.Waiting() == 0; });
    rig.Run(1000);
  }

  testsupport::KitScreen screen;
  SerialRig rig;
  RigUart& com1 = rig.AddUart(0x3F8, 4);
};

TEST_F(CallerInputTest, CursorSequencesSetTheirFlagAndReturnEsc) {
  struct Case {
    std::string sent;
    // Null where no cursor flag may be set.
    std::uint8_t doorkit::InputState::*flag;
  } cases[] = {
      {"\x1B[A", &doorkit::InputState::KeyUp},   {"\x1B[B", &doorkit::InputState::KeyDown},
      {"\x1B[D", &doorkit::InputState::KeyLeft}, {"\x1B[C", &doorkit::InputState::KeyRight},
      {"\x1B[H", &doorkit::InputState::KeyHome}, {"\x1B[K", &doorkit::InputState::KeyEnd},
      {"\x1BXY", nullptr},
  };
  for (const Case& c : cases) {
    CallerTypes(c.sent);
    EXPECT_EQ(doorkit::InKey(), 27);
    doorkit::InputState& in = doorkit::Input();
    // The cases share one session, so a sum of 1 also proves that InKey cleared the flag of the
    // case before.
    const int flags = in.KeyUp + in.KeyDown + in.KeyLeft + in.KeyRight + in.KeyHome + in.KeyEnd;
    EXPECT_EQ(flags, c.flag ? 1 : 0) << c.sent.substr(1);
    if (c.flag) {
      EXPECT_EQ(in.*(c.flag), 1) << c.sent.substr(1);
    }
    EXPECT_EQ(in.LastKeyLocal, 0);
    EXPECT_EQ(doorkit::InKey(), 0) << "both characters after ESC are used up";
  }
}

TEST_F(CallerInputTest, ALoneEscIsReturnedAfterABoundedWait) {
  CallerTypes("\x1B");
  // An ESC may begin a cursor sequence, so InKey holds it back for about a second, measured on the
  // rig's clock, before giving it out as a key of its own.
  const std::int64_t before = rig.clock.MonotonicMicros();
  EXPECT_EQ(doorkit::InKey(), 27);
  const std::int64_t waited = rig.clock.MonotonicMicros() - before;
  EXPECT_GE(waited, 900'000);
  EXPECT_LE(waited, 1'200'000);
  EXPECT_EQ(doorkit::Input().KeyUp + doorkit::Input().KeyLeft, 0);
}

TEST_F(CallerInputTest, NulIsNoKeyAndTheLocalKeyWinsOverTheCallers) {
  const std::uint32_t before = doorkit::Kit().LastKeyTicks;
  // Built with a length, since a plain "\0" literal would make an empty string and send nothing.
  CallerTypes(std::string(1, '\0'));
  EXPECT_EQ(doorkit::InKey(), 0);
  EXPECT_EQ(doorkit::Kit().LastKeyTicks, before);

  // Both keys are waiting before InKey is called, so a single call has to choose between them.
  CallerTypes("c");
  const std::uint8_t local = 'l';
  platform::host::keyboard::InjectKeys(&local, 1);
  EXPECT_EQ(doorkit::InKey(), 'l');
  EXPECT_EQ(doorkit::Input().LastKeyLocal, 1);
  EXPECT_EQ(doorkit::InKey(), 0);  // the caller's c was consumed and lost
}

TEST_F(CallerInputTest, CarrierLossEndsTheVisitAndIsRecorded) {
  com1.line.Inputs().dcd = false;
  rig.Run(1000);
  // InKey does not return here: it ends the program with code 0, and the drop file written back
  // carries the loss.
  EXPECT_EQ(testsupport::ExitCodeOf([] { doorkit::InKey(); }), 0);
  EXPECT_TRUE(screen.DropFileBack().CarrierLost());
}

}  // namespace
