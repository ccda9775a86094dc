#include "platform/pc/heap.h"


namespace platform::pc {

std::uint32_t Heap::Granules(std::uint32_t size) {
  return (size + kHeapGranule - 1) / kHeapGranule * kHeapGranule;
}

void* Heap::Allocate(std::uint32_t size) {
  if (size == 0 || size > kMaxHeapBlock) return nullptr;
  std::uint32_t need = Granules(size);
  // SetBudget can leave less than is in use; testing that first keeps the unsigned subtraction
  // from wrapping.
  if (used_ > budget_ || need > budget_ - used_) return nullptr;
  if (grantsLeft_ == 0) return nullptr;
  if (grantsLeft_ > 0) --grantsLeft_;
  auto block = std::make_unique<std::byte[]>(size);  // zero-filled
  void* p = block.get();
  blocks_.emplace(p, std::pair{std::move(block), size});
  used_ += need;
  return p;
}

bool Heap::Release(void* block, std::uint32_t size) {
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.second != size) return false;
  used_ -= Granules(size);
  blocks_.erase(it);
  return true;
}

std::uint32_t Heap::FreeBytes() const { return used_ > budget_ ? 0 : budget_ - used_; }

}  // namespace platform::pc
