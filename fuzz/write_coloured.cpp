// The board's markup on any bytes, in both graphics modes: after every text
// the window and both cursors stay in their bounds and nothing outside the
// window is drawn. The first byte is the session's shape; the rest is cut
// into texts at each line end, as the door's lines are. A pause byte finds a
// key waiting for it, as a sysop would press one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/host/keyboard.h"
#include "platform/pc/video.h"
#include "support/kit_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzsupport::StartKitSession(fuzzsupport::ShapeFromByte(data[0]));
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    end = end == std::string_view::npos ? all.size() : end + 1;
    // A text is at most a counted string's 255 characters.
    const std::string_view text = all.substr(at, std::min<std::size_t>(end - at, 255));
    at += text.size();
    static constexpr std::uint8_t kSpace = ' ';
    for (int n = static_cast<int>(std::count(text.begin(), text.end(), '\x01')); n > 0; --n)
      platform::keyboard::InjectKeys(&kSpace, 1);
    doorkit::WriteColoured(text);
    fuzzsupport::CheckConsole();
    const doorkit::KitState& k = doorkit::Kit();
    if (k.CursorCol < 1 || k.CursorCol > platform::video::kColumns || k.CursorRow < 1 || k.CursorRow > k.ScreenRows)
      fuzzsupport::Fail("tracked cursor outside the screen");
  }
  fuzzsupport::CheckVideoMemory();
  return 0;
}
