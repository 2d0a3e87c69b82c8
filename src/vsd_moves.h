/*
 * vsd_moves.h - short fills and copies for the row decoder.
 *
 * Not exported; shared with the benchmark, whose bare loop uses the same
 * moves so that the limit it sets is a fair one.
 *
 * Why not memset and memcpy: GCC turns a memset or memcpy of a size it cannot
 * know, below 72, into a string instruction (rep stos, rep movs) that is slow
 * to start, and a row's packets are mostly short.  These take a few plain
 * moves instead.  A whole row (72 bytes) is stored as the host most likely
 * reads it, four moves of 16 and one of 8, so that the host's copy of the row
 * can take its bytes straight from the stores still in flight.
 */
#ifndef VSD_MOVES_H
#define VSD_MOVES_H

#include <cassert>
#include <cstdint>
#include <cstring>

namespace pntg_moves {

// The most a move stores: one row.
constexpr uint32_t kMoveMax = 72;

// Fill(dst, value, n) and Copy(dst, src, n), for n from 0 to kMoveMax (72):
// exactly dst[0..n) is written, 16 bytes at a time from the start, then 8, 4
// or 1 at a time for the rest, where the last move may overlap the one
// before.  Above 72 they would leave bytes unwritten (16 at n = 80, 32 at 96,
// 64 at 128), so n above 72 is a caller's fault, checked in debug builds:
// every caller clamps to the room left in the row.  src and dst do not
// overlap.
struct Bytes16 {
  uint8_t v[16];
};

inline void Fill(uint8_t *dst, uint8_t value, uint32_t n) {
  assert(n <= kMoveMax);
  Bytes16 v;
  std::memset(v.v, value, sizeof v.v);
  uint32_t k = 0;
  if (n >= 16) {
    std::memcpy(dst, v.v, 16);
    if (n >= 32) {
      std::memcpy(dst + 16, v.v, 16);
      if (n >= 48) {
        std::memcpy(dst + 32, v.v, 16);
        if (n >= 64) std::memcpy(dst + 48, v.v, 16);
      }
    }
    k = n & ~UINT32_C(15);
  }
  const uint32_t rest = n - k;  // 0 to 15
  if (rest >= 8) {
    std::memcpy(dst + k, v.v, 8);
    if (rest > 8) std::memcpy(dst + n - 8, v.v, 8);
  } else if (rest >= 4) {
    std::memcpy(dst + k, v.v, 4);
    if (rest > 4) std::memcpy(dst + n - 4, v.v, 4);
  } else if (rest > 0) {
    dst[k] = value;  // 1 to 3 bytes: first, middle, last
    dst[k + rest / 2] = value;
    dst[n - 1] = value;
  }
}

inline void Move(uint8_t *dst, const uint8_t *src, uint32_t size) {
  Bytes16 v;  // src and dst never overlap; through a register all the same
  std::memcpy(v.v, src, size);
  std::memcpy(dst, v.v, size);
}

inline void Copy(uint8_t *dst, const uint8_t *src, uint32_t n) {
  assert(n <= kMoveMax);
  uint32_t k = 0;
  if (n >= 16) {
    Move(dst, src, 16);
    if (n >= 32) {
      Move(dst + 16, src + 16, 16);
      if (n >= 48) {
        Move(dst + 32, src + 32, 16);
        if (n >= 64) Move(dst + 48, src + 48, 16);
      }
    }
    k = n & ~UINT32_C(15);
  }
  const uint32_t rest = n - k;
  if (rest >= 8) {
    Move(dst + k, src + k, 8);
    if (rest > 8) Move(dst + n - 8, src + n - 8, 8);
  } else if (rest >= 4) {
    Move(dst + k, src + k, 4);
    if (rest > 4) Move(dst + n - 4, src + n - 4, 4);
  } else if (rest > 0) {
    dst[k] = src[k];
    dst[k + rest / 2] = src[k + rest / 2];
    dst[n - 1] = src[n - 1];
  }
}

}  // namespace pntg_moves

#endif /* VSD_MOVES_H */
