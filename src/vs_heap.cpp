/*
 * vs_heap.cpp - the library's heap: the ordinary allocator.
 */
#include "vs_heap.h"

#include <cstdlib>

extern "C" void *vs_heap_alloc(size_t size) { return std::malloc(size != 0 ? size : 1); }

extern "C" void vs_heap_free(void *block) { std::free(block); }
