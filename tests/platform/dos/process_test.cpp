/*
 * Checks how the DOS process layer ends a run. Halt and a pending stop signal both run the
 * registered exit handlers, then surface as a ProcessExit exception whose code the tests catch.
 * The handler list is shared by the whole process, so each test calls ProcessReset at its start
 * and end.
 */
#include "platform/dos/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

TEST(ProcessTest, ExitChainRunsInReverseOrderOnce) {
  platform::dos::ProcessReset();
  std::vector<int> order;
  platform::dos::AddExitHandler([&] { order.push_back(1); });
  platform::dos::AddExitHandler([&] { order.push_back(2); });
  try {
    platform::dos::Halt(7);
    FAIL();
  } catch (const platform::dos::ProcessExit& e) {
    EXPECT_EQ(e.code, 7);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  platform::dos::ProcessReset();
}

}  // namespace

namespace {

TEST(ProcessTest, StopSignalEndsThroughTheExitChain) {
  platform::dos::ProcessReset();
  char prog[] = "daytally";
  char* argv[] = {prog, nullptr};
  platform::dos::ProcessInit(1, argv);
  bool closed = false;
  platform::dos::AddExitHandler([&] { closed = true; });
  platform::dos::CheckStopSignal();  // nothing pending: returns
  EXPECT_FALSE(closed);
  // raise returns only after the handler has run, so the signal is already pending at the next
  // check.
  raise(SIGTERM);
  try {
    platform::dos::CheckStopSignal();
    FAIL() << "a pending SIGTERM must end the process";
  } catch (const platform::dos::ProcessExit& e) {
    EXPECT_EQ(e.code, 128 + SIGTERM);
  }
  EXPECT_TRUE(closed);
  platform::dos::ProcessReset();
}

}  // namespace
