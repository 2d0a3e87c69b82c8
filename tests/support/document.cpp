// document.cpp - building and reading MacPaint documents for tests.
#include "document.h"

#include <cstdio>
#include <cstring>

namespace pntg_test {

// Packs one row as PackBits. Each pass of the outer loop emits either a repeat (count byte, value)
// or a literal (count byte, then the bytes), so 5 5 5 7 becomes FE 05 00 07.
Bytes PackRow(const Row &row) {
  Bytes out;
  size_t i = 0;
  const size_t n = row.size();
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      // A run of 2 to 128 maps to 255 down to 129: three equal bytes give 254. The cap of 128 on
      // run keeps the count byte from reaching 128.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    // A literal up to the next run of two or more, or 128 bytes.
    size_t start = i;
    size_t len = 0;
    while (i < n && len < 128) {
      // Stops before a pair so that the outer loop can pack it as a run. The first byte here is
      // known to differ from the next, so len is at least 1 and len - 1 below cannot wrap.
      if (i + 1 < n && row[i + 1] == row[i]) break;
      ++i;
      ++len;
    }
    out.push_back(static_cast<uint8_t>(len - 1));
    out.insert(out.end(), row.begin() + static_cast<long>(start), row.begin() + static_cast<long>(start + len));
  }
  return out;
}

Bytes PackImage(const Image &image) {
  Bytes out;
  for (const Row &row : image) {
    Bytes packed = PackRow(row);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Packs each row again just for its size, which matches PackImage because no run crosses a row.
// The result has one entry more than the image has rows: the last is the offset just past the
// packed data.
std::vector<uint32_t> RowOffsets(const Image &image, uint32_t start) {
  std::vector<uint32_t> out;
  for (const Row &row : image) {
    out.push_back(start);
    start += static_cast<uint32_t>(PackRow(row).size());
  }
  out.push_back(start);
  return out;
}

Bytes MakeDocument(const Image &image) {
  Bytes doc(512, 0);
  doc[3] = 2;  // version
  Bytes packed = PackImage(image);
  doc.insert(doc.end(), packed.begin(), packed.end());
  return doc;
}

Bytes MacBinaryHeader(uint32_t data_length, const std::string &name) {
  Bytes h(128, 0);
  // Names are cut to 63 bytes, so the copy ends before the type at offset 65.
  h[1] = static_cast<uint8_t>(name.size() < 63 ? name.size() : 63);
  std::memcpy(&h[2], name.data(), h[1]);
  std::memcpy(&h[65], "PNTG", 4);
  std::memcpy(&h[69], "MPNT", 4);
  h[83] = static_cast<uint8_t>(data_length >> 24);
  h[84] = static_cast<uint8_t>(data_length >> 16);
  h[85] = static_cast<uint8_t>(data_length >> 8);
  h[86] = static_cast<uint8_t>(data_length);
  return h;
}

Bytes WithMacBinary(const Bytes &document) {
  Bytes out = MacBinaryHeader(static_cast<uint32_t>(document.size()));
  out.insert(out.end(), document.begin(), document.end());
  return out;
}

Image BlankImage(uint8_t fill) {
  Row row;
  row.fill(fill);
  return Image(VW_ROWS, row);
}

namespace {
// A xorshift step. Zero would stay zero for ever, so callers set the low bit of the seed; seeds 4
// and 5 therefore give the same image.
uint32_t Next(uint32_t &state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}
}  // namespace

Image PatternImage(uint32_t seed) {
  uint32_t s = seed | 1;
  Image image(VW_ROWS);
  for (size_t y = 0; y < image.size(); ++y) {
    size_t x = 0;
    while (x < VW_ROW_BYTES) {
      // One draw decides a whole stretch: its length (1 to 24), whether it repeats, and the
      // repeated value. Stretches are cut at the row's end.
      const uint32_t r = Next(s);
      const size_t len = 1 + r % 24;
      const bool run = (r >> 8) & 1;
      const auto value = static_cast<uint8_t>(r >> 16);
      for (size_t k = 0; k < len && x < VW_ROW_BYTES; ++k, ++x)
        image[y][x] = run ? value : static_cast<uint8_t>(Next(s));
    }
  }
  return image;
}

Image NoiseImage(uint32_t seed) {
  uint32_t s = seed | 1;
  Image image(VW_ROWS);
  for (Row &row : image)
    for (uint8_t &byte : row) byte = static_cast<uint8_t>(Next(s) >> 7);
  return image;
}

namespace {
int32_t CollectRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  auto *image = reinterpret_cast<Image *>(user1);
  Row copy;
  std::memcpy(copy.data(), row, copy.size());
  image->push_back(copy);
  return 0;
}
}  // namespace

ReadResult ReadDocument(const VwRtns &rtns, MemFile &file) {
  ReadResult result;
  Sequence::Hooks hooks;
  // The rows go straight into result through user1, so result must outlive the run.
  hooks.attach = [&result](Sequence &s) {
    s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(&result.rows), 0, s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&CollectRow), s.proc);
  };
  Sequence seq(rtns, file.handle(), hooks);
  result.open_result = seq.Run();
  result.read_calls = seq.reads;
  return result;
}

ReadResult ReadDocument(const VwRtns &rtns, const Bytes &document) {
  MemFile file(document);
  return ReadDocument(rtns, file);
}

VwRtns Routines() {
  VwRtns rtns;
  // Slots that VwGetRtns does not fill stay null.
  std::memset(&rtns, 0, sizeof rtns);
  VwGetRtns(&rtns, VW_RTN_SLOTS);
  return rtns;
}

std::string Hex(const uint8_t *bytes, size_t n) {
  std::string out;
  // Room for a space, two digits and the terminator.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

}  // namespace pntg_test
