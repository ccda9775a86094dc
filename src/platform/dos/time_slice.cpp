/*
 * Hands a program's idle time to the host's wait, whose tick must equal kSliceMicros.
 */
#include "platform/dos/time_slice.h"

#include "platform/host/host_wait.h"

namespace platform::dos {

static_assert(kSliceMicros == host::kTickMicros, "a slice is the host's tick");

bool GiveUpSlice(std::int64_t maxMicros) { return host::IdleWait(maxMicros); }

}  // namespace platform::dos
