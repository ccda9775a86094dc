#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// ASAN_OPTIONS for every program a test starts. In a sanitizer build the
// libfaketime preload comes ahead of the ASan run-time, which ASan must not
// refuse; leak checks would report the library's own.
inline constexpr const char* kSanitizerOptions = "verify_asan_link_order=0:detect_leaks=0";

// What a program's environment needs to run on a set clock: libfaketime
// preloaded, with `clock` as libfaketime reads it ("@YYYY-MM-DD HH:MM:SS" to start there,
// optionally followed by " xN" to run N times as fast; "%" to follow a file).
//
// The library is preloaded directly rather than through the faketime
// wrapper: the wrapper keeps a named semaphore and shared memory per process
// id in /dev/shm, leaves them behind when it is killed, and a later wrapper
// that gets the same process id then refuses to start.
std::vector<std::pair<std::string, std::string>> FakeTimeEnv(const std::string& clock);

}  // namespace testsupport
