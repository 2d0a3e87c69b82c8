// test_heap.h - a heap that fails on demand, linked into the test programs in
// place of the library's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pntg_test {

// Counts the library's allocations on all threads and fails the k-th one
// (0-based) while armed; live_blocks() is what the library still holds.
struct TestHeap {
  static void FailAt(int64_t k);  // -1 disarms
  static void FailAll(bool on);
  static int64_t allocations();
  static int64_t live_blocks();
  static void Reset();
};

// Arms the heap for the life of a scope.
class HeapFailure {
 public:
  explicit HeapFailure(int64_t k) {
    TestHeap::Reset();
    TestHeap::FailAt(k);
  }
  ~HeapFailure() {
    TestHeap::FailAt(-1);
    TestHeap::FailAll(false);
  }
  HeapFailure(const HeapFailure &) = delete;
  HeapFailure &operator=(const HeapFailure &) = delete;
};

}  // namespace pntg_test
