/*
 * Hands out zeroed blocks against a fixed budget. Allocate records each block by address with the
 * size asked for and charges its rounded size; Release needs that same size to find the charge to
 * give back. The free functions forward to the current machine's heap.
 */
#include "platform/heap.h"

#include "platform/machine.h"
#include "platform/process.h"

namespace platform {

std::uint32_t Heap::Granules(std::uint32_t size) {
  return (size + kHeapGranule - 1) / kHeapGranule * kHeapGranule;
}

void* Heap::Allocate(std::uint32_t size) {
  if (size == 0 || size > kMaxHeapBlock) return nullptr;
  std::uint32_t need = Granules(size);
  // The first test keeps the unsigned subtraction from wrapping when more is used than the budget
  // allows.
  if (used_ > budget_ || need > budget_ - used_) return nullptr;
  if (grantsLeft_ == 0) return nullptr;
  if (grantsLeft_ > 0) --grantsLeft_;
  auto block = std::make_unique<std::byte[]>(size);  // zero-filled
  void* p = block.get();
  blocks_.emplace(p, std::pair{std::move(block), size});
  used_ += need;
  return p;
}

void Heap::Release(void* block, std::uint32_t size) {
  auto it = blocks_.find(block);
  // An unknown address, null included, or a size other than the one requested ends here.
  if (it == blocks_.end() || it->second.second != size) RunError(kInvalidPointerOperation);
  used_ -= Granules(size);
  blocks_.erase(it);
}

std::uint32_t Heap::FreeBytes() const { return used_ > budget_ ? 0 : budget_ - used_; }

void* HeapAllocate(std::uint32_t size) { return CurrentMachine().heap.Allocate(size); }
void HeapRelease(void* block, std::uint32_t size) { CurrentMachine().heap.Release(block, size); }
std::uint32_t HeapFreeBytes() { return CurrentMachine().heap.FreeBytes(); }

}  // namespace platform
