// The board's markup on any bytes, in both graphics modes: after every text
// the window and both cursors stay in their bounds and nothing outside the
// window is drawn. The first byte is the session's shape; the rest is cut
// into texts at each line end, as the door's lines are. A pause byte finds a
// key waiting for it, as a sysop would press one. And SendAndPlace, which
// writes runs of characters into their cells at once, places the same bytes
// exactly as it does one at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/console.h"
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
      platform::host::keyboard::InjectKeys(&kSpace, 1);
    doorkit::WriteColoured(text);
    fuzzsupport::CheckConsole();
    const doorkit::KitState& k = doorkit::Kit();
    if (k.CursorCol < 1 || k.CursorCol > platform::pc::video::kColumns || k.CursorRow < 1 || k.CursorRow > k.ScreenRows)
      fuzzsupport::Fail("tracked cursor outside the screen");
  }
  fuzzsupport::CheckVideoMemory();

  const auto placed = [&](bool whole) {
    fuzzsupport::StartKitSession(fuzzsupport::ShapeFromByte(data[0]));
    if (whole) {
      doorkit::SendAndPlace(all);
    } else {
      for (char c : all) doorkit::SendAndPlace(std::string_view(&c, 1));
    }
    const auto cells = platform::pc::video::DisplayedCells();
    std::vector<std::uint8_t> seen(cells.begin(), cells.end());
    seen.push_back(doorkit::Kit().CursorCol);
    seen.push_back(doorkit::Kit().CursorRow);
    seen.push_back(static_cast<std::uint8_t>(platform::dos::console::WhereY()));
    return seen;
  };
  if (placed(true) != placed(false)) fuzzsupport::Fail("SendAndPlace of a text differs from its characters one by one");
  return 0;
}
