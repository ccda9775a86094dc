/*
 * Builds the environment entries that put a child program on a libfaketime clock.
 */
#include "support/fake_time.h"

namespace testsupport {

std::vector<std::pair<std::string, std::string>> FakeTimeEnv(const std::string& clock) {
  return {{"LD_PRELOAD", FAKETIME_LIBRARY}, {"FAKETIME", clock}, {"ASAN_OPTIONS", kSanitizerOptions}};
}

}  // namespace testsupport
