/*
 * kernel_check.cpp - the host core's WebAssembly SIMD kernels
 * (hostcore/wrappers/kernels_wasm.cpp) against their portable forms, in the
 * engine that runs the module: built by emcmake beside it
 * (web/CMakeLists.txt) and run in Node by web/test.sh.  The identification
 * fuzz target compares the x86-64 kernels natively; these run nowhere else.
 *
 *   node kernel_check.js      prints one line; exits 1 on any difference
 *
 * BinHex text is made here from forks of many shapes (random bytes, long
 * runs, many 0x90 bytes; lengths about the 16-character blocks and the
 * CRC's 128-byte step), laid out many ways (line lengths about the blocks,
 * each kind of line end, blanks inside lines, with and without the intro
 * line) and damaged in the ways that stop a decoder (a byte that is not
 * BinHex text, no closing colon, a changed character, a cut, a cap below
 * its size), then decoded by every pair of text and CRC paths and by
 * DecodeBinHex; each must give what the scalar text path and the table CRC
 * give, field by field.  The CRC is compared on every length to 1,100 bytes
 * at four alignments and three registers, and the byte search at every
 * position of short buffers and in long ones.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wrappers/kernels.h"

namespace {

using pntg::CrcPath;
using pntg::TextPath;
using Bytes = std::vector<uint8_t>;

int failures = 0;
// What the reference made of the texts, so that a change to the text maker
// that leaves one of them out is seen: clean, damaged, capped, not BinHex.
size_t clean = 0, damaged = 0, capped = 0, rejected = 0;

void Fail(const std::string &what) {
  if (++failures <= 10) std::fprintf(stderr, "kernel_check: %s\n", what.c_str());
}

// ------------------------------------------------------------ making text

void Put16(Bytes *b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes *b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}

void PutWithCrc(Bytes *out, const Bytes &part) {
  out->insert(out->end(), part.begin(), part.end());
  Put16(out, pntg::CrcTableDriven(part.data(), part.size(), 0));
}

// The header and both forks, each with its CRC (the portable one).
Bytes Forks(const std::string &name, const Bytes &data, const Bytes &resource) {
  Bytes header;
  header.push_back(static_cast<uint8_t>(name.size()));
  header.insert(header.end(), name.begin(), name.end());
  header.push_back(0);
  for (char c : std::string("PNTGMPNT")) header.push_back(static_cast<uint8_t>(c));
  Put16(&header, 0x0100);
  Put32(&header, static_cast<uint32_t>(data.size()));
  Put32(&header, static_cast<uint32_t>(resource.size()));
  Bytes out;
  PutWithCrc(&out, header);
  PutWithCrc(&out, data);
  PutWithCrc(&out, resource);
  return out;
}

// Run-length coded: runs of three or more as byte, 0x90, count; 0x90 itself
// as 0x90 0.
Bytes CodeRuns(const Bytes &b) {
  Bytes out;
  for (size_t i = 0; i < b.size();) {
    size_t run = 1;
    while (i + run < b.size() && b[i + run] == b[i] && run < 255) ++run;
    out.push_back(b[i]);
    if (b[i] == 0x90) out.push_back(0);
    if (run >= 3) {
      out.push_back(0x90);
      out.push_back(static_cast<uint8_t>(run));
    } else {
      run = 1;
    }
    i += run;
  }
  return out;
}

// Six bits a character; the last bits padded to a whole character.
std::string SixBits(const Bytes &b) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (uint8_t v : b) {
    bits = bits << 8 | v;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += pntg::kBinHexAlphabet[(bits >> held) & 63];
    }
  }
  if (held > 0) out += pntg::kBinHexAlphabet[(bits << (6 - held)) & 63];
  return out;
}

struct Layout {
  size_t line;      // characters a line, 0 for one line
  const char *end;  // what ends a line
  bool intro;       // the intro line before the colon
  size_t blanks;    // every this many characters a stretch of blanks inside a line, 0 for none
};

Bytes LayOut(const std::string &chars, const Layout &l) {
  std::string t;
  // The colon opens a line: after a line end, whatever ends the others.
  if (l.intro) t += std::string("(This file must be converted with BinHex 4.0)") + (l.end[0] == ' ' ? "\n" : l.end);
  t += ':';
  size_t column = 1;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (l.line > 0 && column == l.line) {
      t += l.end;
      column = 0;
    }
    if (l.blanks > 0 && i % l.blanks == l.blanks - 1) t += i % 2 ? " \t " : "  ";
    t += chars[i];
    ++column;
  }
  t += ':';
  t += l.end;
  return Bytes(t.begin(), t.end());
}

// A fork of n bytes: random, in long runs, or thick with 0x90.
Bytes Fork(std::mt19937 &rng, size_t n, int kind) {
  Bytes b(n);
  for (size_t i = 0; i < n;) {
    uint8_t v = static_cast<uint8_t>(rng());
    if (kind == 1) {
      size_t run = 1 + rng() % 300;
      for (; run > 0 && i < n; --run) b[i++] = v;
    } else {
      b[i++] = kind == 2 && rng() % 3 == 0 ? 0x90 : v;
    }
  }
  return b;
}

// ------------------------------------------------------------- comparing

std::string Describe(const pntg::BinHex &b, bool is) {
  std::string s = is ? "BinHex" : "not BinHex";
  s += ", damage \"" + b.damage + "\"";
  s += b.tooLarge ? ", too large" : "";
  s += ", " + std::to_string(b.decoded.size()) + " bytes decoded";
  s += ", data at " + std::to_string(b.dataOffset) + " of " + std::to_string(b.dataLength);
  s += ", resource " + std::to_string(b.resourceLength);
  s += ", name \"" + b.facts.name + "\" " + b.facts.type + "/" + b.facts.creator;
  return s;
}

bool Same(bool a, const pntg::BinHex &x, bool b, const pntg::BinHex &y) {
  return a == b && x.damage == y.damage && x.tooLarge == y.tooLarge && x.decoded == y.decoded &&
         x.dataOffset == y.dataOffset && x.dataLength == y.dataLength && x.resourceLength == y.resourceLength &&
         x.facts.name == y.facts.name && std::strcmp(x.facts.type, y.facts.type) == 0 &&
         std::strcmp(x.facts.creator, y.facts.creator) == 0 && x.facts.hasType == y.facts.hasType;
}

const char *Name(TextPath t) { return t == TextPath::kScalar ? "scalar" : "vector"; }
const char *Name(CrcPath c) { return c == CrcPath::kTable ? "table" : "folded"; }

// Every pair of paths, and DecodeBinHex, against the scalar text and the
// table CRC.
void CheckText(const Bytes &text, size_t cap, const std::string &what) {
  pntg::BinHex want;
  bool is = pntg::DecodeBinHexUsing(TextPath::kScalar, CrcPath::kTable, text.data(), text.size(), &want, cap);
  ++(!is ? rejected : want.tooLarge ? capped : !want.damage.empty() ? damaged : clean);
  for (TextPath t : {TextPath::kScalar, TextPath::kSsse3}) {
    for (CrcPath c : {CrcPath::kTable, CrcPath::kFolded}) {
      pntg::BinHex got;
      bool got_is = pntg::DecodeBinHexUsing(t, c, text.data(), text.size(), &got, cap);
      if (!Same(is, want, got_is, got)) {
        Fail(what + ": " + Name(t) + " text, " + Name(c) + " CRC give " + Describe(got, got_is) + "; scalar, table " +
             Describe(want, is));
      }
    }
  }
  pntg::BinHex chosen;
  bool chosen_is = pntg::DecodeBinHex(text.data(), text.size(), &chosen, cap);
  if (!Same(is, want, chosen_is, chosen)) Fail(what + ": DecodeBinHex gives " + Describe(chosen, chosen_is));
}

// ---------------------------------------------------------------- the runs

size_t CheckTexts() {
  static const size_t kLines[] = {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100};
  static const char *const kEnds[] = {"\n", "\r", "\r\n", "\n\n", " \n", "\t\r\n", "   "};
  // A byte that is neither a character of the alphabet nor a blank, or a
  // colon that closes the text early.
  static const uint8_t kOthers[] = {'7', 'g', 'n', 'O', 'W', 0x7F, 0x80, 0xA1, 0xFF, 0x00, '\f', ':'};
  std::mt19937 rng(20261225);
  size_t texts = 0;
  for (int round = 0; round < 1200; ++round) {
    int kind = round % 3;
    size_t dataLength = round % 5 == 0 ? 120 + rng() % 20 : rng() % (round % 7 == 0 ? 9000 : 1500);
    std::string name = round % 11 == 0 ? std::string(70, 'N') : "Check " + std::to_string(round);
    Bytes forks = Forks(name, Fork(rng, dataLength, kind), Fork(rng, rng() % 3 == 0 ? rng() % 400 : 0, kind));
    std::string chars = SixBits(CodeRuns(forks));
    Layout layout{kLines[rng() % (sizeof kLines / sizeof *kLines)], kEnds[rng() % (sizeof kEnds / sizeof *kEnds)],
                  round % 4 != 3, rng() % 5 == 0 ? 1 + rng() % 90 : 0};
    if (!layout.intro) {  // the colon opens a full line of the alphabet
      if (layout.line != 0 && layout.line < 64) layout.line = 64;
      layout.blanks = 0;
    }
    Bytes text = LayOut(chars, layout);
    std::string what = "text " + std::to_string(round) + " (line " + std::to_string(layout.line) + ", blanks every " +
                       std::to_string(layout.blanks) + (layout.intro ? ", intro" : "") + ")";
    CheckText(text, pntg::kBinHexCap, what);
    // Damaged: somewhere after the opening colon.
    size_t colon = static_cast<size_t>(std::find(text.begin(), text.end(), ':') - text.begin());
    size_t at = colon + 1 + rng() % (text.size() - colon - 1);
    Bytes other = text;
    other[at] = kOthers[rng() % sizeof kOthers];
    // Another character of the alphabet where there is one: a CRC fails.
    Bytes changed = text;
    const char *in = changed[at] != 0 ? std::strchr(pntg::kBinHexAlphabet, changed[at]) : nullptr;
    if (in != nullptr) changed[at] = static_cast<uint8_t>(pntg::kBinHexAlphabet[(in - pntg::kBinHexAlphabet + 1) % 64]);
    Bytes unclosed = text;
    unclosed.erase(std::find(unclosed.begin() + static_cast<long>(colon) + 1, unclosed.end(), ':'));
    Bytes cut(text.begin(), text.begin() + static_cast<long>(at));
    CheckText(other, pntg::kBinHexCap, what + ", a byte that is not BinHex text at " + std::to_string(at));
    CheckText(changed, pntg::kBinHexCap, what + ", a changed character at " + std::to_string(at));
    CheckText(unclosed, pntg::kBinHexCap, what + ", no closing colon");
    CheckText(cut, pntg::kBinHexCap, what + ", cut at " + std::to_string(at));
    CheckText(text, forks.size() > 1 ? rng() % forks.size() : 0, what + ", capped");
    texts += 6;
  }
  // Random characters of the alphabet in random lines: the CRCs fail, the
  // header's lengths are anything.
  for (int round = 0; round < 300; ++round) {
    std::string chars(rng() % 3000, '!');
    for (char &c : chars) c = pntg::kBinHexAlphabet[rng() % 64];
    Layout layout{1 + rng() % 120, kEnds[rng() % (sizeof kEnds / sizeof *kEnds)], true, 0};
    CheckText(LayOut(chars, layout), pntg::kBinHexCap, "random text " + std::to_string(round));
    ++texts;
  }
  return texts;
}

size_t CheckCrcs() {
  std::mt19937 rng(1021);
  Bytes data(70000);
  for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
  size_t crcs = 0;
  auto check = [&](size_t from, size_t n, uint16_t start) {
    uint16_t want = pntg::CrcTableDriven(data.data() + from, n, start);
    uint16_t got = pntg::Crc16XmodemUsing(CrcPath::kFolded, data.data() + from, n, start);
    uint16_t chosen = pntg::Crc16Xmodem(data.data() + from, n, start);
    if (got != want || chosen != want) {
      Fail("CRC of " + std::to_string(n) + " bytes from " + std::to_string(from) + ", register " +
           std::to_string(start) + ": folded " + std::to_string(got) + ", Crc16Xmodem " + std::to_string(chosen) +
           ", table " + std::to_string(want));
    }
    ++crcs;
  };
  for (size_t from = 0; from < 4; ++from) {
    for (size_t n = 0; n <= 1100; ++n) {
      for (uint16_t start : {uint16_t{0}, uint16_t{0xFFFF}, static_cast<uint16_t>(rng())}) check(from, n, start);
    }
  }
  for (int k = 0; k < 40; ++k) check(rng() % 1000, rng() % 69000, static_cast<uint16_t>(rng()));
  return crcs;
}

size_t CheckSearches() {
  std::mt19937 rng(90);
  size_t searches = 0;
  auto check = [&](const Bytes &b, size_t from, uint8_t c) {
    const uint8_t *p = b.data() + from;
    size_t n = b.size() - from;
    const uint8_t *want = n > 0 ? static_cast<const uint8_t *>(std::memchr(p, c, n)) : nullptr;
    if (pntg::FindByteUsing(TextPath::kSsse3, p, n, c) != want) {
      Fail("search for " + std::to_string(c) + " in " + std::to_string(n) + " bytes from " + std::to_string(from) +
           ": found elsewhere");
    }
    ++searches;
  };
  // Short buffers of one byte value with the byte looked for at each place.
  for (size_t n = 0; n <= 200; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      Bytes b(n, 'A');
      if (at < n) b[at] = 0x90;
      if (at + 7 < n) b[at + 7] = 0x90;  // a second one after it
      check(b, 0, 0x90);
      if (n > 0) check(b, 1, 0x90);
    }
  }
  Bytes big(40000);
  for (uint8_t &v : big) v = static_cast<uint8_t>('A' + rng() % 26);
  for (int k = 0; k < 300; ++k) {
    Bytes b = big;
    size_t at = rng() % b.size();
    b[at] = ':';
    check(b, rng() % 64, ':');
    check(b, rng() % 64, 0xFF);  // not there
  }
  return searches;
}

}  // namespace

int main() {
  // Without the vector paths there would be nothing to compare.
  if (!pntg::HasTextPath(TextPath::kSsse3) || !pntg::HasCrcPath(CrcPath::kFolded)) {
    std::fprintf(stderr, "kernel_check: this build has no vector text path or folded CRC\n");
    return 1;
  }
  size_t texts = CheckTexts();
  if (clean == 0 || damaged == 0 || capped == 0 || rejected == 0) {
    Fail("the texts made are not of every kind: " + std::to_string(clean) + " clean, " + std::to_string(damaged) +
         " damaged, " + std::to_string(capped) + " capped, " + std::to_string(rejected) + " not BinHex");
  }
  size_t crcs = CheckCrcs();
  size_t searches = CheckSearches();
  if (failures > 0) {
    std::fprintf(stderr, "kernel_check: %d differences from the portable forms\n", failures);
    return 1;
  }
  std::printf(
      "kernel_check: %zu BinHex texts (%zu clean, %zu damaged, %zu capped, %zu not BinHex), %zu CRCs and %zu "
      "searches give what the portable forms give\n",
      texts, clean, damaged, capped, rejected, crcs, searches);
  return 0;
}
