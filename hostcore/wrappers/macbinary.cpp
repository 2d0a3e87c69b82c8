/*
 * macbinary.cpp - MacBinary I, II and III: a 128-byte header, then the data
 * fork padded to a multiple of 128, then the resource fork.
 *
 *   0       zero
 *   1       name length, 1 to 63
 *   2-64    the name, Mac Roman
 *   65-68   type ("PNTG")            69-72  creator ("MPNT")
 *   73      Finder flags, high byte  74     zero
 *   75-80   window position, folder  81     protected flag
 *   82      zero
 *   83-86   data fork length         87-90  resource fork length (big-endian)
 *   91-94   created                  95-98  modified: seconds since 1904-01-01,
 *                                            the writer's local time
 *   99-100  comment length (II)      101    Finder flags, low byte (II)
 *   102-105 "mBIN" (III)             106    script (III)
 *   116-119 unpacked length (II)     120-121 secondary header length (II)
 *   122     version that wrote it    123    version needed to read it
 *   124-125 CRC-16/XMODEM of bytes 0 to 123 (II, III)
 *
 * MacBinary I has no CRC: bytes 99 to 125 are zero.  A header with every
 * mark of II or III (versions 129 or 130 at 122 and 123, a data fork that
 * fits) whose CRC fails is taken for a damaged one.  A header that is none
 * of these is not taken for MacBinary at all.  A data fork length above
 * 0x7FFFFFFF, or one that runs past the end of the file, is reported here
 * and judged by the caller (identify.cpp: a fork that is merely overstated
 * is read as far as it goes).
 */
#include <cstring>

#include "../identify.h"

// PNTG_HOST_PORTABLE leaves the x86-64 paths out, so that the tests can run
// the portable code on this machine too.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PNTG_HOST_PORTABLE)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace pntg {

namespace {

constexpr size_t kHeader = 128;
constexpr uint32_t kMaxFork = 0x7FFFFFFF;  // lengths are signed on the Mac
constexpr int64_t kMacEpoch = 2082844800;  // seconds from 1904-01-01 to 1970-01-01
constexpr uint8_t kVersionII = 129;        // bytes 122 and 123: 129 wrote or needs II, 130 III
constexpr uint8_t kVersionIII = 130;

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

namespace {

// CRC-16/XMODEM is the remainder of the message, read first bit highest,
// times x^16, divided by P = x^16 + x^12 + x^5 + 1; the register is that
// remainder for what has been read so far.

// The CRC of each byte value, and of each byte followed by 1 to 7 zero
// bytes: eight bytes a step with eight independent look-ups ("slicing by
// eight") in place of 64 shifts.
struct CrcTable {
  uint16_t value[8][256];
  constexpr CrcTable() : value() {
    for (int b = 0; b < 256; ++b) {
      uint16_t crc = static_cast<uint16_t>(b << 8);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      value[0][b] = crc;
    }
    for (int k = 1; k < 8; ++k) {
      for (int b = 0; b < 256; ++b) {
        uint16_t prev = value[k - 1][b];
        value[k][b] = static_cast<uint16_t>(prev << 8 ^ value[0][prev >> 8]);
      }
    }
  }
};
constexpr CrcTable kCrc;

uint16_t CrcTableDriven(const uint8_t *data, size_t size, uint16_t crc) {
  const auto &t = kCrc.value;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // The register's two bytes meet the first two data bytes; the other six
    // enter as they are.
    const uint8_t *p = data + i;
    unsigned a = (crc >> 8 ^ p[0]) & 0xFF, b = (crc ^ p[1]) & 0xFF;
    crc = static_cast<uint16_t>(t[7][a] ^ t[6][b] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
                                t[0][p[7]]);
  }
  for (; i < size; ++i) crc = static_cast<uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ data[i]) & 0xFF]);
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PNTG_HOST_PORTABLE)
#define PNTG_CRC_CLMUL 1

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

// Asked of the processor on first use, not through the compiler's own check,
// whose set-up runs at the start of every program linked with it.
bool HasClmul() {
  static const bool has = [] {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSSE3) != 0;
  }();
  return has;
}
#endif

}  // namespace

uint16_t Crc16Xmodem(const uint8_t *data, size_t size, uint16_t crc) {
#ifdef PNTG_CRC_CLMUL
  if (size >= 64 && HasClmul()) return CrcClmul(data, size, crc);
#endif
  return CrcTableDriven(data, size, crc);
}

bool IdentifyMacBinary(const uint8_t *d, size_t size, MacBinary *out) {
  *out = MacBinary();
  if (size < kHeader) return false;
  if (d[0] != 0 || d[74] != 0 || d[1] < 1 || d[1] > 63) return false;
  uint32_t dataLength = Be32(d + 83), resourceLength = Be32(d + 87);

  bool crcStored = Be16(d + 124) != 0;
  bool crcOk = crcStored && Crc16Xmodem(d, 124) == Be16(d + 124);
  if (crcOk) {
    out->container = std::memcmp(d + 102, "mBIN", 4) == 0 ? PNTG_CONTAINER_MACBINARY_III : PNTG_CONTAINER_MACBINARY_II;
  } else if (crcStored && d[82] == 0 && d[122] >= kVersionII && d[123] >= kVersionII && d[123] <= kVersionIII &&
             dataLength <= size - kHeader) {
    // Every mark of a II or III header but the CRC, and a data fork that
    // fits: a damaged header, reported as such rather than read past.
    out->container = std::memcmp(d + 102, "mBIN", 4) == 0 ? PNTG_CONTAINER_MACBINARY_III : PNTG_CONTAINER_MACBINARY_II;
    out->crcFails = true;
  } else {
    // MacBinary I: byte 82 and bytes 99 to 125 zero.  (A II header whose CRC
    // fails is not MacBinary: the bytes are something else.)
    if (d[82] != 0) return false;
    for (size_t i = 99; i < 126; ++i) {
      if (d[i] != 0) return false;
    }
    if (dataLength == 0 && resourceLength == 0) return false;
    out->container = PNTG_CONTAINER_MACBINARY_I;
  }
  // A length no Mac wrote (0xFFFFFFFF, 0x80000000, as some writers leave an
  // unknown one) in a header that is MacBinary in every other way: damaged.
  // The resource fork is not read, so its length does not matter.
  out->lengthInvalid = dataLength > kMaxFork;

  uint64_t offset = kHeader;
  if (out->container != PNTG_CONTAINER_MACBINARY_I) {
    // A secondary header, rounded up to 128, sits before the data fork.
    uint64_t secondary = Be16(d + 120);
    offset += (secondary + 127) / 128 * 128;
  }
  out->dataOffset = offset;
  out->dataLength = dataLength;
  out->resourceLength = resourceLength;
  out->forkPastEnd = !(offset <= size && dataLength <= size - offset);

  MacFacts &f = out->facts;
  f.name = MacRomanToUtf8(d + 2, d[1]);
  std::memcpy(f.type, d + 65, 4);
  std::memcpy(f.creator, d + 69, 4);
  f.hasType = true;
  uint32_t created = Be32(d + 91), modified = Be32(d + 95);
  if (created != 0) {
    f.created = int64_t(created) - kMacEpoch;
    f.hasDates |= 1;
  }
  if (modified != 0) {
    f.modified = int64_t(modified) - kMacEpoch;
    f.hasDates |= 2;
  }
  f.localTime = true;
  return true;
}

}  // namespace pntg
