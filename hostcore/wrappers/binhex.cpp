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
 *   name length (1 to 63, a longer one taken too), the name (Mac Roman), a
 *   zero byte, type, creator,
 *   Finder flags (2), data fork length (4), resource fork length (4),
 *   CRC of all that (2);
 *   the data fork, its CRC (2); the resource fork, its CRC (2).
 * The CRCs are CRC-16/XMODEM, big-endian.  A CRC that fails is reported as
 * damage and nothing past it is trusted.
 *
 * DecodeBinHex takes it in four stages, one routine each: FindStart (where
 * the text begins), DecodeText (the characters to the closing colon, blanks
 * left out, six bits each), UndoRuns (the run-length coding) and TakeForks
 * (the header, the forks and their CRCs).  Each stage is linear in what it
 * reads, and nothing is copied before the closing colon has been found.
 */
#include <cstring>
#include <memory>

#include "../bytes.h"
#include "kernels.h"

namespace pntg {

namespace {

constexpr size_t kIntroSearch = 8192;  // where the intro line and the first colon are looked for
constexpr size_t kBareLine = 63;       // without an intro line: characters a full first line has
constexpr size_t kBareShort = 30;      // or a whole text this long, closed by its colon (22 header bytes)
// What every writer's intro line begins with: hcopy -b and BinHex itself go
// on "with BinHex 4.0)", macutils' binhex "; you knew that already.)".
constexpr char kIntro[] = "(This file must be converted";
#ifdef PNTG_HOST_X86
constexpr size_t kBlock = 16;  // characters a vector step takes at most: the scalar steps between them
#endif
constexpr size_t kSlack = 2 * 32;  // bytes a vector step may write past what it keeps

// Each byte's value in the alphabet, or a mark: blanks (line ends, spaces,
// tabs) are left out, anything else ends the text as damaged.
constexpr uint8_t kBlankMark = 0x40, kOtherMark = 0x80;
struct Table {
  uint8_t value[256];
  constexpr Table() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kOtherMark;
    for (unsigned char c : {'\r', '\n', '\t', ' '}) value[c] = kBlankMark;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBinHexAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr Table kTable;

// The scalar decoder's tables.  Step: for each byte, the bits it adds (its
// value) and how many (6, or 0 for a blank or another byte), and a mark for
// another byte, so that a character is taken with no branch on what it is.
// Pairs: the 12 bits two characters of the alphabet make, or kPairOther
// when either is not one, indexed by the first byte plus 256 times the
// second.  128 KiB, of which the 64 x 64 pairs that occur touch 12 KiB.
constexpr uint16_t kStepOther = 0x8000, kPairOther = 0x8000;
struct Step {
  uint16_t value[256];
  constexpr Step() : value() {
    for (int c = 0; c < 256; ++c) {
      uint8_t v = kTable.value[c];
      value[c] = v < 64 ? static_cast<uint16_t>(6 << 8 | v) : v == kBlankMark ? 0 : kStepOther;
    }
  }
};
constexpr Step kStep;

struct Pairs {
  uint16_t value[65536];
  Pairs() {
    for (unsigned i = 0; i < 65536; ++i) {
      uint8_t a = kTable.value[i & 0xFF], b = kTable.value[i >> 8];
      value[i] = a < 64 && b < 64 ? static_cast<uint16_t>(a << 6 | b) : kPairOther;
    }
  }
};
// Made on first use: 64K entries are more than a compiler should evaluate.
const Pairs &PairTable() {
  static const Pairs *pairs = new Pairs;
  return *pairs;
}

inline bool Blank(uint8_t c) { return kTable.value[c] == kBlankMark; }

// The first byte c of p[0, n), or null.  In WebAssembly the C library's
// memchr reads a word at a time, and the two long searches (for the closing
// colon, and for the repeats' markers) took nearly a fifth of the module's
// time to identify BinHex text (docs/identification.md); there the vector
// form runs.
inline const uint8_t *Find(const uint8_t *p, size_t n, uint8_t c) {
#ifdef PNTG_HOST_WASM_SIMD
  return x86::FindByte16(p, n, c);
#else
  return static_cast<const uint8_t *>(std::memchr(p, c, n));
#endif
}

// ------------------------------------------------------- finding the start

// Where text first occurs at the start of a line of d[0, limit), or limit
// when it does not.  Its first character is looked for, not the line ends:
// a file of nothing but line ends is one search, not one per line.
size_t FindLine(const uint8_t *d, size_t limit, const char *text) {
  size_t n = std::strlen(text);
  for (size_t i = 0; n <= limit && i <= limit - n; ++i) {
    const void *at = std::memchr(d + i, text[0], limit - n + 1 - i);
    if (at == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t *>(at) - d);
    if ((i == 0 || d[i - 1] == '\n' || d[i - 1] == '\r') && std::memcmp(d + i, text, n) == 0) return i;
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
    while (j < size && kTable.value[d[j]] < 64) j++;
    size_t run = j - i - 1;
    if (run >= kBareLine || (run >= kBareShort && j < size && d[j] == ':')) return i + 1;
  }
  return 0;
}

// ------------------------------------------------------ the 6-bit text

// The first byte of d[from, to) that is neither a character of the alphabet
// nor a blank, or to: eight bytes' marks gathered at a time, with no branch
// on any one byte until the eight that hold it.
size_t FirstOther(const uint8_t *d, size_t from, size_t to) {
  const uint8_t *t = kTable.value;
  for (; to - from >= 8; from += 8) {
    const uint8_t *p = d + from;
    if (((t[p[0]] | t[p[1]] | t[p[2]] | t[p[3]] | t[p[4]] | t[p[5]] | t[p[6]] | t[p[7]]) & kOtherMark) != 0) break;
  }
  while (from < to && t[d[from]] != kOtherMark) from++;
  return from;
}

// The text's bytes: coded[0, size).
struct Coded {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// The bits of the text not yet written out: the last `held` bits of bits.
struct Held {
  uint64_t bits;
  unsigned held;
};

// The characters of p[0, n) added to h through the step table, a blank
// adding none; *seen gathers their entries (kStepOther: one was neither).
// Kept out of line: inlined, it has the compiler keep every block's bytes
// aside for it, which costs the common step more than the call costs this.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
Held Steps(const uint8_t *p, size_t n, Held h, uint16_t *seen) {
  const uint16_t *step = kStep.value;
  uint16_t all = 0;
  for (size_t k = 0; k < n; ++k) {
    uint16_t s = step[p[k]];
    unsigned shift = s >> 8 & 15;
    h.bits = h.bits << shift | (s & 63);
    h.held += shift;
    all = static_cast<uint16_t>(all | s);
  }
  *seen = all;
  return h;
}

// The whole bytes of h written at out (eight bytes written, whatever their
// number); returns how many.
inline size_t Flush(Held *h, uint8_t *out) {
  uint64_t top = h->bits << 1 << (63 - h->held);  // the held bits from bit 63 down
  for (int k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(top >> (56 - 8 * k));
  size_t whole = h->held >> 3;
  h->held &= 7;
  return whole;
}

// The characters of d[from, to), six bits each into out (room for
// (to - from) * 3 / 4 + 8 bytes), blanks left out; returns the number of
// bytes, or to - from + 1 when a byte of d[from, to) is neither a character
// of the alphabet nor a blank, with *other where.  Eight characters a step,
// four pairs from the pair table, while all eight are of the alphabet; the
// bits are gathered in a 64-bit register and its whole bytes written out
// eight at a time, with no branch on any one character.  A block that holds
// anything else is taken up to it through the step table, and the next
// block begins after the blanks there: in text of lines of one length every
// line then falls into blocks alike, and the branch to here is foreseen.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))  // its loop keeps its state in registers only when alone
#endif
size_t
DecodeScalar(const uint8_t *d, size_t from, size_t to, uint8_t *out, size_t *other) {
  const uint16_t *pair = PairTable().value;
  Held h{0, 0};
  size_t m = 0;
  size_t i = from;
  uint16_t seen = 0;
  while (to - i >= 8) {
    // Eight characters of the alphabet add 48 bits and write 6 bytes, so
    // that the bits held stay as many: only the register is carried.
    const uint8_t *p = d + i, *last = d + to - 8;
    uint8_t *o = out + m;
    const unsigned shift = 16 - h.held;  // to put the 48 + held bits from bit 63 down
    uint64_t bits = h.bits;
    for (; p <= last; p += 8, o += 6) {
      uint64_t a = pair[p[0] | p[1] << 8], b = pair[p[2] | p[3] << 8];
      uint64_t c = pair[p[4] | p[5] << 8], e = pair[p[6] | p[7] << 8];
      if (((a | b | c | e) & kPairOther) != 0) break;
      bits = bits << 48 | a << 36 | b << 24 | c << 12 | e;
      uint64_t top = bits << shift;
      for (int k = 0; k < 8; ++k) o[k] = static_cast<uint8_t>(top >> (56 - 8 * k));
    }
    h.bits = bits;
    i = static_cast<size_t>(p - d);
    m = static_cast<size_t>(o - out);
    if (to - i < 8) break;
    size_t k = 0;
    while (kTable.value[p[k]] < 64) ++k;  // one of the eight is not
    h = Steps(p, k, h, &seen);
    for (i += k; i < to && Blank(d[i]);) ++i;
    if (i < to && kTable.value[d[i]] == kOtherMark) {
      *other = i;
      return to - from + 1;
    }
    m += Flush(&h, out + m);
  }
  h = Steps(d + i, to - i, h, &seen);
  if (seen & kStepOther) {
    *other = FirstOther(d, i, to);
    return to - from + 1;
  }
  return m + Flush(&h, out + m);
}

// As DecodeScalar, with the vector kernels: the characters first copied out
// without their blanks, then their six bits taken a block at a time.
#ifdef PNTG_HOST_X86
size_t DecodeVector(TextPath path, const uint8_t *d, size_t from, size_t to, uint8_t *out, size_t *other) {
  (void)path;  // SSSE3 when it is not AVX2, or in a build without AVX2
  // Room for what a block may write past what it keeps; not cleared, as
  // only what is written is read.
  std::unique_ptr<uint8_t[]> chars(new uint8_t[to - from + kSlack]);
  size_t count = 0;
  for (size_t i = from; i < to;) {
#ifdef PNTG_HOST_X86_AVX2
    if (path == TextPath::kAvx2) i = x86::CompactBlocks32(d, i, to, chars.get(), &count);
#endif
    i = x86::CompactBlocks16(d, i, to, chars.get(), &count);
    // A block's worth one by one: what is neither a character of the
    // alphabet nor a blank is found here.
    for (size_t stop = to - i > kBlock ? i + kBlock : to; i < stop; ++i) {
      uint8_t v = kTable.value[d[i]];
      if (v < 64) {
        chars[count++] = d[i];
      } else if (v == kOtherMark) {
        *other = i;
        return to - from + 1;
      }
    }
  }
  // chars[0, count) holds characters of the alphabet only, which the block
  // decoders rely on.
  size_t m = 0, k = 0;
#ifdef PNTG_HOST_X86_AVX2
  if (path == TextPath::kAvx2) k = x86::DecodeBlocks32(chars.get(), k, count, out, &m);
#endif
  k = x86::DecodeBlocks16(chars.get(), k, count, out, &m);
  for (; count - k >= 4; k += 4, m += 3) {
    const uint8_t *c = chars.get() + k;
    uint32_t group = uint32_t(kTable.value[c[0]]) << 18 | uint32_t(kTable.value[c[1]]) << 12 |
                     uint32_t(kTable.value[c[2]]) << 6 | uint32_t(kTable.value[c[3]]);
    out[m] = static_cast<uint8_t>(group >> 16);
    out[m + 1] = static_cast<uint8_t>(group >> 8);
    out[m + 2] = static_cast<uint8_t>(group);
  }
  // The last 1 to 3 characters: the whole bytes their bits make.
  uint32_t bits = 0;
  int held = 0;
  for (; k < count; ++k) {
    bits = bits << 6 | kTable.value[chars[k]];
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[m++] = static_cast<uint8_t>(bits >> held);
    }
  }
  return m;
}
#endif

// The text from d + start to its closing colon into *coded.  False, with
// out->damage, when a byte before the colon is neither a character of the
// alphabet nor a blank, or when there is no colon: the first byte that is
// neither is reported wherever the colon is, and without a colon nothing is
// copied.
bool DecodeText(TextPath path, const uint8_t *d, size_t start, size_t size, Coded *coded, BinHex *out) {
  const uint8_t *colon = Find(d + start, size - start, ':');
  size_t close = colon != nullptr ? static_cast<size_t>(colon - d) : size;
  size_t other = close;
  if (colon == nullptr) {
    other = FirstOther(d, start, size);
  } else {
    coded->bytes.reset(new uint8_t[(close - start) / 4 * 3 + 3 + kSlack]);
#ifdef PNTG_HOST_X86
    if (path != TextPath::kScalar) {
      coded->size = DecodeVector(path, d, start, close, coded->bytes.get(), &other);
    } else
#endif
    {
      (void)path;
      coded->size = DecodeScalar(d, start, close, coded->bytes.get(), &other);
    }
    if (coded->size <= close - start) return true;
  }
  out->damage = other < size ? "a character that is not BinHex text, at byte " + std::to_string(other)
                             : "the text ends without its closing colon";
  return false;
}

// ------------------------------------------------------------- the runs

// The run-length coding of coded undone into out->decoded, at most cap
// bytes: 0x90 n repeats the byte before it until it has appeared n times,
// 0x90 0 is 0x90 itself.  False, with out->damage, when a repeat is cut off
// or has nothing before it, or (out->tooLarge) when the bytes run past cap.
bool UndoRuns(const Coded &coded, size_t cap, BinHex *out) {
  const uint8_t *c = coded.bytes.get();
  size_t m = coded.size;
  std::vector<uint8_t> &bytes = out->decoded;
  bytes.reserve(m < cap ? m : cap);
  for (size_t k = 0; k < m;) {
    const uint8_t *from = c + k;
    const uint8_t *marker = Find(from, m - k, 0x90);
    size_t plain = marker != nullptr ? static_cast<size_t>(marker - from) : m - k;
    if (plain > cap - bytes.size()) {
      bytes.insert(bytes.end(), from, from + (cap - bytes.size()));
      out->tooLarge = true;
      return false;
    }
    bytes.insert(bytes.end(), from, from + plain);
    k += plain;
    if (k == m) break;
    if (k + 1 == m) {
      out->damage = "the text ends inside a repeat";
      return false;
    }
    uint8_t count = c[k + 1];
    k += 2;
    if (count == 0) {
      if (bytes.size() >= cap) {
        out->tooLarge = true;
        return false;
      }
      bytes.push_back(0x90);
      continue;
    }
    if (bytes.empty()) {
      out->damage = "a repeat with nothing before it";
      return false;
    }
    size_t more = count - 1u;
    uint8_t last = bytes.back();
    if (more > cap - bytes.size()) {
      bytes.insert(bytes.end(), cap - bytes.size(), last);
      out->tooLarge = true;
      return false;
    }
    bytes.insert(bytes.end(), more, last);
  }
  return true;
}

// ------------------------------------------------------------ the forks

// The header of the decoded bytes b[0, n): the name, type, creator and fork
// lengths into *out, and where the data fork begins.  False, with
// out->damage, when it is not whole or its CRC fails.
bool ReadHeader(CrcPath crc, const uint8_t *b, size_t n, BinHex *out) {
  // BinHex allows names of 1 to 63 bytes; a longer one whose header CRC
  // matches is taken as it stands: the CRC, not the length, says whether the
  // header is sound.
  if (n < 1 || b[0] < 1) {
    out->damage = n < 1 ? "the text holds nothing" : "its header is not valid";
    return false;
  }
  size_t nameLength = b[0];
  size_t headerLength = nameLength + 20;  // length, name, zero, type, creator, flags, two lengths
  if (headerLength + 2 > n) {
    out->damage = "the text ends inside its header";
    return false;
  }
  if (Crc16XmodemUsing(crc, b, headerLength, 0) != Be16(b + headerLength)) {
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

// The header and the two forks of out->decoded, each checked by its CRC;
// out->decoded is emptied when one fails.
void TakeForks(CrcPath crc, BinHex *out) {
  const uint8_t *b = out->decoded.data();
  size_t n = out->decoded.size();
  if (ReadHeader(crc, b, n, out)) {
    uint64_t pos = out->dataOffset;
    for (bool data : {true, false}) {
      uint64_t length = data ? out->dataLength : out->resourceLength;
      if (!(length <= n - pos && 2 <= n - pos - length)) {
        out->damage = data ? "the text ends inside the data fork" : "the text ends inside the resource fork";
        break;
      }
      if (Crc16XmodemUsing(crc, b + pos, length, 0) != Be16(b + pos + length)) {
        out->damage = data ? "the data fork's CRC does not match" : "the resource fork's CRC does not match";
        break;
      }
      pos += length + 2;
    }
  }
  if (!out->damage.empty()) out->decoded.clear();
}

// Decoding stopped at the cap: what there is is kept, with its header when
// that is whole, so that the caller can look at the data fork's first bytes.
void Capped(CrcPath crc, BinHex *out) {
  if (!ReadHeader(crc, out->decoded.data(), out->decoded.size(), out)) {
    out->damage.clear();
    out->dataOffset = out->decoded.size();
  }
}

TextPath BestTextPath() {
  if (HasTextPath(TextPath::kAvx2)) return TextPath::kAvx2;
  if (HasTextPath(TextPath::kSsse3)) return TextPath::kSsse3;
  return TextPath::kScalar;
}

}  // namespace

bool HasTextPath(TextPath path) {
#ifdef PNTG_HOST_X86
  if (path == TextPath::kSsse3) return x86::HasSsse3();
#ifdef PNTG_HOST_X86_AVX2
  if (path == TextPath::kAvx2) return x86::HasSsse3() && x86::HasAvx2();
#endif
#endif
  return path == TextPath::kScalar;
}

const uint8_t *FindByteUsing(TextPath path, const uint8_t *p, size_t n, uint8_t c) {
#ifdef PNTG_HOST_X86
  if (path != TextPath::kScalar) return x86::FindByte16(p, n, c);
#else
  (void)path;
#endif
  return n > 0 ? static_cast<const uint8_t *>(std::memchr(p, c, n)) : nullptr;
}

bool DecodeBinHexUsing(TextPath path, CrcPath crc, const uint8_t *d, size_t size, BinHex *out, size_t cap) {
  *out = BinHex();
  size_t start = FindStart(d, size);
  if (start == 0) return false;
  Coded coded;
  if (!DecodeText(path, d, start, size, &coded, out)) return true;
  if (!UndoRuns(coded, cap, out)) {
    if (out->tooLarge) {
      Capped(crc, out);
    } else {
      out->decoded.clear();
    }
    return true;
  }
  TakeForks(crc, out);
  return true;
}

bool DecodeBinHex(const uint8_t *d, size_t size, BinHex *out, size_t cap) {
  static const TextPath path = BestTextPath();
  static const CrcPath crc = HasCrcPath(CrcPath::kFolded) ? CrcPath::kFolded : CrcPath::kTable;
  return DecodeBinHexUsing(path, crc, d, size, out, cap);
}

}  // namespace pntg
