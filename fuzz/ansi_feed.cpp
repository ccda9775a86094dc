// The local ANSI emulation on any bytes: after every byte the window, both
// cursors and the parameter store stay in their bounds, and nothing outside
// the window is drawn. Fed again as texts (runs of plain text go to the
// console whole), it draws exactly the same screen.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "doorkit/ansi_feed.h"
#include "platform/dos/console.h"
#include "platform/pc/video.h"
#include "support/kit_session.h"

namespace {

namespace video = platform::pc::video;

struct Drawn {
  std::vector<std::uint8_t> cells;
  video::Cursor cursor;
  std::uint8_t attr;
  bool operator==(const Drawn& o) const {
    return cells == o.cells && cursor.row == o.cursor.row && cursor.col == o.cursor.col && attr == o.attr;
  }
};

Drawn Screen() {
  const auto cells = video::DisplayedCells();
  return {{cells.begin(), cells.end()}, video::HardwareCursor(), platform::dos::console::TextAttr()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto shape = fuzzsupport::ShapeFromByte(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzzsupport::StartKitSession(shape);
  for (char c : text) {
    doorkit::AnsiFeed(c);
    fuzzsupport::CheckConsole();
  }
  fuzzsupport::CheckVideoMemory();
  const Drawn byByte = Screen();

  // The same bytes as texts, cut at every line end as the door's lines come.
  fuzzsupport::StartKitSession(shape);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    doorkit::AnsiFeed(text.substr(at, end - at));
    at = end;
  }
  fuzzsupport::CheckConsole();
  fuzzsupport::CheckVideoMemory();
  if (!(Screen() == byByte)) fuzzsupport::Fail("texts draw another screen than their bytes one by one");
  return 0;
}
