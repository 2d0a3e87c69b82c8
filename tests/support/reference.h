// reference.h - the reference decoder: what the filter must deliver for a
// document's bytes, computed the plainest way, one byte at a time, with none
// of the filter's code.  The tests, the fuzz target and the benchmark compare
// the filter's rows and positions with it.
//
// A row is the first 72 bytes produced by the PackBits packets read from its
// start (a header h below 0x80: h + 1 literal bytes; else a run of 257 - h
// copies of the next byte, 0x80 giving 129); the last packet of a row is read
// whole.  Past the end of the data every byte reads as -1: a data byte of
// 0xFF, a header of 0xFFFF, which is a run of 258 (modulo 65536).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recorder.h"  // Row

namespace pntg_test {

// Decodes one row into row[0..72) from next(), which gives the next byte, 0
// to 255, or -1 once the data have ended.
template <typename Next>
void ReferenceRow(Next &&next, uint8_t *row) {
  uint32_t column = 0;
  auto put = [&](int32_t value) {
    if (column < VW_ROW_BYTES) row[column] = static_cast<uint8_t>(value);
    ++column;
  };
  while (column < VW_ROW_BYTES) {
    const uint32_t header = static_cast<uint16_t>(next());
    if (header & 0x80) {
      const int32_t value = next();
      for (uint32_t k = 0; k < ((257 - header) & 0xFFFF); ++k) put(value);
    } else {
      for (uint32_t k = 0; k <= header; ++k) put(next());
    }
  }
}

// A document as the reader sees it: the bytes of `data` from file offset
// `base` on (where the host file stood at open) are reader offsets 0 on.
struct Reference {
  const std::vector<uint8_t> *data = nullptr;
  uint64_t base = 0;

  // The byte at reader offset q, or -1 past the end.
  int32_t At(uint64_t q) const { return base + q < data->size() ? (*data)[base + q] : -1; }
  // Where the image data begin: after a 128-byte MacBinary header too when
  // the byte at 65 is 'P'.
  uint64_t ImageStart() const { return At(65) == 'P' ? 640 : 512; }
  // Decodes the row at reader offset q into row; the offset of the next row.
  uint64_t Row(uint64_t q, uint8_t *row) const {
    ReferenceRow([&] { return At(q++); }, row);
    return q;
  }
  // The 720 rows, and in starts (when given) each row's offset and, last,
  // the offset after the last row: 721 entries.
  std::vector<pntg_test::Row> Image(std::vector<uint64_t> *starts = nullptr) const {
    std::vector<pntg_test::Row> image(VW_ROWS);
    uint64_t q = ImageStart();
    if (starts) starts->clear();
    for (pntg_test::Row &row : image) {
      if (starts) starts->push_back(q);
      q = Row(q, row.data());
    }
    if (starts) starts->push_back(q);
    return image;
  }
};

// The 720 rows of a whole document.
inline std::vector<Row> ReferenceImage(const std::vector<uint8_t> &document) { return Reference{&document, 0}.Image(); }

}  // namespace pntg_test
