// Fixtures for the identification tests and the benchmark: files read and
// written, the netpbm peer's reading of a document, and the small writers the
// Debian tools do not cover: a PackBits encoder that packs row by row or the
// whole image as one stream, and AppleSingle / AppleDouble files.
#ifndef PNTG_TESTS_HOSTCORE_FIXTURES_H
#define PNTG_TESTS_HOSTCORE_FIXTURES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peer_picture.h"
#include "pntg_host.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteAll(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

using pntg_test::PeerPicture;

// PackBits over [p, p + n): runs of 2 or more as runs of at most 128
// (headers 0xFF to 0x81), the rest as literals of at most 128.
inline void Pack(const uint8_t *p, size_t n, Bytes *out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && p[i + run] == p[i] && run < 128) run++;
    if (run >= 2) {
      out->push_back(static_cast<uint8_t>(257 - run));
      out->push_back(p[i]);
      i += run;
      continue;
    }
    size_t start = i;
    while (i < n && i - start < 128 && !(i + 1 < n && p[i] == p[i + 1])) i++;
    out->push_back(static_cast<uint8_t>(i - start - 1));
    out->insert(out->end(), p + start, p + i);
  }
}

// A data fork: header (512 bytes, copied), then picture packed as one stream
// across the row ends, as a writer that ignores the rows does.
inline Bytes StreamDocument(const Bytes &header, const Bytes &picture) {
  Bytes doc(header.begin(), header.begin() + 512);
  Pack(picture.data(), picture.size(), &doc);
  return doc;
}

// A data fork packed row by row in which every row's last byte is written as
// a run of 129 (0x80): the filter keeps the row's first 72 bytes and drops
// the rest, so the picture is whole, but every row's last packet makes more
// than the row needs.
inline Bytes OverlongRowsDocument(const Bytes &header, const Bytes &picture) {
  Bytes doc(header.begin(), header.begin() + 512);
  for (size_t r = 0; r < PNTG_HEIGHT; ++r) {
    const uint8_t *row = picture.data() + r * PNTG_ROW_BYTES;
    Pack(row, PNTG_ROW_BYTES - 1, &doc);
    doc.push_back(0x80);
    doc.push_back(row[PNTG_ROW_BYTES - 1]);
  }
  return doc;
}

inline void Put32(Bytes *b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

struct AppleEntry {
  uint32_t id;
  Bytes data;
};

// An AppleSingle (0x00051600) or AppleDouble (0x00051607) file, version 2,
// its entries laid out after the table in the order given.
inline Bytes AppleFile(bool isDouble, const std::vector<AppleEntry> &entries) {
  Bytes out;
  Put32(&out, isDouble ? 0x00051607 : 0x00051600);
  Put32(&out, 0x00020000);
  out.insert(out.end(), 16, 0);
  out.push_back(static_cast<uint8_t>(entries.size() >> 8));
  out.push_back(static_cast<uint8_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(26 + 12 * entries.size());
  for (const AppleEntry &e : entries) {
    Put32(&out, e.id);
    Put32(&out, offset);
    Put32(&out, static_cast<uint32_t>(e.data.size()));
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const AppleEntry &e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

// Finder info (entry 9): type, creator, then 24 bytes of flags and places.
inline Bytes FinderInfo(const char *type, const char *creator) {
  Bytes b(32, 0);
  std::memcpy(b.data(), type, 4);
  std::memcpy(b.data() + 4, creator, 4);
  return b;
}

// Dates (entry 8): created, modified, backed up, accessed; seconds since
// 2000-01-01 UTC, signed.
inline Bytes Dates(int32_t created, int32_t modified) {
  Bytes b;
  Put32(&b, static_cast<uint32_t>(created));
  Put32(&b, static_cast<uint32_t>(modified));
  Put32(&b, 0x80000000u);
  Put32(&b, 0x80000000u);
  return b;
}

// CRC-16/XMODEM: MacBinary II's header check and BinHex 4.0's three.
inline uint16_t Crc16(const uint8_t *p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline void Put32At(Bytes *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// MacBinary II: header with name "doc", type PNTG, the fork padded to 128.
inline Bytes MacBinaryII(const Bytes &fork, const char *type = "PNTG") {
  Bytes b((128 + fork.size() + 127) / 128 * 128, 0);
  b[1] = 3;
  std::memcpy(&b[2], "doc", 3);
  std::memcpy(&b[65], type, 4);
  std::memcpy(&b[69], "MPNT", 4);
  Put32At(&b, 83, static_cast<uint32_t>(fork.size()));
  b[122] = 129;
  b[123] = 129;
  uint16_t crc = Crc16(b.data(), 124);
  b[124] = static_cast<uint8_t>(crc >> 8);
  b[125] = static_cast<uint8_t>(crc);
  if (!fork.empty()) std::memcpy(b.data() + 128, fork.data(), fork.size());
  return b;
}

inline Bytes AppleSingle(const Bytes &fork) { return AppleFile(false, {{9, FinderInfo("PNTG", "MPNT")}, {1, fork}}); }

// BinHex 4.0 text of bytes already run-length coded.
inline Bytes BinHexText(const Bytes &coded) {
  static const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string text = "(This file must be converted with BinHex 4.0)\n:";
  size_t column = 1;
  uint32_t bits = 0;
  int held = 0;
  auto emit = [&](int v) {
    text += kAlphabet[v];
    if (++column == 64) {
      text += '\n';
      column = 0;
    }
  };
  for (uint8_t c : coded) {
    bits = bits << 8 | c;
    held += 8;
    while (held >= 6) {
      held -= 6;
      emit(static_cast<int>(bits >> held) & 63);
    }
  }
  if (held > 0) emit(static_cast<int>(bits << (6 - held)) & 63);
  text += ":\n";
  return Bytes(text.begin(), text.end());
}

// BinHex 4.0 of header, fork and an empty resource fork, with the header's
// lengths as given (so a test can make them lie), without run-length coding
// except that each 0x90 is written 0x90 0x00.  name is 1 to 255 bytes.
inline Bytes BinHex(const Bytes &fork, uint32_t dataLength, uint32_t resourceLength = 0,
                    const std::string &name = "doc") {
  Bytes raw = {static_cast<uint8_t>(name.size())};
  raw.insert(raw.end(), name.begin(), name.end());
  const Bytes rest = {0, 'P', 'N', 'T', 'G', 'M', 'P', 'N', 'T', 0, 0};
  raw.insert(raw.end(), rest.begin(), rest.end());
  Put32(&raw, dataLength);
  Put32(&raw, resourceLength);
  auto crc = [&raw](size_t from) {
    uint16_t c = Crc16(raw.data() + from, raw.size() - from);
    raw.push_back(static_cast<uint8_t>(c >> 8));
    raw.push_back(static_cast<uint8_t>(c));
  };
  crc(0);
  size_t data = raw.size();
  raw.insert(raw.end(), fork.begin(), fork.end());
  crc(data);
  crc(raw.size());  // the empty resource fork
  Bytes coded;
  for (uint8_t c : raw) {
    coded.push_back(c);
    if (c == 0x90) coded.push_back(0);
  }
  return BinHexText(coded);
}

}  // namespace fixtures

#endif  // PNTG_TESTS_HOSTCORE_FIXTURES_H
