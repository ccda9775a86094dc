/*
 * Checks the heap's accounting, first on Heap objects alone and then through the free functions,
 * which work on the installed machine's heap. A request is charged to a budget in rounded-up
 * granules, and the caller must give the requested size again on release. A refused allocation
 * yields null, while a bad release through HeapRelease ends in a run-time error thrown as
 * ProcessExit.
 */
#include "platform/pc/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/pc/machine.h"
#include "platform/dos/memory.h"
#include "platform/dos/process.h"

namespace {

using namespace platform::pc;
using namespace platform::dos;

TEST(HeapTest, CountsFreeBytesInGranules) {
  Heap heap(1000);
  void* a = heap.Allocate(10);  // takes 16
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(heap.FreeBytes(), 984u);
  void* b = heap.Allocate(8);
  EXPECT_EQ(heap.FreeBytes(), 976u);
  EXPECT_EQ(static_cast<unsigned char*>(a)[9], 0);  // zero-filled
  std::memset(a, 0xAA, 10);
  heap.Release(a, 10);
  heap.Release(b, 8);
  EXPECT_EQ(heap.FreeBytes(), 1000u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(HeapTest, BlockSizeLimits) {
  Heap heap;
  EXPECT_EQ(heap.Allocate(0), nullptr);
  EXPECT_EQ(heap.Allocate(kMaxHeapBlock + 1), nullptr);
  void* big = heap.Allocate(kMaxHeapBlock);
  ASSERT_NE(big, nullptr);
  heap.Release(big, kMaxHeapBlock);
  // The full budget is back, so neither the two refusals nor the largest block left a charge
  // behind.
  EXPECT_EQ(heap.FreeBytes(), kDefaultHeapBudget);
}

TEST(HeapTest, RefusesWhatTheBudgetCannotCover) {
  Heap heap(64);
  // 60 rounds up to 64 and uses the whole budget, so even one more granule is refused.
  void* a = heap.Allocate(60);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(heap.Allocate(8), nullptr);
  heap.SetBudget(0);  // exhausted: nothing more, what is in use stays
  // With 64 bytes in use against a budget of 0, the free count stops at zero instead of wrapping
  // below it.
  EXPECT_EQ(heap.FreeBytes(), 0u);
  heap.Release(a, 60);
  EXPECT_EQ(heap.Allocate(1), nullptr);
}

TEST(HeapTest, RefuseAfterGrantsACount) {
  Heap heap;
  heap.RefuseAfter(2);
  void* a = heap.Allocate(100);
  void* b = heap.Allocate(100);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(heap.Allocate(100), nullptr);
  // A negative count lifts the limit, and allocation works again.
  heap.RefuseAfter(-1);
  void* c = heap.Allocate(100);
  EXPECT_NE(c, nullptr);
  for (void* p : {a, b, c}) heap.Release(p, 100);
}

TEST(HeapTest, ReleaseOfAnUnknownBlockOrWrongSizeIsARunTimeError) {
  Machine machine;
  Machine* previous = SetMachine(&machine);
  std::string message;
  void* a = HeapAllocate(32);
  for (auto [block, size] : {std::pair{a, 33u}, std::pair{static_cast<void*>(&machine), 32u}}) {
    // The direct call only returns false and leaves the block live, so the same bad release can be
    // repeated through HeapRelease and the correct one still succeeds at the end.
    EXPECT_FALSE(machine.heap.Release(block, size));
    ProcessReset();
    SetMessageSink([&](std::string_view line) { message = line; });
    try {
      HeapRelease(block, size);
      ADD_FAILURE() << "no run-time error";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.code, kInvalidPointerOperation);
    }
    EXPECT_EQ(message.rfind("Runtime error 204 ", 0), 0u) << message;
  }
  HeapRelease(a, 32);
  ProcessReset();
  SetMachine(previous);
}

TEST(HeapTest, EachMachineHasItsOwnHeap) {
  Machine machine;
  Machine* previous = SetMachine(&machine);
  machine.heap.SetBudget(100);
  void* p = HeapAllocate(50);
  EXPECT_NE(p, nullptr);
  // 50 rounds up to 56, and 100 - 56 leaves 44.
  EXPECT_EQ(HeapFreeBytes(), 44u);
  HeapRelease(p, 50);
  SetMachine(previous);
  EXPECT_EQ(machine.heap.LiveBlocks(), 0u);
}

}  // namespace
