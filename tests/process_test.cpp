/*
 * Ends the program in two ways, by Halt and by a pending stop signal, and checks that both run the
 * exit handlers and then throw ProcessExit with the code. The handler list and signal state are
 * shared by the whole process, so the tests reset them before and after.
 */
#include "platform/dos/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

TEST(ProcessTest, ExitChainRunsInReverseOrderOnce) {
  platform::ProcessReset();
  std::vector<int> order;
  platform::AddExitHandler([&] { order.push_back(1); });
  platform::AddExitHandler([&] { order.push_back(2); });
  try {
    platform::Halt(7);
    FAIL();
  } catch (const platform::ProcessExit& e) {
    EXPECT_EQ(e.code, 7);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  platform::ProcessReset();
}

}  // namespace

namespace {

TEST(ProcessTest, StopSignalEndsThroughTheExitChain) {
  platform::ProcessReset();
  char prog[] = "daytally";
  char* argv[] = {prog, nullptr};
  platform::ProcessInit(1, argv);
  bool closed = false;
  platform::AddExitHandler([&] { closed = true; });
  platform::CheckStopSignal();  // nothing pending: returns
  EXPECT_FALSE(closed);
  // raise returns after the handler has run, so the request is already pending at the next check;
  // the code is then 128 + 15 = 143.
  raise(SIGTERM);
  try {
    platform::CheckStopSignal();
    FAIL() << "a pending SIGTERM must end the process";
  } catch (const platform::ProcessExit& e) {
    EXPECT_EQ(e.code, 128 + SIGTERM);
  }
  EXPECT_TRUE(closed);
  platform::ProcessReset();
}

}  // namespace
