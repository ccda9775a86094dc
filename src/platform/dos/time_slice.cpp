#include "platform/dos/time_slice.h"

#include "platform/host/host_wait.h"

namespace platform {

static_assert(kSliceMicros == kTickMicros, "a slice is the host's tick");

bool GiveUpSlice(std::int64_t maxMicros) { return IdleWait(maxMicros); }

}  // namespace platform
