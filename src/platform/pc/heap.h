#pragma once
// The door's heap, with the budget a DOS program has: blocks of up to 65,521
// bytes (a segment less the allocator's paragraph of slack), handed out in
// 8-byte granules, released by pointer and size, and a count of free bytes.
// A test can shrink the budget or refuse allocations to cause exhaustion.

#include <cstdint>
#include <map>
#include <memory>

namespace platform::pc {

inline constexpr std::uint32_t kMaxHeapBlock = 65'521;
inline constexpr std::uint32_t kHeapGranule = 8;
// What is left of conventional memory for the door's heap under a BBS.
inline constexpr std::uint32_t kDefaultHeapBudget = 393'216;

class Heap {
 public:
  explicit Heap(std::uint32_t budget = kDefaultHeapBudget) : budget_(budget) {}
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // A zero-filled block, or nullptr when `size` is 0 or above kMaxHeapBlock,
  // the budget cannot cover it, or allocations are being refused.
  void* Allocate(std::uint32_t size);
  // False, with nothing released, for a block that is not live or was
  // allocated with another size.
  bool Release(void* block, std::uint32_t size);
  std::uint32_t FreeBytes() const;
  std::size_t LiveBlocks() const { return blocks_.size(); }

  // Exhaustion for tests: a new budget (what is in use stays in use), or the
  // next `count` allocations succeed and every later one is refused (-1: none refused).
  void SetBudget(std::uint32_t budget) { budget_ = budget; }
  void RefuseAfter(int count) { grantsLeft_ = count; }

 private:
  static std::uint32_t Granules(std::uint32_t size);

  std::uint32_t budget_;
  std::uint32_t used_ = 0;
  int grantsLeft_ = -1;
  std::map<const void*, std::pair<std::unique_ptr<std::byte[]>, std::uint32_t>> blocks_;
};

}  // namespace platform::pc
