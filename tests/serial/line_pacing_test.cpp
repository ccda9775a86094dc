// How a caller's line is paced, counted rather than timed: the groups its
// characters reach the host in, how far one idle wait goes while a UART
// sends, and how fast the chat takes a paste, on a clock that moves only
// when the door waits.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/caller_port.h"
#include "doorkit/input.h"
#include "doorkit/session.h"
#include "platform/dos/process.h"
#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"
#include "platform/host/line_stream.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "support/kit_screen.h"
#include "support/modules.h"
#include "support/serial_rig.h"

namespace {

using platform::host::ByteStream;
using platform::host::Ownership;
using platform::host::StreamLine;

// The sizes of the writes that reached the caller's end of a socket pair
// since the last look, as one number each: a socket pair keeps nothing of
// the boundaries, so the test looks after each character.
class CallerSide {
 public:
  CallerSide() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door = fds[0];
    caller_ = fds[1];
  }
  ~CallerSide() {
    ::close(door);
    ::close(caller_);
  }
  // The bytes that have come since the last look.
  std::size_t Arrived() {
    std::size_t n = 0;
    char buf[4096];
    for (pollfd p{caller_, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
      const ssize_t got = ::read(caller_, buf, sizeof buf);
      if (got <= 0) break;
      n += static_cast<std::size_t>(got);
    }
    return n;
  }
  int Caller() const { return caller_; }
  int door = -1;

 private:
  int caller_ = -1;
};

class LinePacingTest : public ::testing::Test {
 protected:
  void TearDown() override { testsupport::ResetModules(); }
};

// The characters of a stream go to the host together when the door next
// waits, as one write (more than 2,048 gathered go at once, a bound on what a
// door that never waits holds back); a character after a pause (an echo) goes
// at once, with what was gathered before it.
TEST_F(LinePacingTest, AStreamGoesAtTheNextWaitAndAnEchoAtOnce) {
  CallerSide side;
  StreamLine line(std::make_unique<ByteStream>(side.door, side.door, Ownership::kHanded), {});
  std::vector<std::size_t> writes;  // the bytes each character's hand-over brought to the caller
  for (int i = 0; i < 5000; ++i) {
    line.Transmit('s', false);
    if (const std::size_t n = side.Arrived()) writes.push_back(n);
  }
  EXPECT_EQ(writes, (std::vector<std::size_t>{2048, 2048}));
  EXPECT_EQ(side.Arrived(), 0u);
  platform::host::RunBeforeWait();  // the door waits
  EXPECT_EQ(side.Arrived(), 5000u - 4096u);

  line.Transmit('a', false);
  line.Transmit('b', false);
  EXPECT_EQ(side.Arrived(), 0u);
  line.Transmit('e', true);
  EXPECT_EQ(side.Arrived(), 3u);
  line.Transmit('f', true);
  EXPECT_EQ(side.Arrived(), 1u);
}

// Once the door has taken every byte it looked at, they are out of the
// socket: a wait is woken by bytes nobody has taken, never by these.
TEST_F(LinePacingTest, BytesTakenFromASocketLeaveIt) {
  CallerSide side;
  StreamLine line(std::make_unique<ByteStream>(side.door, side.door, Ownership::kHanded), {});
  ASSERT_EQ(::write(side.Caller(), "abc", 3), 3);
  std::string taken;
  for (int i = 0; i < 3; ++i)
    if (auto c = line.Receive(platform::pc::CurrentClock().MonotonicMicros())) taken += static_cast<char>(c->data);
  EXPECT_EQ(taken, "abc");
  pollfd p{side.door, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the socket still shows the bytes taken";
}

// A machine with one UART on COM1 at `divisor`, FIFOs on, on a test clock:
// `characters` handed over, the second on the heels of the first, and
// `keys` from the caller waiting on the line, the first being taken in.
class PacingRig {
 public:
  PacingRig(std::uint16_t divisor, int characters, std::string_view keys) {
    platform::dos::ProcessReset();
    machine.AddUart(0x3F8, 4, memory);
    previousClock_ = platform::pc::SetClock(&clock);
    previousMachine_ = platform::pc::SetMachine(&machine);
    platform::pc::PortOut(0x3F8 + platform::pc::uart::kLcr, platform::pc::uart::kLcrDlab);
    platform::pc::PortOut(0x3F8 + platform::pc::uart::kDll, static_cast<std::uint8_t>(divisor));
    platform::pc::PortOut(0x3F8 + platform::pc::uart::kDlm, 0);
    platform::pc::PortOut(0x3F8 + platform::pc::uart::kLcr, 0x03);
    platform::pc::PortOut(0x3F8 + platform::pc::uart::kFcr, 0x01);
    if (characters > 0) platform::pc::PortOut(0x3F8 + platform::pc::uart::kThr, 'x');
    if (characters > 1) {
      // The first has just gone: the rest follow it without a pause.
      clock.Advance(*machine.uarts.front()->NextEventMicros() - clock.MonotonicMicros());
      platform::pc::DeliverInterrupts();
      for (int i = 1; i < characters; ++i) platform::pc::PortOut(0x3F8 + platform::pc::uart::kThr, 'x');
    }
    memory.Feed(keys);
    (void)platform::pc::PortIn(0x3F8 + platform::pc::uart::kLsr);  // the UART looks at the line
  }
  ~PacingRig() {
    platform::host::HostWaitReset();
    platform::pc::SetMachine(previousMachine_);
    platform::pc::SetClock(previousClock_);
  }
  platform::pc::ManualClock clock{{2024, 1, 1, 12, 0, 0, 0}};
  platform::pc::MemoryLine memory;
  platform::pc::Machine machine;

 private:
  platform::pc::Clock* previousClock_ = nullptr;
  platform::pc::Machine* previousMachine_ = nullptr;
};

// One idle wait on a machine whose UART is sending: an echo after a pause
// ends the wait when it has gone, so its interrupt is on time, and so does a
// key after a pause once it is in; a stream lets the wait run for a group of
// the line's characters, 100 ms of the line at every speed, never the whole
// of it. A loop polling meanwhile sleeps a tick at a time beside an echo,
// and a group at a time only beside a stream; a loop waiting for the tick
// count to move sees it move at the tick beside an idle line, an echo or a
// key, and a group on beside a stream, whose characters wake it no sooner.
TEST_F(LinePacingTest, AnIdleWaitRunsForAGroupOfAStreamAndEndsForAnEcho) {
  struct Case {
    const char* what;
    std::uint16_t divisor;
    int characters;  // handed over, the second on the heels of the first
    std::string_view keys;
    std::int64_t waited;  // by one idle wait
    std::int64_t polled;  // by one sleep of a polling loop
    std::int64_t tickSeen;  // by a loop reading the tick count until it moves; kAtTheTick: when it does
  };
  constexpr std::int64_t kAtTheTick = -1;
  const Case cases[] = {
      {"nothing sent", 12, 0, "", 1'000'000, platform::host::kTickMicros, kAtTheTick},
      {"an echo at 9600 bit/s", 12, 1, "", 1042, platform::host::kTickMicros, kAtTheTick},
      {"an echo at 2400 bit/s", 48, 1, "", 4167, platform::host::kTickMicros, kAtTheTick},
      {"a key at 9600 bit/s", 12, 0, "k", 1042, platform::host::kTickMicros, kAtTheTick},
      {"a stream at 9600 bit/s: 100 ms", 12, 8, "", 100'000, 100'000, 100'000},
      {"a stream at 115200 bit/s: 100 ms", 1, 8, "", 100'000, 100'000, 100'000},
      {"a stream at 2400 bit/s: 100 ms", 48, 8, "", 100'000, 100'000, 100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      PacingRig rig(c.divisor, c.characters, c.keys);
      const std::int64_t before = rig.clock.MonotonicMicros();
      platform::host::IdleWait(1'000'000);
      EXPECT_EQ(rig.clock.MonotonicMicros() - before, c.waited);
    }
    {
      PacingRig rig(c.divisor, c.characters, c.keys);
      EXPECT_EQ(rig.machine.LinesStream(), c.polled == 100'000);
      const std::int64_t before = rig.clock.MonotonicMicros();
      platform::host::WaitWhilePolling(std::nullopt);
      EXPECT_EQ(rig.clock.MonotonicMicros() - before, c.polled);
    }
    {
      PacingRig rig(c.divisor, c.characters, c.keys);
      const std::int64_t before = rig.clock.MonotonicMicros();
      const std::int64_t ofDay = rig.clock.MicrosOfDay();
      const std::uint32_t ticks = platform::pc::TicksOfDay(ofDay);
      const std::int64_t nextTick = platform::pc::MicrosOfTick(ticks + 1) - ofDay;
      for (int reads = 0; platform::pc::BiosTickCount() == ticks && reads < 10'000; ++reads) {
      }
      EXPECT_EQ(rig.clock.MonotonicMicros() - before, c.tickSeen == kAtTheTick ? nextTick : c.tickSeen)
          << "the next tick was " << nextTick << " us away";
    }
  }
}

// While the UART shifts a character in, the caller's next bytes wait in the
// socket and are no news to a wait: it runs to the character's end instead
// of returning at once, over and over, for bytes nobody can take yet.
TEST_F(LinePacingTest, BytesTheUartCannotTakeYetDoNotEndAWait) {
  platform::dos::ProcessReset();
  platform::pc::ManualClock clock({2024, 1, 1, 12, 0, 0, 0});
  platform::pc::Machine machine;
  CallerSide side;
  StreamLine line(std::make_unique<ByteStream>(side.door, side.door, Ownership::kHanded), {});
  machine.AddUart(0x3F8, 4, line);
  platform::pc::Clock* previousClock = platform::pc::SetClock(&clock);
  platform::pc::Machine* previousMachine = platform::pc::SetMachine(&machine);
  platform::pc::PortOut(0x3F8 + platform::pc::uart::kLcr, platform::pc::uart::kLcrDlab);
  platform::pc::PortOut(0x3F8 + platform::pc::uart::kDll, 12);  // 9600 bit/s
  platform::pc::PortOut(0x3F8 + platform::pc::uart::kDlm, 0);
  platform::pc::PortOut(0x3F8 + platform::pc::uart::kLcr, 0x03);
  platform::pc::PortOut(0x3F8 + platform::pc::uart::kFcr, 0x01);
  ASSERT_EQ(::write(side.Caller(), "abcd", 4), 4);
  // Four characters take 4 x 1042 us on the line; a wait that returned for
  // the socket would let no time pass and come back again and again.
  const std::int64_t start = clock.MonotonicMicros();
  int waits = 0;
  while (clock.MonotonicMicros() - start < 4 * 1042 && waits < 100) {
    platform::host::IdleWait(1'000'000);
    ++waits;
  }
  EXPECT_LE(waits, 12);
  std::string got;
  while (platform::pc::PortIn(0x3F8 + platform::pc::uart::kLsr) & platform::pc::uart::kLsrDr)
    got += static_cast<char>(platform::pc::PortIn(0x3F8 + platform::pc::uart::kRbr));
  EXPECT_EQ(got, "abcd");
  platform::host::HostWaitReset();
  platform::pc::SetMachine(previousMachine);
  platform::pc::SetClock(previousClock);
}

// A test clock that counts the door's waits: on it, each wait is a sleep
// (and each bus access one of the machine's bus cycle, which is no wait).
class CountingClock final : public platform::pc::Clock {
 public:
  CountingClock(platform::pc::ManualClock& clock, std::int64_t busCycleMicros) : clock_(clock), busCycle_(busCycleMicros) {}
  platform::pc::LocalTime Local() override { return clock_.Local(); }
  std::int64_t MicrosOfDay() override { return clock_.MicrosOfDay(); }
  std::int64_t MonotonicMicros() override { return clock_.MonotonicMicros(); }
  void Sleep(std::int64_t micros) override {
    if (micros != busCycle_) ++waits;
    clock_.Sleep(micros);
  }
  int waits = 0;

 private:
  platform::pc::ManualClock& clock_;
  std::int64_t busCycle_;
};

// A paste into the chat is taken as fast as the line brings it: on a clock
// that moves only when the door waits, the chat is through a paste in the
// time the line takes to carry it, waking about once a tick meanwhile.
TEST_F(LinePacingTest, TheChatTakesAPasteAtTheLinesRate) {
  constexpr int kBaud = 9600;
  constexpr std::size_t kPaste = 3000;
  testsupport::KitScreen screen;
  serial_test::SerialRig rig;  // its clock is the session's
  serial_test::RigUart& com1 = rig.AddUart(0x3F8, 4);
  screen.MakeCallerSession(kBaud);
  doorkit::SetCallerPortDefaults();
  doorkit::ReopenPort();
  ASSERT_TRUE(doorkit::CallerPortOpen());
  CountingClock counting(rig.clock, rig.machine.busCycleMicros);
  platform::pc::Clock* previousClock = platform::pc::SetClock(&counting);
  const std::string f1 = {'\0', 0x3B};
  platform::host::keyboard::InjectKeys(reinterpret_cast<const std::uint8_t*>(f1.data()), 2);
  // Bytes the chat takes without echoing them, then EXIT on a line of its own.
  const std::string paste = std::string(kPaste, '\x01') + "\rEXIT\r";
  com1.line.Feed(paste);
  const std::int64_t start = rig.clock.MonotonicMicros();
  const int waitsBefore = counting.waits;
  try {
    doorkit::InKey();
  } catch (const platform::dos::ProcessExit&) {
    ADD_FAILURE() << "the visit ended in the chat";
  }
  const std::int64_t took = rig.clock.MonotonicMicros() - start;
  platform::pc::SetClock(previousClock);
  EXPECT_EQ(com1.line.Waiting(), 0u);
  EXPECT_FALSE(doorkit::Input().ChatActive);
  // 10 bits a character: the line's rate is 960 characters a second.
  const std::int64_t lineMicros = static_cast<std::int64_t>(paste.size()) * 10 * 1'000'000 / kBaud;
  EXPECT_GE(took, lineMicros);
  EXPECT_LE(took, lineMicros + lineMicros / 20) << "characters a second: " << paste.size() * 1'000'000 / took;
  EXPECT_LE(counting.waits - waitsBefore, took / platform::host::kTickMicros + 10);
}

}  // namespace
