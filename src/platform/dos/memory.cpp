/*
 * Each call looks up the current machine anew, so a block is released to the heap current then,
 * whichever heap gave it.
 */
#include "platform/dos/memory.h"

#include "platform/dos/process.h"
#include "platform/pc/machine.h"

namespace platform::dos {

void* HeapAllocate(std::uint32_t size) { return pc::CurrentMachine().heap.Allocate(size); }

// The heap reports a refused release by returning false; turning that into error 204 happens here.
void HeapRelease(void* block, std::uint32_t size) {
  if (!pc::CurrentMachine().heap.Release(block, size)) RunError(kInvalidPointerOperation);
}

std::uint32_t HeapFreeBytes() { return pc::CurrentMachine().heap.FreeBytes(); }

}  // namespace platform::dos
