/*
 * vsd_pntg.cpp - the MacPaint reader.
 *
 * The document
 * ------------
 *
 *   offset 0    [128 bytes MacBinary header]   only when byte 65 is 'P'
 *                                              (the file type "PNTG")
 *   then        512 bytes MacPaint header      version, patterns: skipped
 *   then        image data: 720 rows, each PackBits-packed on its own
 *
 * Nothing is taken from either header except the byte at offset 65, which
 * says whether a MacBinary header is there.
 *
 * Image data is a sequence of packets; each begins with a header byte h:
 *
 *   h = 0x00..0x7F   literal: the next h + 1 bytes, as they are (1 to 128)
 *   h = 0x80         run: 129 copies of the next byte (not a no-op)
 *   h = 0x81..0xFF   run: 257 - h copies of the next byte (128 down to 2)
 *
 * A row is the first 72 bytes produced by the packets read from its start;
 * a packet is never split, so whatever its last packet produces beyond 72 is
 * read and dropped, and the next row starts at the following header.
 *
 * The end of the data is the value -1 from the byte step.  As a header it is
 * 0xFFFF, a run of 257 - 0xFFFF = 258 (mod 65536) copies of the next value,
 * itself -1 and stored as 0xFF; so a document that ends early is delivered in
 * full, every missing byte 0xFF, each row after the end costing two reads.
 *
 * The read buffer
 * ---------------
 *
 * The reader reads the host file in 4096-byte blocks at offsets that are
 * multiples of 4096, through VwBlockRead on the CharHandle's Block, into a
 * heap buffer of its own.  The first block read that gives fewer than 4096
 * bytes is the last: its bytes are delivered and every read after them gives
 * -1 without asking the host again.  The offset of the next byte is
 * BufEnd - 4096 + BufValid - BufLeft, and is what VwStreamTell records.
 *
 * File layout: constants and the helpers (the row decoder, the header skip);
 * the identity record; the read buffer and positioning; stream open; section;
 * row delivery.
 */
#include "vsd_pntg.h"

#include <cstring>

#include "vs_heap.h"
#include "vs_pntg_internal.h"
#include "vsd_moves.h"

namespace {

constexpr uint32_t kBlockMask = ~static_cast<uint32_t>(PNTG_BLOCK_SIZE - 1);
constexpr uint32_t kMacPaintHeader = 512;
constexpr uint32_t kMacBinaryHeader = 128;
constexpr uint32_t kFileTypeOffset = 65;  // first byte of the MacBinary file type
constexpr int32_t kFileTypeP = 0x50;      // 'P', as in "PNTG"

// BufLeft falls by one for every read past the end of the data.  The refill
// holds it at this floor so that it can never wrap to a positive count and
// hand out stale bytes; the position stops growing there.
constexpr int16_t kLeftFloor = INT16_MIN + 1;

constexpr ImageHeader kImageHeader = {20, 0x44, 576, VW_ROWS, 576, 1, 1, 1, 0, 0};

inline PntgBuffer *Buf(Proc *proc) { return &PntgArea(proc)->Buffer; }

// The count a block read reports, as the buffer can hold it: a host that
// claims more than it was asked for cannot make the reader run off the block.
// The count is unsigned: every count above 4096 is taken as a full block.
inline int16_t BlockCount(uint16_t got) { return static_cast<int16_t>(got > PNTG_BLOCK_SIZE ? PNTG_BLOCK_SIZE : got); }

inline uint32_t Position(const PntgBuffer *b) {
  return b->BufEnd - PNTG_BLOCK_SIZE + static_cast<uint32_t>(static_cast<int32_t>(b->BufValid)) -
         static_cast<uint32_t>(static_cast<int32_t>(b->BufLeft));
}

// The output routine of ID id as its own type, or null for an entry that
// holds SODummy at the library's address (nothing to call).  An entry that
// holds SODummy at another address is called, and answers 0.
template <typename Fn>
inline Fn Output(const Proc *proc, int id) {
  SoRtn entry = proc->SoRtns[SoSlot(id)];
  return entry == SODummy ? nullptr : reinterpret_cast<Fn>(entry);
}

// The most bytes one row can take from the data: 71 one-byte literals (two
// bytes each for one column) then a literal of 128 (129 bytes).  A run takes
// two bytes for at least two columns, so no row takes more.
constexpr int32_t kLongestRow = 71 * 2 + 129;

using pntg_moves::Copy;
using pntg_moves::Fill;

// The row decoder, in three paths behind one dispatcher (DecodeRow): a path
// for a row that begins after the end of the data, a fast path for a row that
// the buffer holds whole, and the careful path for a row near a refill.
// Whichever path runs, the host calls, the positions and the bytes are those
// of one PntgGetc per byte: the row is the first 72 bytes produced, a packet
// is never split, and what the last packet of a row gives beyond column 72 is
// read and dropped (only the columns below 72 are stored: every move is
// clamped to the room left, so no move is longer than 72, the most a move of
// vsd_moves.h takes).  Why the fast path exists, and what it may not do, is
// written at its head.

// A row that begins after the end of the data: the header and the value byte
// each read as -1 (PntgFilBuf gives -1 without asking the host and holds
// BufLeft at its floor), a run of 258 bytes of 0xFF of which the row keeps
// 72.  Two reads; the position moves on by two, up to the floor.
void DecodeRowAfterEnd(PntgBuffer *b, uint8_t *row) {
  const int32_t left = b->BufLeft - 2;
  b->BufLeft = static_cast<int16_t>(left < kLeftFloor ? kLeftFloor : left);
  Fill(row, 0xFF, VW_ROW_BYTES);
}

// The fast path.
//
// Why it exists.  The plain decoder takes every byte with PntgGetc: a
// decrement, a test and a store of BufLeft and BufPtr in the private area,
// per byte, and a store of one byte into the row.  A byte store may alias
// anything, BufLeft and BufPtr included, so the compiler must load both again
// after each one.  Most rows lie well inside the buffer, and for them this
// path:
//  - keeps the read pointer in a register and writes BufLeft and BufPtr back
//    once per row;
//  - tests nothing per packet for the end of the buffer: it runs only when
//    the buffer holds the longest row there can be (kLongestRow, 271 bytes),
//    so a few rows per 4096-byte block, those that begin in its last 271
//    bytes, are left to the careful path;
//  - moves a whole packet at once with the moves of vsd_moves.h, not memset
//    and memcpy, which GCC turns into slow-starting string instructions for
//    a size below 72 it cannot know; a whole row goes as the host's copy of
//    it most likely reads it (vsd_moves.h says how).
// The rows after the end of the data are all alike and go in one step
// (DecodeRowAfterEnd); a literal that crosses a refill is taken in pieces
// (DecodeRowAcrossRefill).  bench/bench_decode.cpp (scripts/bench.sh) checks
// the rows and positions against the reference decoder and then times the
// filter beside bare loops that expand the same bytes; its figures, against
// the plain decoder as well, are in docs/benchmarks.md.  A
// change here is measured there, side by side, before it is kept.
//
// Entry assumptions, which the dispatcher guarantees:
//  - BufLeft >= kLongestRow: every byte this row can take is in the buffer
//    at BufPtr, so no byte of it needs a refill or can be past the end of the
//    data, and a header or value byte can be read with *p++;
//  - the row starts at column 0; each packet then starts below column 72, so
//    room (72 - column) is 1 to 72 and no move is longer than 72.
// BufLeft and BufPtr are brought up to date once, when the row is done, by
// the bytes taken (at most kLongestRow, so BufLeft stays 0 or more).
void DecodeRowInBuffer(PntgBuffer *b, uint8_t *row) {
  const uint8_t *const start = b->BufPtr;
  const uint8_t *p = start;
  uint32_t column = 0;
  do {
    const uint32_t header = *p++;
    const uint32_t room = VW_ROW_BYTES - column;
    if (header & 0x80) {
      const uint32_t count = 257 - header;
      Fill(row + column, *p++, count < room ? count : room);
      column += count;
    } else {
      const uint32_t count = header + 1;
      Copy(row + column, p, count < room ? count : room);
      p += count;
      column += count;
    }
  } while (column < VW_ROW_BYTES);
  const auto taken = static_cast<int32_t>(p - start);
  b->BufPtr += taken;
  b->BufLeft = static_cast<int16_t>(b->BufLeft - taken);
}

// The careful path: a row that may need a refill, or reach the end of the
// data, before it is done.  Headers and run values come through PntgGetc,
// which refills (or gives -1 once the data have ended: a header of 0xFFFF, a
// run of 258).  A literal that the buffer holds whole is copied at once; one
// that crosses a refill is taken in pieces: what the buffer holds at once,
// then the next byte through PntgGetc, which refills, and so on.
void DecodeRowAcrossRefill(CharHandle c, Proc *proc, uint8_t *row) {
  PntgBuffer *b = Buf(proc);
  uint32_t column = 0;  // below 72 at the start of every packet
  do {
    const uint32_t header = static_cast<uint16_t>(PntgGetc(c, proc));
    const uint32_t room = VW_ROW_BYTES - column;
    if (header & 0x80) {
      const auto value = static_cast<uint8_t>(PntgGetc(c, proc));
      const uint32_t count = (257 - header) & 0xFFFF;  // 258 for the end of the data
      Fill(row + column, value, count < room ? count : room);
      column += count;
      continue;
    }
    const uint32_t count = header + 1;
    const uint32_t kept = count < room ? count : room;
    if (b->BufLeft >= static_cast<int32_t>(count)) {
      Copy(row + column, b->BufPtr, kept);
      b->BufPtr += count;
      b->BufLeft = static_cast<int16_t>(b->BufLeft - count);
      column += count;
      continue;
    }
    uint32_t k = 0;
    while (k < count) {
      if (b->BufLeft > 0) {
        const auto left = static_cast<uint32_t>(b->BufLeft);
        const uint32_t take = left < count - k ? left : count - k;
        if (k < kept) Copy(row + column + k, b->BufPtr, take < kept - k ? take : kept - k);
        b->BufPtr += take;
        b->BufLeft = static_cast<int16_t>(b->BufLeft - static_cast<int32_t>(take));
        k += take;
        continue;
      }
      const int32_t byte = PntgGetc(c, proc);
      if (k < kept) row[column + k] = static_cast<uint8_t>(byte);
      ++k;
    }
    column += count;
  } while (column < VW_ROW_BYTES);
}

// Decodes one row into RowBuffer by the path that fits where the reader
// stands.
inline void DecodeRow(CharHandle c, Proc *proc) {
  PntgPrivate *area = PntgArea(proc);
  PntgBuffer *b = &area->Buffer;
  if (b->BufLeft <= 0 && b->BufValid < PNTG_BLOCK_SIZE) return DecodeRowAfterEnd(b, area->RowBuffer);
  if (b->BufLeft >= kLongestRow) return DecodeRowInBuffer(b, area->RowBuffer);
  DecodeRowAcrossRefill(c, proc, area->RowBuffer);
}

// Reads n bytes and drops them, as n byte steps would: the bytes the buffer
// holds are passed over at once, the others (a refill, the end of the data)
// go through PntgGetc one at a time.
void Skip(CharHandle c, Proc *proc, uint32_t n) {
  PntgBuffer *b = Buf(proc);
  while (n > 0) {
    if (b->BufLeft > 0) {
      const uint32_t take = n < static_cast<uint32_t>(b->BufLeft) ? n : static_cast<uint32_t>(b->BufLeft);
      b->BufLeft = static_cast<int16_t>(b->BufLeft - static_cast<int32_t>(take));
      b->BufPtr += take;
      n -= take;
    } else {
      PntgGetc(c, proc);
      --n;
    }
  }
}

}  // namespace

/* ---------------------------------------------------------- identity record */

extern "C" const PntgIdRec PntgId[1] = {{VW_PNTG_FILE_ID, 4, "Macintosh Paint"}};

/* ------------------------------------------------ read buffer, positioning */

extern "C" int32_t PntgFilBuf(CharHandle c, Proc *proc) {
  PntgBuffer *b = Buf(proc);
  if (b->BufValid < PNTG_BLOCK_SIZE) {
    // The data have ended.  Hold BufLeft off its lowest value.
    if (b->BufLeft < kLeftFloor) b->BufLeft = kLeftFloor;
    return -1;
  }
  b->BufEnd += PNTG_BLOCK_SIZE;
  uint16_t got = 0;
  VwBlockRead(c->Block, b->BufBase, PNTG_BLOCK_SIZE, &got);  // judged by the count alone
  b->BufValid = BlockCount(got);
  if (b->BufValid <= 0) return -1;
  b->BufLeft = static_cast<int16_t>(b->BufValid - 1);
  b->BufPtr = b->BufBase + 1;
  return b->BufBase[0];
}

extern "C" int32_t PntgSeek(CharHandle c, uint32_t offset, uint32_t mode, Proc *proc) {
  PntgBuffer *b = Buf(proc);
  if (b->BufValid <= 0) return -1;
  if (static_cast<uint16_t>(mode) == VW_SEEK_CUR) offset += Position(b);

  const uint32_t start = b->BufEnd - PNTG_BLOCK_SIZE;
  const uint32_t into = offset - start;
  if (offset >= start && into < static_cast<uint32_t>(b->BufValid)) {
    // In the buffer: no block read.  The file goes back to where the next
    // refill expects it.
    b->BufLeft = static_cast<int16_t>(b->BufValid - static_cast<int32_t>(into));
    b->BufPtr = b->BufBase + into;
    VwBlockSeek(c->Block, b->BufEnd, VW_SEEK_SET);
    return 0;
  }

  b->BufEnd = offset & kBlockMask;
  VwBlockSeek(c->Block, b->BufEnd, VW_SEEK_SET);
  b->BufEnd += PNTG_BLOCK_SIZE;
  uint16_t got = 0;
  VwBlockRead(c->Block, b->BufBase, PNTG_BLOCK_SIZE, &got);
  b->BufValid = BlockCount(got);
  // Below 4096 from the block start, so it fits.  When the block gave nothing
  // (or less than the offset), BufLeft comes out 0 or less: the next read
  // gives -1 and the position stays the offset asked for.
  const auto within = static_cast<int32_t>(offset - (b->BufEnd - PNTG_BLOCK_SIZE));
  b->BufLeft = static_cast<int16_t>(b->BufValid - within);
  b->BufPtr = b->BufBase + within;
  return b->BufValid <= 0 ? -1 : 0;
}

extern "C" int32_t VwStreamTell(CharHandle, Proc *proc) {
  PntgArea(proc)->SavedPos = Position(Buf(proc));
  return 0;
}

extern "C" int32_t VwStreamSeek(CharHandle c, Proc *proc) {
  PntgSeek(c, PntgArea(proc)->SavedPos, VW_SEEK_SET, proc);  // the host cannot be told
  return 0;
}

extern "C" void VwStreamClose(CharHandle, Proc *proc) {
  PntgBuffer *b = Buf(proc);
  if (b->BufAllocated == 0) return;
  vs_heap_free(b->BufHandle);
  b->BufHandle = nullptr;
  b->BufAllocated = 0;  // a second close frees nothing
}

extern "C" int32_t AllocateMemory(void **handle, uint8_t **base, uint32_t size, uint16_t *flag, Proc *proc) {
  *handle = SUAlloc(static_cast<uint16_t>(size), proc);
  if (*handle == nullptr) return -1;
  *flag = 1;
  *base = static_cast<uint8_t *>(*handle);
  return 0;
}

extern "C" uint16_t GetInt(CharHandle c, Proc *proc) {
  const int32_t high = PntgGetc(c, proc);
  const int32_t low = PntgGetc(c, proc);
  return static_cast<uint16_t>((static_cast<uint32_t>(high) << 8) + static_cast<uint32_t>(low));
}

extern "C" uint32_t GetLong(CharHandle c, Proc *proc) {
  uint32_t value = static_cast<uint32_t>(PntgGetc(c, proc)) << 24;
  value += static_cast<uint32_t>(PntgGetc(c, proc)) << 16;
  value += static_cast<uint32_t>(PntgGetc(c, proc)) << 8;
  value += static_cast<uint32_t>(PntgGetc(c, proc));
  return value;
}

/* ------------------------------------------------------------- stream open */

extern "C" int32_t VwStreamOpen(CharHandle c, int32_t fileId, int32_t, FileInfo *info, Proc *proc) {
  if (static_cast<int16_t>(fileId) != PntgId[0].FileId) return -1;

  PntgBuffer *b = Buf(proc);
  b->BufAllocated = 0;
  if (AllocateMemory(&b->BufHandle, &b->BufBase, PNTG_BUFFER_ALLOC, &b->BufAllocated, proc) != 0) return -6;

  // Position 0 is wherever the host file stands: the first read refills.
  b->BufValid = PNTG_BLOCK_SIZE;
  b->BufPtr = b->BufBase;
  b->BufEnd = 0;
  b->BufLeft = 0;

  info->Value0 = 4;
  info->Value1 = 3;
  const size_t name = strnlen(PntgId[0].Name, sizeof PntgId[0].Name - 1);
  std::memcpy(info->Name, PntgId[0].Name, name);
  info->Name[name] = '\0';

  // Skip the headers.  There is no test for the end of the data: a document
  // shorter than its headers opens all the same and reads as ended.
  Skip(c, proc, kFileTypeOffset);
  if (PntgGetc(c, proc) == kFileTypeP) Skip(c, proc, kMacBinaryHeader);
  Skip(c, proc, kMacPaintHeader - kFileTypeOffset - 1);
  return 0;
}

/* ------------------------------------------------------------------ section */

extern "C" int32_t VwStreamSection(CharHandle, Proc *proc) {
  PntgPrivate *area = PntgArea(proc);
  area->Header = kImageHeader;
  area->RowsLeft = VW_ROWS;
  // Both fields are set before the first host call: a host that takes the
  // resume state from inside either call finds RowsLeft at 720.
  if (auto kind = Output<SoSectionKindRtn>(proc, SO_SECTIONKIND)) kind(SO_SECTION_BITMAP, proc->User1, proc->User2);
  if (auto header = Output<SoImageHeaderRtn>(proc, SO_IMAGEHEADER)) header(&area->Header, proc->User1, proc->User2);
  return 0;
}

/* ------------------------------------------------------------- row decoding */

extern "C" int32_t VwStreamRead(CharHandle c, Proc *proc) {
  PntgPrivate *area = PntgArea(proc);
  if (area->RowsLeft == 0) return 0;  // the section is complete
  for (;;) {
    DecodeRow(c, proc);
    // Routines and user words are taken afresh for every call: the host may
    // change them from inside an output routine.
    if (auto row = Output<SoImageRowRtn>(proc, SO_IMAGEROW)) row(area->RowBuffer, proc->User1, proc->User2);
    area->RowsLeft = static_cast<uint16_t>(area->RowsLeft - 1);
    auto checkpoint = Output<SoCheckpointRtn>(proc, SO_CHECKPOINT);
    if (area->RowsLeft == 0) {
      if (checkpoint) checkpoint(SO_CHECKPOINT_SECTION, 0, proc->User1, proc->User2);
      return 0;
    }
    // With no checkpoint routine registered the reader goes on: a host that
    // registers none gets the whole image in one call.
    if (checkpoint && checkpoint(SO_CHECKPOINT_ROW, 0, proc->User1, proc->User2) != 0) return 0;
  }
}
