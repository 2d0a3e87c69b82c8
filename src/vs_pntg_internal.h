/*
 * vs_pntg_internal.h - what the two halves of the library share and a host
 * does not see.
 */
#ifndef VS_PNTG_INTERNAL_H
#define VS_PNTG_INTERNAL_H

#include "vs_pntg.h"

/* The index of output routine ID id (1 to 65) in Proc.SoRtns: ID order,
 * except that the entries of IDs 15 and 16 stand before the one of ID 14. */
static inline int SoSlot(int id) {
  if (id == 14) return 15;
  if (id == 15 || id == 16) return id - 2;
  return id - 1;
}

#endif /* VS_PNTG_INTERNAL_H */
