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
#include <optional>

#include "identify.h"

namespace pntg {

namespace {

constexpr size_t kImageBytes = PNTG_IMAGE_BYTES;  // 720 rows of 72 bytes

// One packet at pos: how many bytes it takes from the fork and how many it
// makes.  False when the fork ends inside it.
inline bool Packet(const uint8_t *fork, size_t size, size_t pos, size_t *takes, size_t *makes) {
  if (pos >= size) return false;
  unsigned header = fork[pos];
  bool literal = header < 0x80;
  // Selects rather than branches: packets of both kinds alternate at random.
  *takes = literal ? header + 2u : 2u;
  *makes = literal ? header + 1u : 257u - header;
  return *takes <= size - pos;
}

bool ZeroFrom(const uint8_t *fork, size_t size, size_t pos) {
  for (size_t i = pos; i < size; ++i) {
    if (fork[i] != 0) return false;
  }
  return true;
}

// Writes at w one packet that makes n bytes (1 to 128) of the run value, or
// of the literal bytes at p when p is not null; returns the end.
inline uint8_t *Emit(uint8_t *w, const uint8_t *p, uint8_t value, size_t n) {
  if (p != nullptr) {
    *w++ = static_cast<uint8_t>(n - 1);
    std::memcpy(w, p, n);
    return w + n;
  }
  *w++ = n == 1 ? 0 : static_cast<uint8_t>(257 - n);  // a run of one is a literal of one
  *w++ = value;
  return w;
}

// The re-cut, written as the stream is read: the stream's packets in order,
// each cut where a row ends.  A packet that lies within its row is copied as
// it is, one that runs across a row end becomes a packet of the same kind for
// each row it touches.  No byte is expanded, so the cost follows the number of
// packets; every row's packets make exactly 72 bytes; the image's own end
// drops what the last packet makes beyond it.
//
// What is written is bounded before it is written: the packets' own bytes,
// plus for each of the 720 row ends at most one cut, which adds at most 2
// bytes (a run in two, or a new literal header), plus the 0xFF runs that
// would complete an image the stream does not (2 bytes a row, and 2 for the
// row it ends in).
struct Recut {
  std::vector<uint8_t> *out;
  uint8_t *w;
  size_t column = 0;  // bytes made in the current row

  Recut(std::vector<uint8_t> *out, size_t size) : out(out) {
    out->resize((size > kHeaderBytes ? size - kHeaderBytes : 0) + 4 * kRows + 4);
    w = out->data();
  }

  // The packet at fork[pos] that takes `takes` bytes and makes `whole`, of
  // which the image keeps `makes`.
  void Take(const uint8_t *fork, size_t pos, size_t takes, size_t makes, size_t whole) {
    bool literal = fork[pos] < 0x80;
    const uint8_t *p = literal ? fork + pos + 1 : nullptr;
    uint8_t value = literal ? 0 : fork[pos + 1];
    if (column + makes <= kRowBytes && makes == whole) {
      if (literal) {
        std::memcpy(w, fork + pos, takes);
        w += takes;
      } else {
        w[0] = fork[pos];
        w[1] = value;
        w += 2;
      }
      column += makes;
    } else {
      for (size_t left = makes; left > 0;) {
        size_t k = std::min(left, kRowBytes - column);
        w = Emit(w, p, value, k);
        if (p != nullptr) p += k;
        left -= k;
        column += k;
        if (column == kRowBytes) column = 0;
      }
    }
    if (column == kRowBytes) column = 0;
  }

  // Completes an image the stream did not (with 0xFF, as the filter would)
  // and trims the buffer to what was written.
  void Finish(size_t made) {
    while (made < kImageBytes) {
      size_t k = std::min(kRowBytes - column, kImageBytes - made);
      w = Emit(w, nullptr, 0xFF, k);
      made += k;
      column = (column + k) % kRowBytes;
    }
    out->resize(static_cast<size_t>(w - out->data()));
  }
};

}  // namespace

PacketScan ScanPackets(const uint8_t *fork, size_t size, std::vector<uint8_t> *recut) {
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
    size_t nextEnd = kRowBytes;  // the first row end past what is made so far
    bool covered = true;
    std::optional<Recut> writer;
    if (recut != nullptr) writer.emplace(recut, size);
    while (made < kImageBytes) {
      size_t takes, makes;
      if (!Packet(fork, size, pos, &takes, &makes)) {
        covered = false;
        break;
      }
      // Row ends strictly inside this packet, the image's own end aside.
      size_t last = std::min(made + makes, kImageBytes);
      while (nextEnd < last) {
        scan.streamCrossings++;
        nextEnd += kRowBytes;
      }
      if (nextEnd == last) nextEnd += kRowBytes;
      if (writer) writer->Take(fork, pos, takes, last - made, makes);
      pos += takes;
      made += makes;
    }
    if (writer) writer->Finish(made);
    scan.streamCovered = covered;
    if (covered) scan.streamEnd = pos;
  }

  scan.recut = scan.streamCovered && scan.streamCrossings > 0 && ZeroFrom(fork, size, scan.streamEnd) &&
               (scan.firstUncoveredRow != 0 || scan.rowEnd > scan.streamEnd);
  if (!scan.recut && recut != nullptr) recut->clear();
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

}  // namespace pntg
