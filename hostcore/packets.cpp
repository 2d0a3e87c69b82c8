/*
 * packets.cpp - the rows of a MacPaint data fork, read without decoding them:
 * where each row's packets end, and whether the fork was packed row by row
 * or as one stream across the row ends; and the re-cut of such a stream.
 *
 * The image data begins at offset 512 of the data fork.  It is a sequence of
 * PackBits packets, each a header byte and its data:
 *   0x00-0x7F  literal: header + 1 bytes follow, copied (1 to 128 bytes)
 *   0x80       run: one byte follows, repeated 129 times
 *   0x81-0xFF  run: one byte follows, repeated 257 - header times (128 to 2)
 * The filter reads a row as the packets from the row's start until they
 * make 72 bytes or more; what the last one makes beyond 72 is dropped, and
 * the next row starts with the next packet.  A writer that packed the whole
 * image as one stream lets packets run on into the next row; read row by row
 * the rows after such a packet lose their first bytes, and the reading runs
 * on past the end of the data.
 *
 * The rule for telling the two apart (docs/identification.md says it in
 * words): only when some rows cross, read the fork once more as a stream.
 * It is a stream when that reading makes all 51,840 bytes within the fork and
 * nothing but zero bytes (padding) follows its end, while the row-by-row
 * reading runs on further.  A writer that packs row by row but lets a row's
 * last packet make more than it needs (one 0x80 run of 129 bytes per row,
 * say) leaves real packets after where the stream would end, so it is never
 * taken for a stream.
 */
#include <algorithm>
#include <cstring>

#include "identify.h"

namespace pntg {

namespace {

constexpr size_t kImageBytes = PNTG_IMAGE_BYTES;  // 720 rows of 72 bytes

// One packet at pos: how many bytes it takes from the fork and how many it
// makes.  False when the fork ends inside it.
inline bool Packet(const uint8_t *fork, size_t size, size_t pos, size_t *takes, size_t *makes) {
  if (pos >= size) return false;
  unsigned header = fork[pos];
  if (header & 0x80) {
    *takes = 2;
    *makes = 257 - header;
  } else {
    *takes = header + 2u;
    *makes = header + 1u;
  }
  return *takes <= size - pos;
}

bool ZeroFrom(const uint8_t *fork, size_t size, size_t pos) {
  for (size_t i = pos; i < size; ++i) {
    if (fork[i] != 0) return false;
  }
  return true;
}

}  // namespace

PacketScan ScanPackets(const uint8_t *fork, size_t size) {
  PacketScan scan;
  if (size < kHeaderBytes) {
    scan.firstUncoveredRow = scan.firstUncovered = 1;
    return scan;
  }
  // Row by row, as the filter reads.
  size_t pos = kHeaderBytes;
  for (int row = 0; row < kRows; ++row) {
    size_t column = 0;
    bool covered = true;
    while (column < kRowBytes) {
      size_t takes, makes;
      if (!Packet(fork, size, pos, &takes, &makes)) {
        covered = false;
        break;
      }
      pos += takes;
      column += makes;
    }
    if (!covered) {
      scan.firstUncoveredRow = row + 1;
      break;
    }
    scan.rowsCovered++;
    if (column == kRowBytes) {
      scan.exactRows++;
    } else {
      scan.crossingRows++;
    }
  }
  if (scan.firstUncoveredRow == 0) scan.rowEnd = pos;
  scan.zeroData = ZeroFrom(fork, size, kHeaderBytes);

  // As one stream, when some row crossed (else it reads the same).
  if (scan.crossingRows > 0) {
    pos = kHeaderBytes;
    size_t made = 0;
    bool covered = true;
    while (made < kImageBytes) {
      size_t takes, makes;
      if (!Packet(fork, size, pos, &takes, &makes)) {
        covered = false;
        break;
      }
      // Row ends strictly inside this packet, the image's own end aside.
      size_t last = std::min(made + makes, kImageBytes);
      size_t firstEnd = (made / kRowBytes + 1) * kRowBytes;
      if (last > firstEnd) scan.streamCrossings += static_cast<int>((last - 1) / kRowBytes - made / kRowBytes);
      pos += takes;
      made += makes;
    }
    scan.streamCovered = covered;
    if (covered) scan.streamEnd = pos;
  }

  scan.recut = scan.streamCovered && scan.streamCrossings > 0 && ZeroFrom(fork, size, scan.streamEnd) &&
               (scan.firstUncoveredRow != 0 || scan.rowEnd > scan.streamEnd);
  if (scan.recut) {
    scan.trailing = static_cast<int64_t>(size - scan.streamEnd);
    scan.firstUncovered = 0;
    scan.realigned = scan.streamCrossings;
  } else {
    scan.trailing = scan.firstUncoveredRow == 0 ? static_cast<int64_t>(size - scan.rowEnd) : 0;
    scan.firstUncovered = scan.firstUncoveredRow;
  }
  return scan;
}

namespace {

// Packs one row of 72 bytes: runs of 3 or more as runs, the rest as literals.
// Every packet lies within the row, so the row's packets make exactly 72.
void PackRow(const uint8_t *row, std::vector<uint8_t> *out) {
  size_t i = 0;
  while (i < kRowBytes) {
    size_t run = 1;
    while (i + run < kRowBytes && row[i + run] == row[i] && run < 128) run++;
    if (run >= 3) {
      out->push_back(static_cast<uint8_t>(257 - run));
      out->push_back(row[i]);
      i += run;
      continue;
    }
    // A literal up to the next run of 3.
    size_t start = i;
    while (i < kRowBytes && i - start < 128) {
      if (i + 2 < kRowBytes && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      i++;
    }
    out->push_back(static_cast<uint8_t>(i - start - 1));
    out->insert(out->end(), row + start, row + i);
  }
}

}  // namespace

void AppendRecutRows(const uint8_t *fork, size_t size, std::vector<uint8_t> *out) {
  std::vector<uint8_t> image(kImageBytes, 0xFF);
  size_t pos = kHeaderBytes;
  size_t made = 0;
  while (made < kImageBytes) {
    size_t takes, makes;
    if (size < kHeaderBytes || !Packet(fork, size, pos, &takes, &makes)) break;
    size_t n = std::min(makes, kImageBytes - made);
    if (fork[pos] & 0x80) {
      std::memset(image.data() + made, fork[pos + 1], n);
    } else {
      std::memcpy(image.data() + made, fork + pos + 1, n);
    }
    pos += takes;
    made += makes;
  }
  out->reserve(out->size() + kImageBytes / 4);
  for (int row = 0; row < kRows; ++row) PackRow(image.data() + size_t(row) * kRowBytes, out);
}

}  // namespace pntg
