/*
 * Passes each call to the heap of the machine current at that moment; a release that heap refuses
 * ends in RunError.
 */
#include "platform/dos/memory.h"

#include "platform/dos/process.h"
#include "platform/pc/machine.h"

namespace platform {

void* HeapAllocate(std::uint32_t size) { return CurrentMachine().heap.Allocate(size); }

void HeapRelease(void* block, std::uint32_t size) {
  if (!CurrentMachine().heap.Release(block, size)) RunError(kInvalidPointerOperation);
}

std::uint32_t HeapFreeBytes() { return CurrentMachine().heap.FreeBytes(); }

}  // namespace platform
