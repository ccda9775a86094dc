#pragma once
// A fixture whose every test starts and ends with the door's modules as at
// program start (see modules.h).

#include <gtest/gtest.h>

#include "support/modules.h"

namespace testsupport {

class FreshModules : public ::testing::Test {
 protected:
  void SetUp() override { ResetModules(); }
  void TearDown() override { ResetModules(); }
};

}  // namespace testsupport
