/*
 * vs_heap.h - where the library takes and returns heap memory.
 *
 * Every allocation of the library (Proc, CharHandle, read buffer) goes through
 * these two routines, which live in a file of their own so that a test build
 * can link a heap that fails on demand in their place.  Not exported.
 */
#ifndef VS_HEAP_H
#define VS_HEAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block of at least size bytes (size 0 is taken as 1), or null. */
void *vs_heap_alloc(size_t size);
/* Returns a block from vs_heap_alloc; null does nothing. */
void vs_heap_free(void *block);

#ifdef __cplusplus
}
#endif

#endif /* VS_HEAP_H */
