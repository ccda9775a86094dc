#pragma once
// The run-time's heap calls (GetMem, FreeMem, MemAvail) on the current
// machine's heap.

#include <cstdint>

namespace platform::dos {

inline constexpr int kInvalidPointerOperation = 204;

void* HeapAllocate(std::uint32_t size);
// Releasing a block that is not live, or with another size, is the run-time
// library's invalid pointer operation (run-time error 204).
void HeapRelease(void* block, std::uint32_t size);
std::uint32_t HeapFreeBytes();

}  // namespace platform::dos
