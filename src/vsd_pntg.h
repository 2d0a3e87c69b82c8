/*
 * vsd_pntg.h - the MacPaint reader's private area and its own routines.
 *
 * The first VW_PRIVATE_SIZE bytes of every Proc belong to the reader and are
 * laid out as PntgPrivate.  The first 8 bytes are the resume state that the
 * host copies out and back with VwGetData / VwSetData, so their layout is part
 * of the contract: SavedPos at 0, RowsLeft at 4, two reserved bytes at 6.
 */
#ifndef VSD_PNTG_H
#define VSD_PNTG_H

#include "vs_pntg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PNTG_BLOCK_SIZE 4096   /* the reader reads whole 4096-byte blocks */
#define PNTG_BUFFER_ALLOC 4106 /* the block and 10 bytes that nothing touches */

/* The reader's read buffer record.  While a stream is open, the offset of the
 * next byte is BufEnd - 4096 + BufValid - BufLeft (32-bit, fields signed). */
typedef struct PntgBuffer {
  int16_t BufValid;      /* bytes the last block read gave: 0 to 4096 (4096 at
                            open); below 4096 means the data end in this block */
  uint32_t BufEnd;       /* file offset just past the block held; multiple of
                            4096 */
  uint16_t BufAllocated; /* 1 while the read buffer is held */
  void *BufHandle;       /* the heap block, as allocated; what is released */
  uint8_t *BufBase;      /* first byte of the read buffer */
  int16_t BufLeft;       /* bytes still to take before the next refill; below
                            0 once the buffer is used up */
  uint8_t *BufPtr;       /* the next byte, while BufLeft >= 0 */
} PntgBuffer;

typedef struct PntgPrivate {
  uint32_t SavedPos;               /* offset of the next byte, as VwStreamTell saw it */
  uint16_t RowsLeft;               /* rows of the section still to deliver */
  uint8_t Reserved[2];             /* set only by VwSetData */
  ImageHeader Header;              /* handed to SoImageHeader */
  PntgBuffer Buffer;               /* the read buffer record */
  uint8_t RowBuffer[VW_ROW_BYTES]; /* the row handed to SoImageRow */
} PntgPrivate;

#ifdef __cplusplus
static_assert(offsetof(PntgPrivate, SavedPos) == 0, "resume state: SavedPos at 0");
static_assert(offsetof(PntgPrivate, RowsLeft) == 4, "resume state: RowsLeft at 4");
static_assert(offsetof(PntgPrivate, Reserved) == 6, "resume state: reserved at 6");
static_assert(offsetof(PntgPrivate, Header) == VW_RESUME_SIZE, "ImageHeader follows the resume state");
static_assert(offsetof(PntgPrivate, Buffer) > offsetof(PntgPrivate, Header), "field order");
static_assert(offsetof(PntgPrivate, RowBuffer) > offsetof(PntgPrivate, Buffer), "field order");
static_assert(sizeof(PntgPrivate) <= VW_PRIVATE_SIZE, "the private area holds the reader's fields");
static_assert(alignof(PntgPrivate) <= alignof(void *), "the private area is pointer-aligned");
#endif

/* The reader's record inside a Proc. */
static inline PntgPrivate *PntgArea(Proc *proc) { return (PntgPrivate *)(void *)proc->Private.Bytes; }

/* PntgFilBuf, PntgSeek, AllocateMemory, GetInt and GetLong are exported and
 * declared with their contracts in vs_pntg.h. */

/* The byte step: the next byte, 0 to 255, or -1 once the data have ended.
 * One decrement, one test and one pointer step while the buffer lasts. */
static inline int32_t PntgGetc(CharHandle c, Proc *proc) {
  PntgBuffer *b = &PntgArea(proc)->Buffer;
  b->BufLeft = (int16_t)(b->BufLeft - 1); /* PntgFilBuf keeps it off INT16_MIN */
  if (b->BufLeft >= 0) return *b->BufPtr++;
  return PntgFilBuf(c, proc);
}

#ifdef __cplusplus
}
#endif

#endif /* VSD_PNTG_H */
