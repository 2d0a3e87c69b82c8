// document.h - building MacPaint documents and reading them through the
// filter, for tests, the fuzz target and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mem_file.h"
#include "recorder.h"
#include "sequence.h"

namespace pntg_test {

using Bytes = std::vector<uint8_t>;
using Image = std::vector<Row>;  // 720 rows of 72 bytes

// PackBits, as MacPaint writes it: runs of 2 to 128 equal bytes, literals of
// 1 to 128 bytes, one row at a time.
Bytes PackRow(const Row &row);
Bytes PackImage(const Image &image);
// Where each row's packets begin, for rows packed by PackImage from offset
// start; one more entry for the end of the last row.
std::vector<uint32_t> RowOffsets(const Image &image, uint32_t start);

// A 512-byte MacPaint header (version 2, zero patterns) and the packed rows.
Bytes MakeDocument(const Image &image);
// A 128-byte MacBinary header for a data fork of data_length bytes, file type
// "PNTG", creator "MPNT".
Bytes MacBinaryHeader(uint32_t data_length, const std::string &name = "picture");
Bytes WithMacBinary(const Bytes &document);

// Images to test with.
Image BlankImage(uint8_t fill = 0x00);
Image PatternImage(uint32_t seed);  // a mix of runs and literals
Image NoiseImage(uint32_t seed);    // mostly literals

// Reads a whole document through the routine table with a Sequence
// (sequence.h): an output routine that collects the rows and no checkpoint
// routine, so one VwStreamRead delivers the section.
struct ReadResult {
  int32_t open_result = 0;
  Image rows;
  size_t read_calls = 0;
};
ReadResult ReadDocument(const VwRtns &rtns, MemFile &file);
ReadResult ReadDocument(const VwRtns &rtns, const Bytes &document);

// Bytes that name their offset: byte i differs from its neighbours and from
// the bytes 256 and 4096 away, so a byte read tells where it came from.
inline uint8_t CountingByte(size_t i) { return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 12)); }
inline Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = CountingByte(i);
  return b;
}

// The routine table, filled by VwGetRtns(table, 19).
VwRtns Routines();

std::string Hex(const uint8_t *bytes, size_t n);

}  // namespace pntg_test
