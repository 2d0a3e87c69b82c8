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
 * words): only when some rows cross, the fork is also read as a stream.
 * It is a stream when that reading makes all 51,840 bytes within the fork and
 * nothing but zero bytes (padding) follows its end, while the row-by-row
 * reading runs on further.  A writer that packs row by row but lets a row's
 * last packet make more than it needs (one 0x80 run of 129 bytes per row,
 * say) leaves real packets after where the stream would end, so it is never
 * taken for a stream.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "identify.h"

namespace pntg {

namespace {

constexpr size_t kImageBytes = PNTG_IMAGE_BYTES;  // 720 rows of 72 bytes
constexpr size_t kLongest = 129;                  // the most a packet takes or makes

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

// Both readings take the same packets in the same order, each starting where
// the one before ended; they differ only in what they count.  The stream
// ends first: every row the row-by-row reading finishes made 72 bytes or
// more, so by its 720th it has made all 51,840.  And until a row's last
// packet overshoots, the two agree on everything: each row end falls between
// two packets.  So the walk goes:
//   1. rows, until a row's last packet would overshoot (a conforming fork is
//      read to its end here, and nothing else is done);
//   2. from that packet, the stream, with the rows counted alongside; or,
//      when the re-cut is wanted, the stream alone, its packets to cut noted,
//      and then the cut;
//   3. the rows that remain after the stream's end, or (for the re-cut) from
//      where the two parted, unless the stream has settled the verdict
//      without them.
struct Walk {
  size_t pos = kHeaderBytes;
  size_t column = 0;   // bytes made in the row reading's current row
  int rows = 0;        // rows the row reading has finished
  int exact = 0;       // of them, rows whose packets made exactly 72 bytes
  bool ended = false;  // the fork ended inside a packet
};

// The row-by-row reading from w->pos, to its 720th row, or (kToOvershoot) to
// just before the packet that would take a row past its 72 bytes.
template <bool kToOvershoot>
void ReadRows(const uint8_t *fork, size_t size, Walk *w) {
  size_t pos = w->pos, column = w->column;
  int rows = w->rows, exact = w->exact;
  while (rows < kRows) {
    size_t takes, makes;
    if (!Packet(fork, size, pos, &takes, &makes)) {
      w->ended = true;
      break;
    }
    if (kToOvershoot && column + makes > kRowBytes) break;
    pos += takes;
    column += makes;
    // Selects again: where a row ends depends on the bytes.
    bool end = column >= kRowBytes;
    rows += end;
    exact += column == kRowBytes;
    column = end ? 0 : column;
  }
  w->pos = pos;
  w->column = column;
  w->rows = rows;
  w->exact = exact;
}

// An empty statement the compiler may not move or drop: in one arm of an if,
// it keeps the if a branch where the compiler would make it a select (as
// clang does for WebAssembly).
inline void KeepBranch() {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("");
#endif
}

// The rows from the start of the image data while each ends exactly at its
// 72nd byte, as a conforming document's all do: ReadRows<true> from w's
// start, taken in two parts.  While a whole packet surely lies within the
// fork, only what the packets make is followed (made, and where the current
// row ends in it): a packet that would take it past that row end stops the
// walk before it, one that reaches it exactly ends the row.  In this part the
// rows finished are all exact and made holds the column, so neither is
// counted per packet; what this part leaves (the fork's last 128 bytes, or
// the packet that overshoots) ReadRows<true> takes up.
void ReadExactRows(const uint8_t *fork, size_t size, Walk *w) {
  size_t pos = w->pos, made = 0, rowEnd = kRowBytes;
  const size_t roomy = size - kLongest;  // size >= kHeaderBytes > kLongest
  while (made < kImageBytes && pos <= roomy) {
    unsigned header = fork[pos];
    // A branch on the kind, not a select: the position, the one chain from
    // packet to packet, then waits on a literal's header only, a run's next
    // packet being two bytes on whatever its header says.  With selects every
    // packet waits on its header, and the walk of the sample took 2.5 times
    // as long.
    size_t takes, makes;
    if (header < 0x80) {
      KeepBranch();
      takes = header + 2u;
      makes = header + 1u;
    } else {
      takes = 2;
      makes = 257u - header;
    }
    if (made + makes > rowEnd) break;
    made += makes;
    pos += takes;
    rowEnd = made == rowEnd ? rowEnd + kRowBytes : rowEnd;
  }
  w->pos = pos;
  w->rows = static_cast<int>(rowEnd / kRowBytes) - 1;
  w->exact = w->rows;
  w->column = made - (rowEnd - kRowBytes);
  ReadRows<true>(fork, size, w);
}

// The header of a run that makes n bytes (1 to 128): a run of one is a
// literal of one, its byte where a run's byte would be.
inline uint8_t RunHeader(size_t n) { return n == 1 ? 0 : static_cast<uint8_t>(257 - n); }

// The re-cut: the stream's packets in order, each cut where a row ends.  A
// packet that lies within its row is copied as it is (a whole stretch of
// them at once), one that runs across a row end becomes a packet of the same
// kind for each row it touches.  No byte is expanded, so the cost follows
// the number of packets cut; every row's packets make exactly 72 bytes; the
// image's own end drops what the last packet makes beyond it.
//
// A cut packet's first piece is copied with the stretch before it and its
// header rewritten in place; a literal's later pieces are its own bytes with
// a header put in front, so only the last piece's header is written and its
// bytes join the next stretch.  One copy per cut, whatever its kind.
//
// What is written is bounded before it is written: the packets' own bytes,
// plus for each of the 719 row ends inside the image at most one cut, which
// adds at most 2 bytes (a run in two, or a new literal header).
class Recut {
 public:
  Recut(std::vector<uint8_t> *out, size_t front, const uint8_t *fork, size_t size) : out_(out), fork_(fork) {
    out->resize(front + size - kHeaderBytes + 2 * kRows);
    w_ = out->data() + front;
  }

  // The packet at pos that takes `takes` bytes, of which the image keeps
  // `kept` bytes, starting `column` bytes into its row: it runs across a
  // row end, or past the image's end.
  void Cut(size_t pos, size_t takes, size_t kept, size_t column) {
    const uint8_t *packet = fork_ + pos;
    size_t first = std::min(kept, kRowBytes - column);  // what the first piece makes
    if (packet[0] < 0x80) {
      if (kept != packet[0] + 1u) {
        // The image's last packet, cut short at its end: the rest dropped.
        Copy(pos);
        span_ = pos + takes;
        const uint8_t *p = packet + 1;
        for (size_t left = kept; left > 0;) {
          size_t k = std::min(left, kRowBytes - column);
          *w_++ = static_cast<uint8_t>(k - 1);
          std::memcpy(w_, p, k);
          w_ += k;
          p += k;
          left -= k;
          column = 0;
        }
        return;
      }
      Copy(pos + 1 + first);
      w_[-static_cast<ptrdiff_t>(first) - 1] = static_cast<uint8_t>(first - 1);
      size_t at = pos + 1 + first, left = kept - first;  // left > 0: it runs across a row end
      for (; left > kRowBytes; left -= kRowBytes, at += kRowBytes) {
        *w_++ = static_cast<uint8_t>(kRowBytes - 1);
        std::memcpy(w_, fork_ + at, kRowBytes);
        w_ += kRowBytes;
      }
      *w_++ = static_cast<uint8_t>(left - 1);
      span_ = at;  // the last piece's bytes, still to be copied
      return;
    }
    Copy(pos + 2);
    span_ = pos + 2;
    w_[-2] = RunHeader(first);
    uint8_t value = packet[1];
    for (size_t left = kept - first; left > 0;) {
      size_t k = std::min(left, kRowBytes);
      *w_++ = RunHeader(k);
      *w_++ = value;
      left -= k;
    }
  }

  // The packets from the last cut to end as they are, and the buffer trimmed
  // to what was written.
  void Finish(size_t end) {
    Copy(end);
    out_->resize(static_cast<size_t>(w_ - out_->data()));
  }

 private:
  // The packets from the last cut to end, as they are.
  void Copy(size_t end) {
    std::memcpy(w_, fork_ + span_, end - span_);
    w_ += end - span_;
  }

  std::vector<uint8_t> *out_;
  const uint8_t *fork_;
  uint8_t *w_;
  size_t span_ = kHeaderBytes;  // where the packets not yet written begin
};

struct Stream {
  bool covered = false;
  size_t end = 0;
  int crossings = 0;
};

// The packets the re-cut has to cut, noted while the stream is read and cut
// after it: each one's position and its column (below 72).  Every one but
// the image's last packet holds a row end, and there are 719, so 720 at
// most; one more entry is written (and not counted) after the last.  The
// image keeps all that a packet makes but for its last packet, which is
// noted on its own.
struct CutList {
  static constexpr size_t kCapacity = kRows + 1;
  uint32_t at[kCapacity];
  uint8_t column[kCapacity];
  size_t count = 0;
  size_t lastAt = 0;     // where the image's last packet begins
  size_t lastKept = 0;   // what the image keeps of it
  size_t lastMakes = 0;  // and what it makes
};
// Every fork the scan is given fits a position.
static_assert(uint64_t{PNTG_MAX_INPUT} <= UINT32_MAX, "a position takes 32 bits");

// What the image keeps of the packet noted at list.at[i].
inline size_t Kept(const uint8_t *fork, const CutList &list, size_t i) {
  size_t pos = list.at[i];
  unsigned header = fork[pos];
  return pos == list.lastAt ? list.lastKept : header < 0x80 ? header + 1u : 257u - header;
}

// The stream from w->pos (where the row reading stopped before a packet that
// overshoots its row) to its 51,840th byte.  Without kWrite the rows are
// read alongside and w is left where they stand; with it, the packets that
// need cutting are noted for the re-cut instead and w is not touched (the
// row reading, when it is needed, is taken up again from w by ReadRows).
template <bool kWrite>
void ReadStream(const uint8_t *fork, size_t size, Walk *w, Stream *s, CutList *list) {
  size_t pos = w->pos;
  const size_t column = w->column;
  int rows = w->rows, exact = w->exact;
  size_t made = static_cast<size_t>(rows) * kRowBytes + column;  // the two readings agree up to here
  size_t rowEnd = made - column + kRowBytes;  // where the row reading's row ends, counted in the stream
  int crossings = 0;
  // The list's count in a register of its own (its entries could alias it).
  uint32_t *noted = kWrite ? list->at : nullptr;
  uint8_t *columns = kWrite ? list->column : nullptr;
  size_t count = 0;
  // The packet at pos, of which the image keeps `kept` bytes: the row ends
  // strictly inside what it keeps (a packet makes at most 129 bytes, so at
  // most two); cut when it runs across one, or past the image's end.  The
  // stream's column is taken from what it has made, not carried from packet
  // to packet, so that no packet waits on the one before for it.  When the
  // packets are noted their row ends are counted from the list afterwards.
  auto advance = [&](size_t takes, size_t makes, size_t kept) {
    size_t streamColumn = made % kRowBytes;
    size_t reach = streamColumn + kept;
    if (kWrite) {
      // Noted every time, kept when it needs cutting: no branch.
      noted[count] = static_cast<uint32_t>(pos);
      columns[count] = static_cast<uint8_t>(streamColumn);
      count += (reach > kRowBytes) | (kept != makes);
    } else {
      crossings += (reach > kRowBytes) + (reach > 2 * kRowBytes);
    }
    made += makes;
    pos += takes;
    if (!kWrite) {
      // The row-by-row reading of the same packet (it cannot finish its
      // 720th row before the stream ends), its row's end taken as what the
      // stream has made by then.
      bool end = made >= rowEnd;
      rows += end;
      exact += made == rowEnd;
      rowEnd = end ? made + kRowBytes : rowEnd;
    }
  };
  // While a whole packet surely lies within the fork, and within the image
  // (two rows short of its end), nothing needs checking.
  const size_t roomy = size - kLongest;  // size >= kHeaderBytes > kLongest
  while (made < kImageBytes - 2 * kRowBytes && pos <= roomy) {
    unsigned header = fork[pos];
    bool literal = header < 0x80;
    size_t makes = literal ? header + 1u : 257u - header;
    advance(literal ? header + 2u : 2u, makes, makes);
  }
  // Then each packet checked, and the last one kept to the image's end.
  while (made < kImageBytes) {
    size_t takes, makes;
    if (!Packet(fork, size, pos, &takes, &makes)) {
      w->ended = true;
      break;
    }
    size_t kept = std::min(makes, kImageBytes - made);
    if (kWrite) {
      list->lastAt = pos;
      list->lastKept = kept;
      list->lastMakes = makes;
    }
    advance(takes, makes, kept);
  }
  if (kWrite) {
    for (size_t i = 0; i < count; ++i) {
      size_t reach = list->column[i] + Kept(fork, *list, i);
      crossings += (reach > kRowBytes) + (reach > 2 * kRowBytes);
    }
    list->count = count;
  }
  if (!w->ended) {
    s->covered = true;
    s->end = pos;
  }
  s->crossings = crossings;
  if (!kWrite) {
    w->pos = pos;
    w->column = made - (rowEnd - kRowBytes);
    w->rows = rows;
    w->exact = exact;
  }
}

}  // namespace

PacketScan ScanPackets(const uint8_t *fork, size_t size, std::vector<uint8_t> *recut, size_t front) {
  PacketScan scan;
  if (size < kHeaderBytes) {
    scan.firstUncoveredRow = scan.firstUncovered = 1;
    return scan;
  }
  Walk w;
  Stream stream;
  ReadExactRows(fork, size, &w);
  bool overshoots = !w.ended && w.rows < kRows;
  // The stream alone has settled the verdict (see below): the row reading is
  // not taken further.
  bool sure = false;
  if (overshoots) {
    if (recut != nullptr && static_cast<uint64_t>(size) >> 32 == 0) {  // every position fits 32 bits
      CutList list;
      Walk parted = w;
      ReadStream<true>(fork, size, &parted, &stream, &list);
      // When the stream's last packet ends the image exactly, the row reading
      // has made only 51,840 bytes by the stream's end, with at least one row
      // over 72 (the one just found): it has finished at most 719 rows there,
      // so it runs on past the stream's end, or out of the fork.  That is all
      // the verdict wants of it, and what the re-cut is handed needs nothing
      // more of it either.
      sure =
          stream.covered && stream.crossings > 0 && list.lastKept == list.lastMakes && ZeroFrom(fork, size, stream.end);
      if (stream.covered) {
        Recut writer(recut, front, fork, size);
        for (size_t i = 0; i < list.count; ++i) {
          size_t pos = list.at[i];
          writer.Cut(pos, fork[pos] < 0x80 ? fork[pos] + 2u : 2u, Kept(fork, list, i), list.column[i]);
        }
        writer.Finish(stream.end);
      }
      if (!sure) ReadRows<false>(fork, size, &w);
    } else {
      ReadStream<false>(fork, size, &w, &stream, nullptr);
      if (!w.ended) ReadRows<false>(fork, size, &w);
    }
  }
  scan.rowsCovered = w.rows;
  scan.exactRows = w.exact;
  scan.crossingRows = w.rows - w.exact;
  if (w.ended) {
    scan.firstUncoveredRow = w.rows + 1;
  } else {
    scan.rowEnd = w.pos;
  }
  scan.zeroData = ZeroFrom(fork, size, kHeaderBytes);
  if (overshoots) {
    scan.streamCovered = stream.covered;
    scan.streamEnd = stream.end;
    scan.streamCrossings = stream.crossings;
  }

  scan.recut = sure || (scan.streamCovered && scan.streamCrossings > 0 && ZeroFrom(fork, size, scan.streamEnd) &&
                        (scan.firstUncoveredRow != 0 || scan.rowEnd > scan.streamEnd));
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
