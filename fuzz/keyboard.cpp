// The sysop's keyboard decoder on any bytes from the terminal, arriving in
// pieces with pauses between them: every extended key's 0 is followed by its
// scan code, no more than two key bytes come of one terminal byte, and a
// sequence cut off by a pause is decided once the pause has run out.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"
#include "platform/pc/clock.h"
#include "support/kit_session.h"

namespace {

namespace kb = platform::host::keyboard;

constexpr const char* kTerminals[] = {"xterm", "linux", "vt100", "screen", "rxvt", "xterm-256color", ""};
constexpr std::size_t kMaxInput = 4096;  // well inside a pipe's buffer

std::size_t DrainKeys() {
  std::size_t n = 0;
  while (kb::KeyAvailable()) {
    const std::uint8_t b = kb::ReadKeyByte();
    ++n;
    if (b == 0) {
      if (!kb::KeyAvailable()) fuzzsupport::Fail("an extended key's 0 without its scan code");
      kb::ReadKeyByte();
      ++n;
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  FuzzedDataProvider in(data, size);
  platform::pc::ManualClock& clock = fuzzsupport::SessionClock();
  clock = platform::pc::ManualClock{platform::pc::LocalTime{2024, 6, 15, 10, 0, 0, 0}};
  platform::pc::SetClock(&clock);
  platform::host::HostWaitReset();
  kb::KeyboardReset();
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) fuzzsupport::Fail("no pipe");
  kb::KeyboardAttach(pipeFds[0], in.PickValueInArray(kTerminals));

  std::size_t typed = 0, keys = 0;
  while (in.remaining_bytes() > 0) {
    const std::vector<std::uint8_t> piece = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
    if (::write(pipeFds[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) fuzzsupport::Fail("pipe full");
    typed += piece.size();
    keys += DrainKeys();
    // Sometimes the next piece comes at once, sometimes after the Esc pause.
    if (in.ConsumeBool()) clock.Advance(kb::kEscapePauseMicros + 1);
  }
  ::close(pipeFds[1]);
  clock.Advance(kb::kEscapePauseMicros + 1);
  keys += DrainKeys();
  if (keys > 2 * typed) fuzzsupport::Fail("more key bytes than the terminal's bytes can give");
  kb::KeyboardReset();
  ::close(pipeFds[0]);
  return 0;
}
