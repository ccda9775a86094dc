#include "support/fake_time.h"

namespace testsupport {

std::vector<std::pair<std::string, std::string>> FakeTimeEnv(const std::string& clock) {
  // In a sanitizer build the preload comes ahead of the ASan run-time, which
  // ASan must not refuse; leak checks would report the library's own.
  return {{"LD_PRELOAD", FAKETIME_LIBRARY},
          {"FAKETIME", clock},
          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
}

}  // namespace testsupport
