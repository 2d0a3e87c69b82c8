// test_heap.cpp - the library's heap for test builds: the ordinary allocator,
// with a counter that can fail the k-th allocation.
#include "test_heap.h"

#include <atomic>
#include <cstdlib>

#include "vs_heap.h"

namespace {
std::atomic<long> g_count{0};
std::atomic<long> g_fail_at{-1};
std::atomic<bool> g_fail_all{false};
std::atomic<long> g_live{0};
}  // namespace

extern "C" void *vs_heap_alloc(size_t size) {
  const long index = g_count.fetch_add(1);
  if (g_fail_all.load() || index == g_fail_at.load()) return nullptr;
  void *p = std::malloc(size != 0 ? size : 1);
  if (p != nullptr) g_live.fetch_add(1);
  return p;
}

extern "C" void vs_heap_free(void *block) {
  if (block != nullptr) g_live.fetch_sub(1);
  std::free(block);
}

namespace pntg_test {
void TestHeap::FailAt(int64_t k) { g_fail_at.store(static_cast<long>(k)); }
void TestHeap::FailAll(bool on) { g_fail_all.store(on); }
int64_t TestHeap::allocations() { return g_count.load(); }
int64_t TestHeap::live_blocks() { return g_live.load(); }
void TestHeap::Reset() { g_count.store(0); }
}  // namespace pntg_test
