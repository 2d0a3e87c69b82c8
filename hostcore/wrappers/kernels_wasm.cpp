/*
 * kernels_wasm.cpp - the wrappers' inner loops with WebAssembly SIMD
 * instructions: BinHex text 16 characters at a time, a byte looked for 64 at
 * a time, and CRC-16/XMODEM folded 128 bytes at a time through 16-entry
 * tables.  Each gives what its portable form in binhex.cpp or crc16.cpp
 * gives (web/kernel_check.cpp checks it, in Node); kernels.h says when this
 * file is built empty.
 *
 * Written for WebAssembly's own instructions, not through emscripten's SSE
 * headers, and for what the engines make of them (V8 on x86-64, read with
 * node --print-wasm-code): i8x16.swizzle gives 0 for an index of 16 and up,
 * so the bytes 0x80 and up fall out of a table with no mask of their own;
 * a swizzle is two instructions (a saturating add and PSHUFB), but a byte
 * shift (i8x16.shr_u) and a general byte shuffle (i8x16.shuffle) have their
 * mask or pattern built anew at every use, inside the loop.  So
 * bytes are shifted here as 16-bit lanes and masked with a mask made once,
 * and bytes are reordered by swizzles from a constant.
 */
#include "kernels.h"

#ifdef PNTG_HOST_WASM_SIMD
#include <wasm_simd128.h>

namespace pntg {
namespace wasm {

namespace {

constexpr size_t kBlock = 16;  // characters, or bytes, a vector holds

// BinHex text sixteen characters at a time, from the alphabet's groups
// (kernels.h): a group's member bits, its blanks' bits and its offset are
// one swizzle each.
constexpr const BinHexGroups &kGroups = kBinHexGroups;

inline v128_t Load(const uint8_t *p) { return wasm_v128_load(p); }
inline void Store(uint8_t *p, v128_t v) { wasm_v128_store(p, v); }

// Bytes shifted right by n: a 16-bit shift and a mask, as i8x16.shr_u is in
// the engines, but with the mask made once, not at every shift.
inline v128_t ShiftRight(v128_t v, int n, v128_t mask) { return wasm_v128_and(wasm_u16x8_shr(v, n), mask); }

// Lanes that are zero, one bit each.
inline unsigned ZeroLanes(v128_t v) {
  return static_cast<unsigned>(wasm_i8x16_bitmask(wasm_i8x16_eq(v, wasm_i8x16_splat(0))));
}

}  // namespace

// As x86::DecodeBlocks16 (kernels.h): each block's 16 values, four to a
// 32-bit lane, made into a 24-bit number there (v0 << 18 | v1 << 12 |
// v2 << 6 | v3), whose three bytes are written highest first.
size_t DecodeBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m) {
  const v128_t offset = Load(kGroups.offset);
  const v128_t low4 = wasm_i8x16_splat(15), low8 = wasm_i16x8_splat(0xFF);
  const v128_t by4096 = wasm_i32x4_splat(0x00011000);  // 16-bit lanes 4096, 1
  // A swizzle, not a shuffle: the engines build a shuffle's pattern anew at
  // every use.  The last four lanes are past the 12 bytes kept.
  const v128_t order = wasm_i8x16_make(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
  size_t n = *m;
  for (; size - i >= kBlock; i += kBlock, n += 12) {
    v128_t c = Load(d + i);
    v128_t v = wasm_i8x16_add(c, wasm_i8x16_swizzle(offset, ShiftRight(c, 3, low4)));
    v128_t pairs = wasm_v128_or(wasm_i16x8_shl(wasm_v128_and(v, low8), 6), wasm_u16x8_shr(v, 8));
    Store(out + n, wasm_i8x16_swizzle(wasm_i32x4_dot_i16x8(pairs, by4096), order));
  }
  *m = n;
  return i;
}

// As x86::CompactBlocks16 (kernels.h): returns 32 characters from the end
// at the latest, and may write up to 31 bytes past what it keeps.
size_t CompactBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *n) {
  const v128_t members = Load(kGroups.members), blanks = Load(kGroups.blanks);
  const v128_t bits = wasm_i8x16_make(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const v128_t low3 = wasm_i8x16_splat(7), low5 = wasm_i8x16_splat(31);
  size_t kept = *n;
  for (; size - i >= 2 * kBlock; i += kBlock) {
    v128_t c = Load(d + i);
    // Groups 16 to 31 are the bytes 0x80 and up, which no table holds.
    v128_t group = ShiftRight(c, 3, low5), bit = wasm_i8x16_swizzle(bits, wasm_v128_and(c, low3));
    unsigned others = ZeroLanes(wasm_v128_and(wasm_i8x16_swizzle(members, group), bit));
    Store(out + kept, c);
    if (others == 0) {
      kept += kBlock;
      continue;
    }
    unsigned blank = ZeroLanes(wasm_v128_and(wasm_i8x16_swizzle(blanks, group), bit)) ^ 0xFFFF;
    if (blank != others) break;
    unsigned first = static_cast<unsigned>(__builtin_ctz(others));
    unsigned stretch = static_cast<unsigned>(__builtin_ctz(~(others >> first)));
    if (others >> first != (1u << stretch) - 1) break;
    // What follows the blanks, moved up over them.
    Store(out + kept + first, Load(d + i + first + stretch));
    kept += kBlock - stretch;
  }
  *n = kept;
  return i;
}

// As x86::FindByte16 (kernels.h), 64 bytes a step while there are 64: the
// four compares gathered into one test, as most steps find nothing.
const uint8_t *FindByte16(const uint8_t *p, size_t n, uint8_t c) {
  const v128_t want = wasm_i8x16_splat(static_cast<int8_t>(c));
  size_t i = 0;
  for (; n - i >= 4 * kBlock; i += 4 * kBlock) {
    v128_t a = wasm_i8x16_eq(Load(p + i), want), b = wasm_i8x16_eq(Load(p + i + 16), want);
    v128_t e = wasm_i8x16_eq(Load(p + i + 32), want), f = wasm_i8x16_eq(Load(p + i + 48), want);
    if (wasm_v128_any_true(wasm_v128_or(wasm_v128_or(a, b), wasm_v128_or(e, f)))) break;
  }
  for (; n - i >= kBlock; i += kBlock) {
    unsigned at = static_cast<unsigned>(wasm_i8x16_bitmask(wasm_i8x16_eq(Load(p + i), want)));
    if (at != 0) return p + i + __builtin_ctz(at);
  }
  for (; i < n; ++i) {
    if (p[i] == c) return p + i;
  }
  return nullptr;
}

namespace {

// The CRC folded.  Read as 16-bit words, first byte highest, a message is a
// polynomial in x^16 whose CRC is the message times x^16 modulo P (crc16.cpp).
// Rows of 32 bytes are 16 words, word i of every row in lane i: lane i
// holds the sum of its words, each multiplied by x^256 for every row after
// its own, modulo P, a 16-bit number.  Moving a lane on by a row is
// multiplying it by x^256 modulo P, which is linear in its bits: the sum of
// what each of its four 4-bit pieces gives, from eight 16-entry tables (the
// high and the low byte for each piece), eight swizzles for 16 lanes.  Four
// sets of lanes take rows in turn, each moved on by x^1024, so that no step
// waits on the one before; then they are moved on into one.  Lane i is
// then word i of a 32-byte message with the CRC of all the rows, which the
// table takes, with what is left over.

// v * x^n modulo P, for v of degree below 16.
constexpr uint32_t MulXPow(uint32_t v, unsigned n) {
  for (unsigned k = 0; k < n; ++k) {
    v <<= 1;
    if (v & 0x10000) v ^= 0x11021;
  }
  return v;
}

// The tables that multiply a lane by x^bits: piece k (bits 4k to 4k + 3)
// gives high[k][value], low[k][value].
struct Mover {
  uint8_t high[4][16];
  uint8_t low[4][16];
  explicit constexpr Mover(unsigned bits) : high(), low() {
    for (unsigned k = 0; k < 4; ++k) {
      for (unsigned v = 0; v < 16; ++v) {
        uint32_t r = MulXPow(v << (4 * k), bits);
        high[k][v] = static_cast<uint8_t>(r >> 8);
        low[k][v] = static_cast<uint8_t>(r);
      }
    }
  }
};
constexpr Mover kBy256(256), kBy512(512), kBy1024(1024);

// Sixteen lanes: their high bytes and their low bytes.
struct Lanes {
  v128_t high, low;
};

// Words 0 to 15 of the 32 bytes at p.
inline Lanes Words(const uint8_t *p) {
  v128_t a = Load(p), b = Load(p + 16);
  const v128_t low8 = wasm_i16x8_splat(0xFF);
  // Little-endian 16-bit lanes: a word's first byte is the lane's low one.
  return {wasm_u8x16_narrow_i16x8(wasm_v128_and(a, low8), wasm_v128_and(b, low8)),
          wasm_u8x16_narrow_i16x8(wasm_u16x8_shr(a, 8), wasm_u16x8_shr(b, 8))};
}

// s moved on by m's bits, plus w.
inline Lanes Move(Lanes s, const Mover &m, Lanes w) {
  const v128_t low4 = wasm_i8x16_splat(15);
  v128_t p3 = ShiftRight(s.high, 4, low4), p2 = wasm_v128_and(s.high, low4);
  v128_t p1 = ShiftRight(s.low, 4, low4), p0 = wasm_v128_and(s.low, low4);
  v128_t high =
      wasm_v128_xor(wasm_v128_xor(wasm_i8x16_swizzle(Load(m.high[3]), p3), wasm_i8x16_swizzle(Load(m.high[2]), p2)),
                    wasm_v128_xor(wasm_i8x16_swizzle(Load(m.high[1]), p1),
                                  wasm_v128_xor(wasm_i8x16_swizzle(Load(m.high[0]), p0), w.high)));
  v128_t low =
      wasm_v128_xor(wasm_v128_xor(wasm_i8x16_swizzle(Load(m.low[3]), p3), wasm_i8x16_swizzle(Load(m.low[2]), p2)),
                    wasm_v128_xor(wasm_i8x16_swizzle(Load(m.low[1]), p1),
                                  wasm_v128_xor(wasm_i8x16_swizzle(Load(m.low[0]), p0), w.low)));
  return {high, low};
}

}  // namespace

uint16_t CrcFolded(const uint8_t *data, size_t size, uint16_t crc) {
  constexpr size_t kRow = 32, kStep = 4 * kRow;
  Lanes a = Words(data), b = Words(data + kRow), c = Words(data + 2 * kRow), e = Words(data + 3 * kRow);
  // The register enters as the first word would (size >= 128 here).
  a.high = wasm_v128_xor(a.high, wasm_u32x4_make(crc >> 8, 0, 0, 0));
  a.low = wasm_v128_xor(a.low, wasm_u32x4_make(crc & 0xFF, 0, 0, 0));
  size_t i = kStep;
  for (; size - i >= kStep; i += kStep) {
    a = Move(a, kBy1024, Words(data + i));
    b = Move(b, kBy1024, Words(data + i + kRow));
    c = Move(c, kBy1024, Words(data + i + 2 * kRow));
    e = Move(e, kBy1024, Words(data + i + 3 * kRow));
  }
  a = Move(Move(a, kBy256, b), kBy512, Move(c, kBy256, e));
  for (; size - i >= kRow; i += kRow) a = Move(a, kBy256, Words(data + i));

  uint8_t words[kRow];
  Store(words, wasm_i8x16_shuffle(a.high, a.low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
  Store(words + 16, wasm_i8x16_shuffle(a.high, a.low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
  return CrcTableDriven(data + i, size - i, CrcTableDriven(words, sizeof words, 0));
}

}  // namespace wasm

namespace x86 {

bool HasSsse3() { return true; }  // an engine without WebAssembly SIMD does not load the module

}  // namespace x86
}  // namespace pntg

#endif  // PNTG_HOST_WASM_SIMD
