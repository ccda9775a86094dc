#include "platform/host/host_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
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
    platform::host::HostWaitReset();
    platform::pc::SetClock(nullptr);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  void UseManualClock() { platform::pc::SetClock(&clock_); }
  void Send() { ASSERT_EQ(::write(pipe_[1], "k", 1), 1); }

  platform::pc::ManualClock clock_{{2024, 5, 1, 23, 59, 59, 0}};
  int pipe_[2] = {-1, -1};
};

TEST_F(HostWaitTest, TestClockMovesOnByTheWaitWhenNothingComes) {
  UseManualClock();
  platform::host::AddWaitDescriptor(pipe_[0]);
  EXPECT_FALSE(platform::host::IdleWait(54'925));
  EXPECT_EQ(clock_.MonotonicMicros(), 54'925);
}

TEST_F(HostWaitTest, InputEndsTheWaitAtOnce) {
  UseManualClock();
  platform::host::AddWaitDescriptor(pipe_[0]);
  Send();
  EXPECT_TRUE(platform::host::IdleWait(1'000'000));
  EXPECT_EQ(clock_.MonotonicMicros(), 0);
}

TEST_F(HostWaitTest, RemovedDescriptorNoLongerWakes) {
  UseManualClock();
  platform::host::AddWaitDescriptor(pipe_[0]);
  platform::host::AddWaitDescriptor(pipe_[0]);
  platform::host::RemoveWaitDescriptor(pipe_[0]);
  Send();
  EXPECT_FALSE(platform::host::IdleWait(1000));
  EXPECT_EQ(clock_.MonotonicMicros(), 1000);
}

TEST_F(HostWaitTest, EarliestWakeTimeShortensOneWait) {
  UseManualClock();
  platform::host::WakeBy(700);
  platform::host::WakeBy(300);
  platform::host::WakeBy(900);
  platform::host::IdleWait(1'000'000);
  EXPECT_EQ(clock_.MonotonicMicros(), 300);
  platform::host::IdleWait(2000);  // the wake time was used up
  EXPECT_EQ(clock_.MonotonicMicros(), 2300);
}

TEST_F(HostWaitTest, HostClockWaitsInPoll) {
  platform::host::AddWaitDescriptor(pipe_[0]);
  EXPECT_FALSE(platform::host::IdleWait(2000));
  Send();
  EXPECT_TRUE(platform::host::IdleWait(10'000'000));
}

// A descriptor closed without being removed, its file still open under
// another number, and the number then taken by another pipe and added again:
// the wait goes by the new pipe, not by what the old one still has.
TEST_F(HostWaitTest, ANumberReusedByAnotherFileIsWatchedAsThatFile) {
  platform::host::AddWaitDescriptor(pipe_[0]);
  EXPECT_FALSE(platform::host::IdleWait(1000));
  const int oldFile = ::dup(pipe_[0]);
  ASSERT_GE(oldFile, 0);
  int other[2];
  ASSERT_EQ(::pipe(other), 0);
  ASSERT_EQ(::dup2(other[0], pipe_[0]), pipe_[0]);  // closes the old file's number, reuses it
  ::close(other[0]);
  platform::host::AddWaitDescriptor(pipe_[0]);
  Send();  // into the old file, which the number no longer names
  EXPECT_FALSE(platform::host::IdleWait(2000)) << "the old file's input ended the wait";
  EXPECT_FALSE(platform::host::TakeInputSeen(pipe_[0]));
  ASSERT_EQ(::write(other[1], "k", 1), 1);
  EXPECT_TRUE(platform::host::IdleWait(10'000'000));
  EXPECT_TRUE(platform::host::TakeInputSeen(pipe_[0]));
  ::close(oldFile);
  ::close(other[1]);
}

// A file epoll cannot watch (a regular file) is watched as poll() does: it
// always has input.
TEST_F(HostWaitTest, ARegularFileEndsEveryWait) {
  const int file = ::memfd_create("host_wait", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  platform::host::AddWaitDescriptor(pipe_[0]);
  platform::host::AddWaitDescriptor(file);
  EXPECT_TRUE(platform::host::IdleWait(10'000'000));
  EXPECT_TRUE(platform::host::TakeInputSeen(file));
  EXPECT_FALSE(platform::host::TakeInputSeen(pipe_[0]));
  platform::host::RemoveWaitDescriptor(file);
  EXPECT_FALSE(platform::host::IdleWait(1000));
  Send();
  EXPECT_TRUE(platform::host::IdleWait(10'000'000));
  EXPECT_TRUE(platform::host::TakeInputSeen(pipe_[0]));
  ::close(file);
}

TEST_F(HostWaitTest, StopSignalEndsTheProcessAfterTheWait) {
  platform::dos::ProcessReset();
  char name[] = "daytally";
  char* argv[] = {name, nullptr};
  platform::dos::ProcessInit(1, argv);
  UseManualClock();
  std::raise(SIGTERM);
  try {
    platform::host::IdleWait(1000);
    FAIL() << "the wait returned";
  } catch (const platform::dos::ProcessExit& e) {
    EXPECT_EQ(e.code, 128 + SIGTERM);
  }
  platform::dos::ProcessReset();
}

// A stop that lands after the last check and before the host sleeps ends that
// sleep at once: the wait of a minute returns long before its time.
TEST_F(HostWaitTest, AStopJustBeforeTheHostSleepsEndsTheSleep) {
  platform::dos::ProcessReset();
  char name[] = "daytally";
  char* argv[] = {name, nullptr};
  platform::dos::ProcessInit(1, argv);
  platform::host::AddWaitDescriptor(pipe_[0]);
  // Nothing after the raise looks for the signal before the host sleeps.
  std::raise(SIGTERM);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(platform::host::IdleWait(60'000'000), platform::dos::ProcessExit);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // Taken, the signal no longer cuts waits short: its wake is gone.
  pollfd wake{platform::host::SignalWakeFd(), POLLIN, 0};
  ASSERT_GE(wake.fd, 0);
  EXPECT_EQ(::poll(&wake, 1, 0), 0) << "the signal's wake is still there";
  platform::dos::ProcessReset();
}

}  // namespace
