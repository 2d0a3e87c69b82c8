/*
 * binhex.cpp - BinHex 4.0: a Mac file as 7-bit text.
 *
 * The text begins after an intro line, which writers word differently
 * ("(This file must be converted with BinHex 4.0)", "(This file must be
 * converted; you knew that already.)"), at a colon that starts a line, and
 * ends at the next colon.  Without an intro line, the colon must open a full
 * line of the alphabet (or a whole short text).  Between them every
 * character but line ends and blanks is one of 64, each 6 bits; four make
 * three bytes.  Those bytes are run-length coded: 0x90 n repeats the byte
 * before it until it has appeared n times in all, and 0x90 0 is 0x90 itself.
 * What they decode to:
 *   name length (1 to 63), the name (Mac Roman), a zero byte, type, creator,
 *   Finder flags (2), data fork length (4), resource fork length (4),
 *   CRC of all that (2);
 *   the data fork, its CRC (2); the resource fork, its CRC (2).
 * The CRCs are CRC-16/XMODEM, big-endian.  A CRC that fails is reported as
 * damage and nothing past it is trusted.
 */
#include <cstring>
#include <memory>

#include "../identify.h"

// PNTG_HOST_PORTABLE leaves the x86-64 paths out, so that the tests can run
// the portable code on this machine too; PNTG_HOST_NO_AVX2 leaves out the
// AVX2 path only, so that they can run the SSSE3 one.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PNTG_HOST_PORTABLE)
#include <cpuid.h>
#include <immintrin.h>
#define PNTG_BINHEX_SSSE3 1
#ifndef PNTG_HOST_NO_AVX2
#define PNTG_BINHEX_AVX2 1
#endif
#endif

namespace pntg {

namespace {

constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(sizeof kAlphabet == 65, "64 characters");
constexpr size_t kIntroSearch = 8192;  // where the intro line and the first colon are looked for
constexpr size_t kBareLine = 63;       // without an intro line: characters a full first line has
constexpr size_t kBareShort = 30;      // or a whole text this long, closed by its colon (22 header bytes)
// What every writer's intro line begins with: hcopy -b and BinHex itself go
// on "with BinHex 4.0)", macutils' binhex "; you knew that already.)".
constexpr char kIntro[] = "(This file must be converted";
constexpr size_t kBlock = 16;  // characters taken at once
constexpr size_t kWide = 32;   // and with AVX2

struct Table {
  int8_t value[256];
  constexpr Table() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr Table kTable;

#ifdef PNTG_BINHEX_SSSE3
// Sixteen characters at a time.  The alphabet, split by a character's top
// five bits (c >> 3), is in each group a stretch of consecutive characters
// with one offset from character to value, so a group's member bits and its
// offset are two 16-entry tables, one byte shuffle each.
struct Groups {
  uint8_t members[16];  // bit c & 7: c is in the alphabet
  uint8_t offset[16];   // value - c, modulo 256
  bool consistent = true;
  constexpr Groups() : members(), offset() {
    bool seen[16] = {};
    for (int i = 0; i < 64; ++i) {
      int c = static_cast<unsigned char>(kAlphabet[i]);
      uint8_t o = static_cast<uint8_t>(i - c);
      if (seen[c >> 3] && offset[c >> 3] != o) consistent = false;
      seen[c >> 3] = true;
      members[c >> 3] = static_cast<uint8_t>(members[c >> 3] | 1 << (c & 7));
      offset[c >> 3] = o;
    }
  }
};
constexpr Groups kGroups;
static_assert(kGroups.consistent, "one offset for each group of the alphabet");

#define PNTG_SSSE3_TARGET __attribute__((target("ssse3")))

// Decodes whole blocks of 16 characters of the alphabet from d + i while
// there are, writing 12 bytes a block at out + *m (and up to 4 bytes past
// them, which the caller has room for); returns where it stopped.
PNTG_SSSE3_TARGET size_t DecodeBlocks(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m) {
  const __m128i members = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kGroups.members));
  const __m128i offset = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kGroups.offset));
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i low3 = _mm_set1_epi8(7), low4 = _mm_set1_epi8(15);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t n = *m;
  for (; size - i >= 16; i += 16, n += 12) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
    __m128i group = _mm_and_si128(_mm_srli_epi16(c, 3), low4);
    __m128i in = _mm_and_si128(_mm_shuffle_epi8(members, group), _mm_shuffle_epi8(bits, _mm_and_si128(c, low3)));
    // Not a member, or 0x80 and up (whose group the mask above cut short).
    __m128i out_of = _mm_or_si128(_mm_cmpeq_epi8(in, _mm_setzero_si128()), c);
    if (_mm_movemask_epi8(out_of) != 0) break;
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
PNTG_SSSE3_TARGET size_t CompactBlocks(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *n) {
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

// Asked of the processor on first use (see HasClmul in macbinary.cpp).
bool HasSsse3() {
  static const bool has = [] {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
  }();
  return has;
}

#ifdef PNTG_BINHEX_AVX2
// The same two steps 32 characters at a time: the tables repeated in both
// 128-bit lanes, which the byte shuffles keep apart.
#define PNTG_AVX2_TARGET __attribute__((target("avx2")))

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

// As DecodeBlocks, 32 characters to 24 bytes, writing up to 8 bytes past
// them.
PNTG_AVX2_TARGET size_t DecodeBlocks32(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m) {
  const __m256i offset =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kGroups.offset)));
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                         9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);  // each lane's 12 bytes, one after the other
  size_t n = *m;
  for (; size - i >= kWide; i += kWide, n += 24) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i));
    __m256i group;
    if (_mm256_movemask_epi8(Members32(c, &group)) != 0) break;
    __m256i v = _mm256_add_epi8(c, _mm256_shuffle_epi8(offset, group));
    __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), pack);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n), bytes);
  }
  *m = n;
  return i;
}

// As CompactBlocks, 32 characters at a time, stopping 64 characters from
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
#endif

inline bool Blank(uint8_t c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }
uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Where text first occurs at the start of a line of d[0, limit), or limit
// when it does not.
size_t FindLine(const uint8_t *d, size_t limit, const char *text) {
  size_t n = std::strlen(text);
  for (size_t i = 0; n <= limit && i <= limit - n;) {
    if (std::memcmp(d + i, text, n) == 0) return i;
    const void *end = std::memchr(d + i, '\n', limit - i);
    const void *cr = std::memchr(d + i, '\r', (end != nullptr ? static_cast<const uint8_t *>(end) - d : limit) - i);
    if (cr != nullptr) end = cr;
    if (end == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t *>(end) - d) + 1;
  }
  return limit;
}

// How many of the first bytes of d[0, limit) are plain text: printable
// ASCII, tabs, line and page ends.
size_t PlainText(const uint8_t *d, size_t limit) {
  size_t i = 0;
  while (i < limit && ((d[i] >= 0x20 && d[i] < 0x7F) || d[i] == '\n' || d[i] == '\r' || d[i] == '\t' || d[i] == '\f'))
    i++;
  return i;
}

// Where the coded text begins (just after its colon), or 0 when there is none.
// The intro line and the colon are looked for only where nothing but plain
// text (mail or news headers, say) comes before them: BinHex text after other
// bytes is a part of another file (a PNG's text chunk, a MacPaint header's
// padding), not a BinHex file.
size_t FindStart(const uint8_t *d, size_t size) {
  size_t limit = size < kIntroSearch ? size : kIntroSearch;
  // Both begin with a character of plain text; most files that are not
  // BinHex end the search here.
  if (PlainText(d, limit < 1 ? limit : 1) == 0) return 0;
  // The plain text from the start, read only as far as a place asks.
  size_t plain = 0;
  auto plainTo = [d, &plain](size_t at) {
    if (plain < at) plain += PlainText(d + plain, at - plain);
    return plain >= at;
  };
  size_t intro = FindLine(d, limit, kIntro);
  bool hasIntro = intro < limit && plainTo(intro);
  size_t from = hasIntro ? intro + sizeof kIntro - 1 : 0;
  for (size_t i = from; i < limit; ++i) {
    const void *colon = std::memchr(d + i, ':', limit - i);
    if (colon == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t *>(colon) - d);
    if (i > 0 && d[i - 1] != '\n' && d[i - 1] != '\r') continue;
    if (!plainTo(i)) break;  // other bytes before it: nothing further on can begin the text
    if (hasIntro) return i + 1;
    // No intro line: a full line of the alphabet, or a short text that
    // closes with its colon.
    size_t j = i + 1;
    while (j < size && kTable.value[d[j]] >= 0) j++;
    size_t run = j - i - 1;
    if (run >= kBareLine || (run >= kBareShort && j < size && d[j] == ':')) return i + 1;
  }
  return 0;
}

// The header of the decoded bytes b[0, n): the name, type, creator and fork
// lengths into *out, and where the data fork begins.  False, with
// out->damage, when it is not whole or its CRC fails.
bool ReadHeader(const uint8_t *b, size_t n, BinHex *out) {
  if (n < 1 || b[0] < 1 || b[0] > 63) {
    out->damage = n < 1 ? "the text holds nothing" : "its header is not valid";
    return false;
  }
  size_t nameLength = b[0];
  size_t headerLength = nameLength + 20;  // length, name, zero, type, creator, flags, two lengths
  if (headerLength + 2 > n) {
    out->damage = "the text ends inside its header";
    return false;
  }
  if (Crc16Xmodem(b, headerLength) != Be16(b + headerLength)) {
    out->damage = "the header's CRC does not match";
    return false;
  }
  const uint8_t *h = b + 1 + nameLength + 1;
  MacFacts &f = out->facts;
  f.name = MacRomanToUtf8(b + 1, nameLength);
  std::memcpy(f.type, h, 4);
  std::memcpy(f.creator, h + 4, 4);
  f.hasType = true;
  out->dataLength = Be32(h + 10);
  out->resourceLength = Be32(h + 14);
  out->dataOffset = headerLength + 2;
  return true;
}

// Decoding stopped at the cap: what there is is kept, with its header when
// that is whole, so that the caller can look at the data fork's first bytes.
void Capped(std::vector<uint8_t> *bytes, BinHex *out) {
  out->tooLarge = true;
  if (!ReadHeader(bytes->data(), bytes->size(), out)) {
    out->damage.clear();
    out->dataOffset = bytes->size();
  }
  out->decoded = std::move(*bytes);
}

}  // namespace

bool DecodeBinHex(const uint8_t *d, size_t size, BinHex *out, size_t cap) {
  *out = BinHex();
  size_t start = FindStart(d, size);
  if (start == 0) return false;

  // First the characters between the colons, blanks left out, so that the
  // six bits of each can then be taken without a gap.  Room for the 63 bytes
  // a block may write past what it keeps; not cleared, as only what is
  // written is read.
  std::unique_ptr<uint8_t[]> chars(new uint8_t[size - start + 2 * kWide]);
  size_t count = 0;
  size_t i = start;
#ifdef PNTG_BINHEX_SSSE3
  const bool blocks = HasSsse3();
#endif
#ifdef PNTG_BINHEX_AVX2
  const bool wide = HasAvx2();
#endif
  for (bool closed = false; !closed && i < size;) {
#ifdef PNTG_BINHEX_AVX2
    if (wide) i = CompactBlocks32(d, i, size, chars.get(), &count);
#endif
#ifdef PNTG_BINHEX_SSSE3
    if (blocks) i = CompactBlocks(d, i, size, chars.get(), &count);
#endif
    // A block's worth one by one: the closing colon, or what is neither a
    // character of the alphabet nor a blank, is found here.
    for (size_t stop = size - i > kBlock ? i + kBlock : size; i < stop; ++i) {
      uint8_t c = d[i];
      if (kTable.value[c] >= 0) {
        chars[count++] = c;
      } else if (c == ':') {
        closed = true;
        break;
      } else if (!Blank(c)) {
        out->damage = "a character that is not BinHex text, at byte " + std::to_string(i);
        return true;
      }
    }
  }
  if (i == size) {
    out->damage = "the text ends without its closing colon";
    return true;
  }

  // Six bits a character into bytes: 3 for every 4 characters, and room for
  // the 8 bytes a block of 32 writes past its 24.
  std::unique_ptr<uint8_t[]> coded(new uint8_t[count / 4 * 3 + 3 + 8]);
  size_t m = 0, k = 0;
#ifdef PNTG_BINHEX_AVX2
  if (wide) k = DecodeBlocks32(chars.get(), k, count, coded.get(), &m);
#endif
#ifdef PNTG_BINHEX_SSSE3
  if (blocks) k = DecodeBlocks(chars.get(), k, count, coded.get(), &m);
#endif
  for (; count - k >= 4; k += 4, m += 3) {
    const uint8_t *c = chars.get() + k;
    uint32_t group = static_cast<uint32_t>(kTable.value[c[0]]) << 18 | static_cast<uint32_t>(kTable.value[c[1]]) << 12 |
                     static_cast<uint32_t>(kTable.value[c[2]]) << 6 | static_cast<uint32_t>(kTable.value[c[3]]);
    coded[m] = static_cast<uint8_t>(group >> 16);
    coded[m + 1] = static_cast<uint8_t>(group >> 8);
    coded[m + 2] = static_cast<uint8_t>(group);
  }
  // The last 1 to 3 characters: the whole bytes their bits make.
  uint32_t bits = 0;
  int held = 0;
  for (; k < count; ++k) {
    bits = bits << 6 | static_cast<uint32_t>(kTable.value[chars[k]]);
    held += 6;
    if (held >= 8) {
      held -= 8;
      coded[m++] = static_cast<uint8_t>(bits >> held);
    }
  }

  // The run-length coding undone: 0x90 n repeats the byte before it until it
  // has appeared n times, 0x90 0 is 0x90 itself.
  std::vector<uint8_t> bytes;
  bytes.reserve(m < cap ? m : cap);
  for (size_t k = 0; k < m;) {
    const uint8_t *from = coded.get() + k;
    const void *marker = std::memchr(from, 0x90, m - k);
    size_t plain = marker != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(marker) - from) : m - k;
    if (plain > cap - bytes.size()) {
      bytes.insert(bytes.end(), from, from + (cap - bytes.size()));
      Capped(&bytes, out);
      return true;
    }
    bytes.insert(bytes.end(), from, from + plain);
    k += plain;
    if (k == m) break;
    if (k + 1 == m) {
      out->damage = "the text ends inside a repeat";
      return true;
    }
    uint8_t count = coded[k + 1];
    k += 2;
    if (count == 0) {
      if (bytes.size() >= cap) {
        Capped(&bytes, out);
        return true;
      }
      bytes.push_back(0x90);
      continue;
    }
    if (bytes.empty()) {
      out->damage = "a repeat with nothing before it";
      return true;
    }
    size_t more = count - 1u;
    uint8_t last = bytes.back();
    if (more > cap - bytes.size()) {
      bytes.insert(bytes.end(), cap - bytes.size(), last);
      Capped(&bytes, out);
      return true;
    }
    bytes.insert(bytes.end(), more, last);
  }

  // The header, the forks, and their CRCs.
  const uint8_t *b = bytes.data();
  size_t n = bytes.size();
  if (!ReadHeader(b, n, out)) return true;
  uint64_t dataLength = out->dataLength, resourceLength = out->resourceLength;
  uint64_t pos = out->dataOffset;
  if (!(dataLength <= n - pos && 2 <= n - pos - dataLength)) {
    out->damage = "the text ends inside the data fork";
    return true;
  }
  if (Crc16Xmodem(b + pos, dataLength) != Be16(b + pos + dataLength)) {
    out->damage = "the data fork's CRC does not match";
    return true;
  }
  pos += dataLength + 2;
  if (!(resourceLength <= n - pos && 2 <= n - pos - resourceLength)) {
    out->damage = "the text ends inside the resource fork";
    return true;
  }
  if (Crc16Xmodem(b + pos, resourceLength) != Be16(b + pos + resourceLength)) {
    out->damage = "the resource fork's CRC does not match";
    return true;
  }
  out->decoded = std::move(bytes);
  return true;
}

}  // namespace pntg
