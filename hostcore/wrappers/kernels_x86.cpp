/*
 * kernels_x86.cpp - the wrappers' inner loops with x86-64 vector
 * instructions: BinHex text 16 characters at a time (SSSE3) or 32 (AVX2),
 * a byte looked for 16 at a time, and CRC-16/XMODEM folded 64 bytes at a
 * time with carry-less multiplication (PCLMULQDQ).  Each gives what its portable form in
 * binhex.cpp or crc16.cpp gives; kernels.h says when this file is built
 * empty.  Each routine carries its own target attribute, so that the rest of
 * the build stays for the baseline processor, and each is called only after
 * the processor has been asked.
 */
#include "kernels.h"

#if defined(PNTG_HOST_X86) && !defined(PNTG_HOST_WASM_SIMD)
#include <cpuid.h>
#include <immintrin.h>

namespace pntg {
namespace x86 {

namespace {

constexpr size_t kBlock = 16;  // characters taken at once
#ifdef PNTG_HOST_X86_AVX2
constexpr size_t kWide = 32;  // and with AVX2
#endif

// BinHex text sixteen characters at a time, from the alphabet's groups
// (kernels.h): a group's member bits and its offset are one byte shuffle
// each.
constexpr const BinHexGroups &kGroups = kBinHexGroups;

}  // namespace

#define PNTG_SSSE3_TARGET __attribute__((target("ssse3")))

// Decodes the whole blocks of 16 characters from d + i, every one of them a
// character of the alphabet (what CompactBlocks16 and the steps between its
// runs keep, so that none is checked again here), writing 12 bytes a block
// at out + *m (and up to 4 bytes past them, which the caller has room for);
// returns where the whole blocks end.
PNTG_SSSE3_TARGET size_t DecodeBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m) {
  const __m128i offset = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kGroups.offset));
  const __m128i low4 = _mm_set1_epi8(15);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t n = *m;
  for (; size - i >= 16; i += 16, n += 12) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
    __m128i group = _mm_and_si128(_mm_srli_epi16(c, 3), low4);
    __m128i v = _mm_add_epi8(c, _mm_shuffle_epi8(offset, group));
    // Four 6-bit values to a 24-bit number in each 32-bit lane, then its
    // three bytes, highest first.
    __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), _mm_shuffle_epi8(quads, order));
  }
  *m = n;
  return i;
}

// Copies the characters of whole blocks of 16 from d + i to out + *n while
// each block holds only characters of the alphabet and at most one stretch
// of blanks (a line end), leaving the blanks out; returns where it stopped,
// at a block that holds anything else, or 32 characters from the end.  May
// write up to 31 bytes past what it keeps.
PNTG_SSSE3_TARGET size_t CompactBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *n) {
  const __m128i members = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kGroups.members));
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i low3 = _mm_set1_epi8(7), low4 = _mm_set1_epi8(15);
  size_t kept = *n;
  for (; size - i >= 2 * kBlock; i += kBlock) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
    __m128i group = _mm_and_si128(_mm_srli_epi16(c, 3), low4);
    __m128i in = _mm_and_si128(_mm_shuffle_epi8(members, group), _mm_shuffle_epi8(bits, _mm_and_si128(c, low3)));
    unsigned others =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(in, _mm_setzero_si128()), c)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + kept), c);
    if (others == 0) {
      kept += kBlock;
      continue;
    }
    __m128i blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))),
                     _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t'))));
    if (static_cast<unsigned>(_mm_movemask_epi8(blank)) != others) break;
    unsigned first = static_cast<unsigned>(__builtin_ctz(others));
    unsigned stretch = static_cast<unsigned>(__builtin_ctz(~(others >> first)));
    if (others >> first != (1u << stretch) - 1) break;
    // What follows the blanks, moved up over them.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + kept + first),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i + first + stretch)));
    kept += kBlock - stretch;
  }
  *n = kept;
  return i;
}

PNTG_SSSE3_TARGET const uint8_t *FindByte16(const uint8_t *p, size_t n, uint8_t c) {
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  size_t i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    __m128i hits = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), want);
    unsigned at = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (at != 0) return p + i + __builtin_ctz(at);
  }
  for (; i < n; ++i) {
    if (p[i] == c) return p + i;
  }
  return nullptr;
}

// Asked of the processor on first use, not through the compiler's own check,
// whose set-up runs at the start of every program linked with it.
bool HasSsse3() {
  static const bool has = [] {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
  }();
  return has;
}

#ifdef PNTG_HOST_X86_AVX2
// The same two steps 32 characters at a time: the tables repeated in both
// 128-bit lanes, which the byte shuffles keep apart.
#define PNTG_AVX2_TARGET __attribute__((target("avx2")))

namespace {

PNTG_AVX2_TARGET inline __m256i Members32(__m256i c, __m256i *group) {
  const __m256i members =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kGroups.members)));
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32,
                                        64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  *group = _mm256_and_si256(_mm256_srli_epi16(c, 3), _mm256_set1_epi8(15));
  __m256i in = _mm256_and_si256(_mm256_shuffle_epi8(members, *group),
                                _mm256_shuffle_epi8(bits, _mm256_and_si256(c, _mm256_set1_epi8(7))));
  // Set where c is not a member, or 0x80 and up.
  return _mm256_or_si256(_mm256_cmpeq_epi8(in, _mm256_setzero_si256()), c);
}

}  // namespace

// As DecodeBlocks16, 32 characters to 24 bytes, writing up to 8 bytes past
// them.
PNTG_AVX2_TARGET size_t DecodeBlocks32(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m) {
  const __m256i offset =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kGroups.offset)));
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                         9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);  // each lane's 12 bytes, one after the other
  size_t n = *m;
  for (; size - i >= kWide; i += kWide, n += 24) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i));
    __m256i group = _mm256_and_si256(_mm256_srli_epi16(c, 3), low4);
    __m256i v = _mm256_add_epi8(c, _mm256_shuffle_epi8(offset, group));
    __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), pack);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n), bytes);
  }
  *m = n;
  return i;
}

// As CompactBlocks16, 32 characters at a time, stopping 64 characters from
// the end; may write up to 63 bytes past what it keeps.
PNTG_AVX2_TARGET size_t CompactBlocks32(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *n) {
  size_t kept = *n;
  for (; size - i >= 2 * kWide; i += kWide) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i));
    __m256i group;
    uint64_t others = static_cast<uint32_t>(_mm256_movemask_epi8(Members32(c, &group)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + kept), c);
    if (others == 0) {
      kept += kWide;
      continue;
    }
    __m256i blank = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\r'))),
        _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\t'))));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(blank)) != others) break;
    // 64 bits, so that the complement below always has a bit set.
    unsigned first = static_cast<unsigned>(__builtin_ctzll(others));
    unsigned stretch = static_cast<unsigned>(__builtin_ctzll(~(others >> first)));
    if (others >> first != (uint64_t{1} << stretch) - 1) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + kept + first),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i + first + stretch)));
    kept += kWide - stretch;
  }
  *n = kept;
  return i;
}

// AVX2, and a system that saves its registers (XCR0 bits 1 and 2).
bool HasAvx2() {
  static const bool has = [] {
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
  }();
  return has;
}
#endif

#ifdef PNTG_HOST_X86_CLMUL
namespace {

// x^n mod P.
constexpr long long XPowMod(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return r;
}
constexpr long long kX128 = XPowMod(128), kX192 = XPowMod(192), kX256 = XPowMod(256), kX320 = XPowMod(320);
constexpr long long kX384 = XPowMod(384), kX448 = XPowMod(448), kX512 = XPowMod(512), kX576 = XPowMod(576);

// Folding with carry-less multiplication.  Sixteen bytes, byte 0 highest,
// are a polynomial A of degree below 128.  Moving A on by D bits (so that
// the next D bits can be added below it) is A·x^D; with A = H·x^64 + L that
// is congruent, mod P, to H·(x^(D+64) mod P) + L·(x^D mod P), which has
// degree below 80 and so fits 128 bits again.  Four lanes of 16 bytes fold
// side by side (64 bytes a step, D = 512), then fold into one; whole blocks
// of 16 left over fold in with D = 128.  At the end A is congruent to all
// that was folded, and its CRC, A·x^16 mod P, is the table's CRC of A's 16
// bytes from a zero register; the last bytes go through the table.
#define PNTG_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

// Sixteen bytes from p, byte 0 highest.
PNTG_CLMUL_TARGET inline __m128i LoadBlock(const uint8_t *p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

// A moved on by the D bits whose constants k holds (x^(D+64), x^D mod P).
PNTG_CLMUL_TARGET inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

}  // namespace

PNTG_CLMUL_TARGET uint16_t CrcClmul(const uint8_t *data, size_t size, uint16_t crc) {
  const __m128i by512 = _mm_set_epi64x(kX576, kX512);
  const __m128i by384 = _mm_set_epi64x(kX448, kX384);
  const __m128i by256 = _mm_set_epi64x(kX320, kX256);
  const __m128i by128 = _mm_set_epi64x(kX192, kX128);

  // The register enters as the first two bytes would (size >= 64 here).
  __m128i a0 = _mm_xor_si128(LoadBlock(data), _mm_set_epi64x(static_cast<int64_t>(uint64_t(crc) << 48), 0));
  __m128i a1 = LoadBlock(data + 16), a2 = LoadBlock(data + 32), a3 = LoadBlock(data + 48);
  size_t i = 64;
  for (; size - i >= 64; i += 64) {
    a0 = _mm_xor_si128(Fold(a0, by512), LoadBlock(data + i));
    a1 = _mm_xor_si128(Fold(a1, by512), LoadBlock(data + i + 16));
    a2 = _mm_xor_si128(Fold(a2, by512), LoadBlock(data + i + 32));
    a3 = _mm_xor_si128(Fold(a3, by512), LoadBlock(data + i + 48));
  }
  __m128i a = _mm_xor_si128(_mm_xor_si128(Fold(a0, by384), Fold(a1, by256)), _mm_xor_si128(Fold(a2, by128), a3));
  for (; size - i >= 16; i += 16) a = _mm_xor_si128(Fold(a, by128), LoadBlock(data + i));

  uint8_t bytes[16];
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), _mm_shuffle_epi8(a, reverse));
  return CrcTableDriven(data + i, size - i, CrcTableDriven(bytes, sizeof bytes, 0));
}

bool HasClmul() {
  static const bool has = [] {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSSE3) != 0;
  }();
  return has;
}

#endif  // PNTG_HOST_X86_CLMUL

}  // namespace x86
}  // namespace pntg

#endif  // PNTG_HOST_X86 && !PNTG_HOST_WASM_SIMD
