#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/lines.h"

namespace platform {
namespace {

std::atomic<bool> hungUp{false};

extern "C" void OnHangUp(int) { hungUp.store(true); }

// The caller on stdin and stdout: a hang-up of the terminal or the session
// (SIGHUP) ends the call as the stream's end does.
class StdioLine final : public StreamLine {
 public:
  using StreamLine::StreamLine;

 protected:
  ModemInputs StreamInputs() override {
    if (hungUp.load()) Stream().End("the caller hung up (SIGHUP)");
    return StreamLine::StreamInputs();
  }
};

}  // namespace

OpenedLine OpenStdioLine(LineOptions options) {
  hungUp.store(false);
  struct sigaction sa {};
  sa.sa_handler = OnHangUp;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  auto stream = std::make_unique<ByteStream>(STDIN_FILENO, STDOUT_FILENO, Ownership::kHanded);
  return {std::make_unique<StdioLine>(std::move(stream), options), {}};
}

}  // namespace platform
