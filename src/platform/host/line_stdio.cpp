#include <unistd.h>

#include <atomic>

#include "platform/host/lines.h"

namespace platform::host {
namespace {

// Set by the process's signal handler, so lock-free.
std::atomic<bool> stdioOpen{false};
std::atomic<bool> hungUp{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The caller on stdin and stdout: a hang-up of the terminal or the session
// (SIGHUP) ends the call as the stream's end does.
class StdioLine final : public StreamLine {
 public:
  using StreamLine::StreamLine;
  ~StdioLine() override { stdioOpen.store(false); }

 protected:
  pc::ModemInputs StreamInputs() override {
    if (hungUp.load()) Stream().End("the caller hung up (SIGHUP)");
    return StreamLine::StreamInputs();
  }
};

}  // namespace

bool TakeStdioHangUp() {
  if (!stdioOpen.load()) return false;
  hungUp.store(true);
  return true;
}

OpenedLine OpenStdioLine(LineOptions options) {
  hungUp.store(false);
  auto stream = std::make_unique<ByteStream>(STDIN_FILENO, STDOUT_FILENO, Ownership::kHanded);
  auto line = std::make_unique<StdioLine>(std::move(stream), options);
  stdioOpen.store(true);
  return {std::move(line), {}};
}

}  // namespace platform::host
