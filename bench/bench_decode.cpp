// bench_decode.cpp - how fast the filter delivers whole documents, beside the
// limit: a bare loop that expands the same bytes into the same 720 rows.
//
// "filter/<doc>" reads one document per iteration through the routine table
// (VwStreamOpen, VwStreamSection, VwStreamRead to the end, VwStreamClose)
// over the in-memory host file, with an output routine that copies each row
// out and a checkpoint routine that answers 0 (go on).  The Proc and the
// CharHandle are made once, as a host makes them once per document it holds,
// and the stream is opened anew for every iteration.  All of it goes through
// the tests' calling-sequence driver (sequence.h).  "memset/<doc>" and
// "wide/<doc>" are the limit: bare loops
// that expand the same image data straight into a 720 x 72 image, one with
// memset and memcpy, one with a few wide moves; no host calls, no read
// buffer, no output routine.
//
// Nothing is timed before every document has been read once and checked
// against the tests' reference decoder (reference.h), which is itself checked
// against the source image: the rows of the filter and of both bare loops,
// the position at every checkpoint, the host's reads
// (4096 bytes, at offsets that are multiples of 4096, none more than the
// document needs, no seeks), and again with a stop at every checkpoint and
// with resumes into a fresh stream from saved states.
//
// "wide+row/<doc>" is the wide loop expanding each row into a row of its own
// and handing it to the same copying output routine through a pointer: what
// any filter behind this interface must at least do.
//
// After the runs a table gives, per document, documents/s and MB/s of rows
// delivered (720 * 72 bytes a document), and the filter's time as a ratio to
// the faster bare loop's, from the fastest of the repetitions when there are
// several (the noise of a shared machine only adds time).  CPU time is used.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document.h"
#include "fastest_runs.h"
#include "mem_file.h"
#include "reference.h"
#include "sequence.h"
#include "vs_pntg.h"
#include "vsd_moves.h"
#include "vsd_pntg.h"

namespace {

using pntg_test::Bytes;
using pntg_test::Call;
using pntg_test::Image;
using pntg_test::MemFile;
using pntg_test::Row;
using pntg_test::Sequence;

constexpr size_t kRow = VW_ROW_BYTES;
constexpr size_t kRows = VW_ROWS;
constexpr size_t kImageBytes = kRow * kRows;  // rows delivered per document
constexpr size_t kHeaders = 512;              // MacPaint header before the image data

uint32_t Next(uint32_t &s) {  // xorshift32: fixed documents from a seed
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

/* ------------------------------------------------------------- documents */

struct Document {
  std::string name;
  Bytes bytes;                    // the whole file
  std::optional<Image> expected;  // the rows it must give, known apart from any decoder
};

Image Blank() { return pntg_test::BlankImage(0x00); }

// Lines of "text": 26 glyphs one byte wide and 9 rows high (the rightmost
// pixel column blank, as between letters), words of 2 to 9 letters with one
// blank byte between them, between byte columns left and right.
void WriteText(Image &image, size_t top, size_t bottom, size_t left, size_t right, uint32_t seed) {
  uint32_t s = seed | 1;
  std::array<std::array<uint8_t, 9>, 26> glyph{};
  for (auto &g : glyph) {
    const bool tall = Next(s) % 3 == 0;  // ascender
    for (size_t y = tall ? 0 : 2; y < 8; ++y) g[y] = static_cast<uint8_t>(Next(s) & 0xFE);
  }
  for (size_t line = top; line + 9 <= bottom; line += 12) {
    std::vector<uint8_t> letters;  // 0 = space, else glyph + 1
    while (letters.size() < right - left) {
      const size_t word = 2 + Next(s) % 8;
      for (size_t k = 0; k < word; ++k) letters.push_back(static_cast<uint8_t>(1 + Next(s) % 26));
      letters.push_back(0);
    }
    letters.resize(right - left);
    if (letters.back() != 0) letters.back() = 0;
    for (size_t y = 0; y < 9; ++y)
      for (size_t x = 0; x < letters.size(); ++x) image[line + y][left + x] = letters[x] ? glyph[letters[x] - 1][y] : 0;
  }
}

Image NearBlank() {
  Image image = Blank();
  WriteText(image, 40, 52, 6, 30, 7);  // one short line near the top
  return image;
}

Image Text() {
  Image image = Blank();
  WriteText(image, 36, 684, 4, 68, 11);
  return image;
}

// A ramp from white on the left to black on the right, 8x8 ordered dither.
Image Ramp() {
  static const uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                       {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                       {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                       {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  Image image(kRows);
  for (size_t y = 0; y < kRows; ++y)
    for (size_t x = 0; x < kRow * 8; ++x) {
      const size_t level = x * 65 / (kRow * 8);  // 0 (white) to 64 (black)
      if (level > kBayer[y & 7][x & 7]) image[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  return image;
}

// An even gray dithered with white noise: each pixel black with probability
// threshold / 256.  At 128 the bytes are random and PackBits cannot pack them;
// at 16 most bytes are white and the packets are as short as they come.
Image Noise(uint32_t threshold, uint32_t seed) {
  uint32_t s = seed | 1;
  Image image(kRows);
  for (Row &row : image)
    for (uint8_t &byte : row)
      for (int bit = 0; bit < 8; ++bit)
        if ((Next(s) >> 11) % 256 < threshold) byte |= static_cast<uint8_t>(0x80 >> bit);
  return image;
}

Document FromImage(const std::string &name, const Image &image) {
  return {name, pntg_test::MakeDocument(image), image};
}

// Every row one packet 0x80 v: 129 copies, of which 57 are read and dropped.
Document Runs80() {
  Bytes bytes(kHeaders, 0);
  bytes[3] = 2;
  Image image(kRows);
  for (size_t y = 0; y < kRows; ++y) {
    const auto value = static_cast<uint8_t>(y * 37 + 0x5A);
    bytes.push_back(0x80);
    bytes.push_back(value);
    image[y].fill(value);
  }
  return {"runs-0x80", bytes, image};
}

// The text document cut in the middle of its image data: the rest reads as
// 0xFF.  Its rows come from the bare loop alone.
Document Truncated() {
  Document d = FromImage("text-cut-half", Text());
  d.bytes.resize(kHeaders + (d.bytes.size() - kHeaders) / 2);
  d.expected.reset();
  return d;
}

// Long rows, one of two kinds: the most bytes a row can take (71 one-byte
// literals, then a literal of 128 of which one byte is kept: 271 bytes for 72
// columns), or one literal of 128 (129 bytes, 56 of them read and dropped).
// `lead` bytes of shorter rows come first, so that the block boundaries fall
// elsewhere in the long rows.  A lead of 1 or 3 bytes cannot be made of rows
// (a row takes 2, 4, or 5 bytes and more); the caller asks for one row more.
enum class Long { kLongest, kLiteral128 };

Document LongRows(Long kind, size_t lead) {
  Bytes bytes(kHeaders, 0);
  bytes[3] = 2;
  Image image(kRows);
  uint32_t s = 0xC0FFEEu + static_cast<uint32_t>(lead);
  size_t y = 0;
  // A row of x bytes: one-byte literals, a two-byte literal when x is odd,
  // and a run for the rest of the row.
  auto lead_row = [&](size_t x) {
    const size_t pair = x % 2 ? 2 : 0;  // columns of the two-byte literal
    const size_t ones = (x - 2 - (pair ? 3 : 0)) / 2;
    size_t col = 0;
    for (size_t k = 0; k < ones; ++k, ++col) {
      image[y][col] = static_cast<uint8_t>(Next(s));
      bytes.insert(bytes.end(), {0x00, image[y][col]});
    }
    if (pair) {
      bytes.push_back(0x01);
      for (int k = 0; k < 2; ++k, ++col) bytes.push_back(image[y][col] = static_cast<uint8_t>(Next(s)));
    }
    const auto value = static_cast<uint8_t>(Next(s));
    bytes.insert(bytes.end(), {static_cast<uint8_t>(257 - (kRow - col)), value});
    for (; col < kRow; ++col) image[y][col] = value;
    ++y;
  };
  size_t left = lead;
  while (left > 141) {
    const size_t x = left - 100 == 1 || left - 100 == 3 ? 101 : 100;
    lead_row(x);
    left -= x;
  }
  if (left != 0) lead_row(left);  // 2, 4, or 5 to 141
  for (; y < kRows; ++y) {
    if (kind == Long::kLiteral128) {
      bytes.push_back(0x7F);
      for (int k = 0; k < 128; ++k) bytes.push_back(static_cast<uint8_t>(Next(s)));
      std::memcpy(image[y].data(), &bytes[bytes.size() - 128], kRow);
      continue;
    }
    for (size_t col = 0; col < 71; ++col) {
      image[y][col] = static_cast<uint8_t>(Next(s));
      bytes.insert(bytes.end(), {0x00, image[y][col]});
    }
    bytes.push_back(0x7F);
    for (int k = 0; k < 128; ++k) bytes.push_back(static_cast<uint8_t>(Next(s)));
    image[y][71] = bytes[bytes.size() - 128];
  }
  const std::string name = kind == Long::kLongest ? "longest-rows" : "literal-128";
  return {lead ? name + "+" + std::to_string(lead) : name, bytes, image};
}

std::vector<Document> Documents() {
  return {FromImage("near-blank", NearBlank()),
          FromImage("text", Text()),
          FromImage("dither-ramp", Ramp()),
          FromImage("noise-50", Noise(128, 5)),
          FromImage("noise-light", Noise(16, 9)),
          Runs80(),
          Truncated(),
          LongRows(Long::kLongest, 0)};
}

// Only checked, not timed: long rows with the block boundaries at every
// offset within them.
std::vector<Document> Boundaries() {
  std::vector<Document> docs;
  for (size_t lead = 1; lead < 271; ++lead)
    docs.push_back(LongRows(Long::kLongest, lead == 1 || lead == 3 ? lead + 271 : lead));
  for (size_t lead = 1; lead < 129; ++lead)
    docs.push_back(LongRows(Long::kLiteral128, lead == 1 || lead == 3 ? lead + 129 : lead));
  return docs;
}

/* --------------------------------------------------------------- the limit */

// The moves of a bare loop: the library's memset and memcpy ...
struct LibMoves {
  static void Fill(uint8_t *dst, uint8_t value, size_t n) { std::memset(dst, value, n); }
  static void Copy(uint8_t *dst, const uint8_t *src, size_t n) { std::memcpy(dst, src, n); }
};

// ... or the filter's own moves: 16 bytes at a time, then 8, 4 or 1 for the
// rest (the last move may overlap the one before).  GCC makes a memset or
// memcpy of an unknown size below 72 a string instruction that is slow to
// start; with these the bare loop is faster, and so a stricter limit.
namespace wide {
using pntg_moves::Copy;
using pntg_moves::Fill;
}  // namespace wide

struct WideMoves {
  static void Fill(uint8_t *dst, uint8_t value, size_t n) { wide::Fill(dst, value, static_cast<uint32_t>(n)); }
  static void Copy(uint8_t *dst, const uint8_t *src, size_t n) { wide::Copy(dst, src, static_cast<uint32_t>(n)); }
};

// Expands the image data data[0..n) into 720 rows of 72 bytes at out, as the
// filter must, with the fewest steps: a whole packet at a time, no host calls,
// no read buffer.  Reading past the end gives what the filter gives there: a
// header of 0xFFFF (a run of 258) and bytes of 0xFF.
//
// With an output routine `emit`, each row is expanded into a row of its own
// and handed to emit, as the filter hands its rows to the host: the least a
// filter with this interface can do.
constexpr size_t kLongestRow = 71 * 2 + 129;  // 71 one-byte literals, then one of 128

template <typename Moves>
void ExpandImage(const uint8_t *data, size_t n, uint8_t *out, SoImageRowRtn emit = nullptr, uintptr_t user = 0) {
  size_t i = 0;
  uint8_t own[kRow];
  for (size_t r = 0; r < kRows; ++r) {
    uint8_t *row = emit ? own : out + r * kRow;
    size_t col = 0;
    if (n > i && n - i >= kLongestRow) {
      // The data hold the longest row there can be: no test per packet.
      do {
        const uint32_t header = data[i++];
        if (header & 0x80) {
          const size_t count = 257 - header;
          Moves::Fill(row + col, data[i++], std::min(count, kRow - col));
          col += count;
        } else {
          const size_t count = header + 1;
          Moves::Copy(row + col, data + i, std::min(count, kRow - col));
          i += count;
          col += count;
        }
      } while (col < kRow);
      if (emit) emit(own, user, 0);
      continue;
    }
    do {
      const uint32_t header = i < n ? data[i] : 0xFFFF;
      ++i;
      if (header & 0x80) {
        const uint8_t value = i < n ? data[i] : 0xFF;
        ++i;
        const size_t count = (257 - header) & 0xFFFF;
        Moves::Fill(row + col, value, std::min(count, kRow - col));
        col += count;
      } else {
        const size_t count = header + 1;
        const size_t kept = std::min(count, kRow - col);
        const size_t have = i < n ? std::min(kept, n - i) : 0;
        if (have) Moves::Copy(row + col, data + i, have);
        if (have < kept) Moves::Fill(row + col + have, 0xFF, kept - have);
        i += count;
        col += count;
      }
    } while (col < kRow);
    if (emit) emit(own, user, 0);
  }
}

/* ---------------------------------------------------------- output routines */

struct Sink {
  uint8_t *out = nullptr;  // 720 * 72 bytes
  size_t rows = 0;
};

int32_t CopyRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  auto *sink = reinterpret_cast<Sink *>(user1);
  if (sink->rows < kRows) std::memcpy(sink->out + sink->rows * kRow, row, kRow);
  ++sink->rows;
  return 0;
}

int32_t GoOn(int32_t, int32_t, uintptr_t, uintptr_t) { return 0; }

// The checking host: keeps the rows, and at every checkpoint the resume state
// as VwStreamTell and VwGetData give it.
struct Checker {
  Sequence *seq = nullptr;
  std::vector<Row> rows;
  std::vector<uint32_t> positions;  // SavedPos at each checkpoint
  std::vector<uint16_t> rows_left;  // RowsLeft at each checkpoint
  std::vector<int32_t> codes;
  int32_t answer = 0;  // to code 8
};

int32_t CheckRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  auto *k = reinterpret_cast<Checker *>(user1);
  Row copy;
  std::memcpy(copy.data(), row, kRow);
  k->rows.push_back(copy);
  return 0;
}

int32_t CheckPoint(int32_t code, int32_t, uintptr_t user1, uintptr_t) {
  auto *k = reinterpret_cast<Checker *>(user1);
  const pntg_test::ResumeState state = k->seq->Save();
  k->positions.push_back(pntg_test::SavedPosOf(state));
  k->rows_left.push_back(pntg_test::RowsLeftOf(state));
  k->codes.push_back(code);
  return k->answer;
}

// The hooks that register the Checker's routines, with the Checker as User1.
Sequence::Hooks CheckerHooks(Checker &k) {
  Sequence::Hooks hooks;
  hooks.attach = [&k](Sequence &s) {
    k.seq = &s;
    if (s.c == nullptr) return;
    s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(&k), 0, s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&CheckRow), s.proc);
    s.rtns.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&CheckPoint), s.proc);
  };
  return hooks;
}

/* ------------------------------------------------------------- the checks */

int g_failures = 0;

void Fail(const Document &d, const std::string &what) {
  std::fprintf(stderr, "check failed: %s: %s\n", d.name.c_str(), what.c_str());
  ++g_failures;
}

Image ToImage(const std::vector<uint8_t> &flat) {
  Image image(kRows);
  for (size_t r = 0; r < kRows; ++r) std::memcpy(image[r].data(), flat.data() + r * kRow, kRow);
  return image;
}

// Opens a stream and describes the section; false when the open fails.
bool Start(Sequence &seq) {
  if (!seq.Begin() || seq.Open() != 0) return false;
  seq.Section();
  return true;
}

// Reads d with checkpoint answer `answer` until the section completes.
// Returns the number of VwStreamRead calls, 0 if the open failed.  The bytes
// of the private area after RowBuffer are marked first: the reader reads and
// drops what a row's last packet gives beyond column 72, and stores nothing
// past RowBuffer, so they must come back as they were.
constexpr size_t kAfterRow = offsetof(PntgPrivate, RowBuffer) + VW_ROW_BYTES;
constexpr uint8_t kMark = 0xA5;
bool g_stored_past_row = false;

size_t ReadChecked(const VwRtns &rtns, MemFile &file, Checker &k, int32_t answer) {
  k.answer = answer;
  Sequence seq(rtns, file.handle(), CheckerHooks(k));
  if (!Start(seq)) return 0;
  std::memset(seq.proc->Private.Bytes + kAfterRow, kMark, VW_PRIVATE_SIZE - kAfterRow);
  const size_t calls = seq.ReadSection();
  for (size_t i = kAfterRow; i < VW_PRIVATE_SIZE; ++i) g_stored_past_row |= seq.proc->Private.Bytes[i] != kMark;
  return calls;
}

void Verify(const VwRtns &rtns, const Document &d, bool with_stops = true) {
  // The reference, with the offset of every row; the source image when it is
  // known apart from any decoder.
  std::vector<uint64_t> start;
  const Image reference = pntg_test::Reference{&d.bytes, 0}.Image(&start);
  if (d.expected && reference != *d.expected) Fail(d, "the reference does not give the source image");
  if (start[0] != kHeaders) Fail(d, "the image data do not begin after the MacPaint header");

  // The limit gives the same rows, with either kind of move.
  const uint8_t *data = d.bytes.data() + kHeaders;
  const size_t n = d.bytes.size() - kHeaders;
  std::vector<uint8_t> flat(kImageBytes);
  ExpandImage<LibMoves>(data, n, flat.data());
  if (ToImage(flat) != reference) Fail(d, "the memset loop differs from the reference");
  ExpandImage<WideMoves>(data, n, flat.data());
  if (ToImage(flat) != reference) Fail(d, "the wide loop differs from the reference");

  // One call, every checkpoint answered 0.
  MemFile file(d.bytes);
  Checker k;
  g_stored_past_row = false;
  if (ReadChecked(rtns, file, k, 0) != 1) Fail(d, "one VwStreamRead call should deliver the section");
  if (g_stored_past_row) Fail(d, "a byte was stored past RowBuffer");
  if (k.rows != reference) Fail(d, "rows differ from the reference");
  if (k.positions.size() != kRows) Fail(d, "a checkpoint per row expected");
  for (size_t r = 0; r < k.positions.size() && r < kRows; ++r) {
    // After row r + 1: the next row's first header, or after the last row
    // the byte after it.
    if (k.positions[r] != start[r + 1]) {
      Fail(d, "position after row " + std::to_string(r + 1) + ": " + std::to_string(k.positions[r]) + ", expected " +
                  std::to_string(start[r + 1]));
      break;
    }
    if (k.rows_left[r] != kRows - 1 - r || k.codes[r] != (r + 1 < kRows ? 8 : 2)) {
      Fail(d, "resume state or code at checkpoint " + std::to_string(r + 1));
      break;
    }
  }
  // The host's reads: 4096 at successive multiples of 4096, as many as it
  // takes to reach the last byte asked for or the end of the file.
  const std::vector<pntg_test::CallRecord> reads = file.Calls(Call::Read);
  const size_t last = std::min<size_t>(start[kRows] - 1, d.bytes.size());
  if (reads.size() != last / PNTG_BLOCK_SIZE + 1) Fail(d, "block reads: " + std::to_string(reads.size()));
  for (size_t i = 0; i < reads.size(); ++i)
    if (reads[i].a != PNTG_BLOCK_SIZE || reads[i].b != static_cast<int64_t>(i * PNTG_BLOCK_SIZE))
      Fail(d, "a block read off its place");
  if (file.Count(Call::Seek) != 0 || file.Count(Call::Tell) != 0) Fail(d, "the reader moved or asked the file");

  if (!with_stops) return;

  // A stop at every checkpoint: one row per call, the same rows.
  {
    MemFile again(d.bytes);
    Checker stop;
    if (ReadChecked(rtns, again, stop, 1) != kRows) Fail(d, "a stop at every checkpoint: one row per call");
    if (stop.rows != reference || stop.positions != k.positions) Fail(d, "rows or positions differ with stops");
  }

  // Resumes into a fresh stream from the state saved after row n.
  for (size_t n : {1u, 71u, 360u, 719u}) {
    MemFile first(d.bytes);
    Checker a;
    a.answer = 1;
    pntg_test::ResumeState state;
    {
      Sequence seq(rtns, first.handle(), CheckerHooks(a));
      if (!Start(seq)) {
        Fail(d, "open");
        return;
      }
      while (a.rows.size() < n && seq.RowsLeft() != 0) seq.Read();
      state = seq.Save();
    }

    MemFile second(d.bytes);
    Checker b;
    Sequence seq(rtns, second.handle(), CheckerHooks(b));
    if (!Start(seq)) {
      Fail(d, "open");
      return;
    }
    seq.Restore(state);
    seq.Read();
    if (b.rows.size() != kRows - n || !std::equal(b.rows.begin(), b.rows.end(), reference.begin() + n))
      Fail(d, "resumed after row " + std::to_string(n) + ": rows differ");
  }
}

/* ------------------------------------------------------------- benchmarks */

void SetCounters(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations());  // documents
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}

void BenchFilter(benchmark::State &state, const Document *d) {
  MemFile file(d->bytes);
  std::vector<uint8_t> out(kImageBytes);
  Sink sink{out.data(), 0};
  Sequence::Hooks hooks;
  hooks.attach = [&sink](Sequence &s) {
    if (s.c == nullptr) return;
    s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(&sink), 0, s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&CopyRow), s.proc);
    s.rtns.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&GoOn), s.proc);
  };
  Sequence seq(pntg_test::Routines(), file.handle(), std::move(hooks));
  bool ok = seq.Begin();
  for (auto _ : state) {
    if (!ok) break;
    file.pos = 0;
    file.log.clear();
    sink.rows = 0;
    ok = seq.Open() == 0;
    if (!ok) break;
    seq.Section();
    seq.Read();
    seq.Close();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  seq.Finish();
  if (!ok || sink.rows != kRows) {
    state.SkipWithError("the filter did not deliver 720 rows");
    return;
  }
  SetCounters(state);
}

template <typename Moves, bool kEmit>
void BenchLimit(benchmark::State &state, const Document *d) {
  std::vector<uint8_t> out(kImageBytes);
  const uint8_t *data = d->bytes.data() + kHeaders;
  const size_t n = d->bytes.size() - kHeaders;
  Sink sink{out.data(), 0};
  SoImageRowRtn emit = kEmit ? &CopyRow : nullptr;
  for (auto _ : state) {
    sink.rows = 0;
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(emit);  // called through the pointer, as a host routine is
    ExpandImage<Moves>(data, n, out.data(), emit, reinterpret_cast<uintptr_t>(&sink));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

/* ---------------------------------------------------------- ratio table */

class RatioReporter : public FastestRuns {
 public:
  using FastestRuns::FastestRuns;

  // The limit is the faster of the two bare loops; "wide+row" shows how much
  // of the rest is handing rows to the host at all.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nus per document (CPU time); ratio = filter / limit, limit = faster of memset and wide\n");
    std::printf("%-14s %8s %8s %8s %8s %9s %11s %10s %7s %9s\n", "document", "filter", "memset", "wide", "wide+row",
                "filter/s", "filter MB/s", "limit MB/s", "ratio", "/wide+row");
    bool all = true;
    for (const std::string &doc : order_) {
      auto it = times_.find(doc);
      if (it == times_.end()) continue;
      std::map<std::string, double> &t = it->second;
      if (!t.count("filter") || !t.count("memset") || !t.count("wide") || !t.count("wide+row")) continue;
      const double f = t["filter"];
      const double l = std::min(t["memset"], t["wide"]);
      const bool met = f / l <= 1.5;
      all = all && met;
      std::printf("%-14s %8.2f %8.2f %8.2f %8.2f %9.0f %11.0f %10.0f %6.2fx %8.2fx%s\n", doc.c_str(), f, t["memset"],
                  t["wide"], t["wide+row"], 1e6 / f, kImageBytes / f, kImageBytes / l, f / l, f / t["wide+row"],
                  met ? "" : "  above 1.5x");
    }
    std::printf("%s\n",
                all ? "every document within 1.5x of the limit" : "not every document within 1.5x of the limit");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  static const std::vector<Document> docs = Documents();
  const VwRtns rtns = pntg_test::Routines();
  std::vector<std::string> order;
  for (const Document &d : docs) {
    Verify(rtns, d);
    std::printf("%-14s %6zu bytes, checked\n", d.name.c_str(), d.bytes.size());
    order.push_back(d.name);
  }
  for (const Document &d : Boundaries()) Verify(rtns, d, false);
  std::printf("%-14s block boundaries at every offset of a 271-byte and a 129-byte row, checked\n", "long rows");
  if (g_failures != 0) {
    std::fprintf(stderr, "%d checks failed: nothing timed\n", g_failures);
    return 1;
  }

  for (const Document &d : docs) {
    AddFastest("filter/" + d.name, BenchFilter, &d);
    AddFastest("memset/" + d.name, BenchLimit<LibMoves, false>, &d);
    AddFastest("wide/" + d.name, BenchLimit<WideMoves, false>, &d);
    AddFastest("wide+row/" + d.name, BenchLimit<WideMoves, true>, &d);
  }
  RatioReporter reporter(order);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
