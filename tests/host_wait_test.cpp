#include "platform/host/host_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "platform/pc/clock.h"
#include "platform/dos/process.h"

namespace {

class HostWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(pipe_), 0); }
  void TearDown() override {
    // Wait state outlives a test, so it is reset before the pipe closes and its descriptor numbers
    // can be used again.
    platform::HostWaitReset();
    // The clock is a member of the fixture and must not stay installed after it.
    platform::SetClock(nullptr);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  void UseManualClock() { platform::SetClock(&clock_); }
  void Send() { ASSERT_EQ(::write(pipe_[1], "k", 1), 1); }

  platform::ManualClock clock_{{2024, 5, 1, 23, 59, 59, 0}};
  int pipe_[2] = {-1, -1};
};

TEST_F(HostWaitTest, TestClockMovesOnByTheWaitWhenNothingComes) {
  UseManualClock();
  platform::AddWaitDescriptor(pipe_[0]);
  EXPECT_FALSE(platform::IdleWait(54'925));
  EXPECT_EQ(clock_.MonotonicMicros(), 54'925);
}

TEST_F(HostWaitTest, InputEndsTheWaitAtOnce) {
  UseManualClock();
  platform::AddWaitDescriptor(pipe_[0]);
  Send();
  EXPECT_TRUE(platform::IdleWait(1'000'000));
  EXPECT_EQ(clock_.MonotonicMicros(), 0);
}

TEST_F(HostWaitTest, RemovedDescriptorNoLongerWakes) {
  UseManualClock();
  platform::AddWaitDescriptor(pipe_[0]);
  platform::AddWaitDescriptor(pipe_[0]);
  // One removal is enough although the descriptor was added twice.
  platform::RemoveWaitDescriptor(pipe_[0]);
  Send();
  EXPECT_FALSE(platform::IdleWait(1000));
  EXPECT_EQ(clock_.MonotonicMicros(), 1000);
}

TEST_F(HostWaitTest, EarliestWakeTimeShortensOneWait) {
  UseManualClock();
  platform::WakeBy(700);
  platform::WakeBy(300);
  platform::WakeBy(900);
  platform::IdleWait(1'000'000);
  EXPECT_EQ(clock_.MonotonicMicros(), 300);
  // The later times went too: had 700 been kept, this wait would have ended there and not at 2300.
  platform::IdleWait(2000);  // the wake time was used up
  EXPECT_EQ(clock_.MonotonicMicros(), 2300);
}

TEST_F(HostWaitTest, HostClockWaitsInPoll) {
  platform::AddWaitDescriptor(pipe_[0]);
  EXPECT_FALSE(platform::IdleWait(2000));
  Send();
  // The byte is already in the pipe, so the ten seconds are not waited out.
  EXPECT_TRUE(platform::IdleWait(10'000'000));
}

TEST_F(HostWaitTest, StopSignalEndsTheProcessAfterTheWait) {
  platform::ProcessReset();
  char name[] = "daytally";
  char* argv[] = {name, nullptr};
  platform::ProcessInit(1, argv);
  UseManualClock();
  // The signal is raised before the wait, yet it surfaces only inside IdleWait, as a ProcessExit.
  std::raise(SIGTERM);
  try {
    platform::IdleWait(1000);
    FAIL() << "the wait returned";
  } catch (const platform::ProcessExit& e) {
    EXPECT_EQ(e.code, 128 + SIGTERM);
  }
  platform::ProcessReset();
}

// A stop that lands after the last check and before the host sleeps ends that
// sleep at once: the wait of a minute returns long before its time.
TEST_F(HostWaitTest, AStopJustBeforeTheHostSleepsEndsTheSleep) {
  platform::ProcessReset();
  char name[] = "daytally";
  char* argv[] = {name, nullptr};
  platform::ProcessInit(1, argv);
  platform::AddWaitDescriptor(pipe_[0]);
  // Nothing after the raise looks for the signal before the host sleeps.
  std::raise(SIGTERM);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(platform::IdleWait(60'000'000), platform::ProcessExit);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // Taken, the signal no longer cuts waits short: its wake is gone.
  pollfd wake{platform::SignalWakeFd(), POLLIN, 0};
  ASSERT_GE(wake.fd, 0);
  EXPECT_EQ(::poll(&wake, 1, 0), 0) << "the signal's wake is still there";
  platform::ProcessReset();
}

}  // namespace
