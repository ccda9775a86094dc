#include "platform/process.h"

#include <gtest/gtest.h>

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
