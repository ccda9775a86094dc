/*
 * Keeps the test double's two streams: fed characters queue in order until taken one by one, and
 * sent bytes gather until a test takes them all.
 */
#include "platform/pc/line.h"

namespace platform::pc {

void MemoryLine::Feed(std::string_view bytes) {
  for (char c : bytes) incoming_.push_back({static_cast<std::uint8_t>(c), 0});
}

std::string MemoryLine::TakeSent() {
  std::string out;
  out.swap(sent_);
  return out;
}

std::optional<LineChar> MemoryLine::Receive(std::int64_t) {
  if (incoming_.empty()) return std::nullopt;
  LineChar c = incoming_.front();
  incoming_.pop_front();
  return c;
}

void MemoryLine::SetBreak(bool on) {
  // Repeating an on that already holds starts no second break.
  if (on && !breakOn_) ++breaks_;
  breakOn_ = on;
}

void MemoryLine::SetModemOutputs(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

}  // namespace platform::pc
