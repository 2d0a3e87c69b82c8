// test_corruption.cpp - a corruption sweep over one small document.
//
// Every byte of the document is set in turn to its complement, to 0 and to
// 255, and the document is cut at every length from 0 to its size.  Each of
// these documents is read whole through the routine table, with a stop at
// every seventh checkpoint and the resume state taken and put back there, and
// must give what the reference decoder gives for the same bytes: 720 rows,
// the position after the last row, one row and one checkpoint in turn with
// code 2 last, nothing stored in the private area past RowBuffer, and the
// heap as it was.  The test build's sanitizers watch every read and store.
//
// The document is wrapped in MacBinary, so that changing byte 65 reads it as
// a bare document, and its image data end after a few rows of every kind of
// packet, so that every cut ends the data inside a packet of each kind.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "document.h"
#include "reference.h"
#include "test_heap.h"
#include "vsd_pntg.h"

using namespace pntg_test;

namespace {

constexpr size_t kStopEvery = 7;
constexpr size_t kAfterRow = offsetof(PntgPrivate, RowBuffer) + VW_ROW_BYTES;
constexpr uint8_t kMark = 0xA5;

// The image data: rows of one kind of packet each, the longest row there can
// be, then a few rows packed as MacPaint packs them.  The data end there; the rest of the image is 0xFF.
Bytes ImageData() {
  Bytes data;
  auto literal = [&data](size_t n, uint8_t seed) {
    data.push_back(static_cast<uint8_t>(n - 1));
    for (size_t k = 0; k < n; ++k) data.push_back(static_cast<uint8_t>(seed + 37 * k));
  };
  literal(72, 1);                                                       // one literal, the whole row
  data.insert(data.end(), {0x80, 0xAB});                                // a run of 129: 57 dropped
  literal(128, 2);                                                      // 56 dropped
  data.insert(data.end(), {0x81, 0x5C});                                // a run of 128
  data.insert(data.end(), {0x00, 0x11, 0xFF, 0x22});                    // 1 + 2, then
  literal(40, 3);                                                       // 43, then
  data.insert(data.end(), {0xE4, 0x33});                                // a run of 29: exactly 72
  data.insert(data.end(), {0xC8, 0x44});                                // a run of 57, then
  literal(20, 4);                                                       // a literal across column 72
  for (size_t k = 0; k < 71; ++k) literal(1, static_cast<uint8_t>(k));  // the longest row: 271 bytes
  literal(128, 6);
  const Image pattern = PatternImage(5);
  for (size_t y = 0; y < 4; ++y) {
    const Bytes packed = PackRow(pattern[y]);
    data.insert(data.end(), packed.begin(), packed.end());
  }
  return data;
}

Bytes SweptDocument() {
  Bytes doc(512, 0);
  doc[3] = 2;  // version
  const Bytes data = ImageData();
  doc.insert(doc.end(), data.begin(), data.end());
  return WithMacBinary(doc);
}

// Reads doc as described at the top; an empty string when everything matched
// the reference, else the first difference.
std::string Sweep(const Bytes &doc) {
  std::vector<uint64_t> starts;
  const Image expected = Reference{&doc, 0}.Image(&starts);

  const int64_t heap_before = TestHeap::live_blocks();
  std::string fault;
  MemFile file(doc);
  Recorder rec;
  rec.answer = Recorder::StopEvery(kStopEvery);
  Sequence::Hooks hooks;
  hooks.attach = [&rec](Sequence &s) { rec.Attach(s.rtns, s.proc); };
  hooks.between = [](Sequence &s) { s.Restore(s.Save()); };
  {
    Sequence seq(Routines(), file.handle(), std::move(hooks));
    if (!seq.Begin()) return "no Proc or CharHandle";
    if (seq.Open() != 0) return "VwStreamOpen gave " + std::to_string(seq.open_result);
    seq.Section();
    std::memset(seq.proc->Private.Bytes + kAfterRow, kMark, VW_PRIVATE_SIZE - kAfterRow);
    const size_t calls = seq.ReadSection();
    for (size_t i = kAfterRow; i < VW_PRIVATE_SIZE && fault.empty(); ++i)
      if (seq.proc->Private.Bytes[i] != kMark) fault = "a byte stored past RowBuffer, at " + std::to_string(i);
    const ResumeState end = seq.Save();
    if (RowsLeftOf(end) != 0) fault = "rows left: " + std::to_string(RowsLeftOf(end));
    if (fault.empty() && SavedPosOf(end) != starts.back())
      fault = "position after the last row " + std::to_string(SavedPosOf(end)) + ", the reference's " +
              std::to_string(starts.back());
    if (fault.empty() && calls != (VW_ROWS + kStopEvery - 1) / kStopEvery)
      fault = "VwStreamRead calls: " + std::to_string(calls);
    if (fault.empty() && seq.Finish() != file.handle()) fault = "VwLocalDown handed back another file";
  }
  if (!fault.empty()) return fault;
  if (TestHeap::live_blocks() != heap_before) return "the heap holds " + std::to_string(TestHeap::live_blocks());
  if (file.closed) return "the document's file was closed";

  if (rec.rows.size() != VW_ROWS) return "rows delivered: " + std::to_string(rec.rows.size());
  for (size_t y = 0; y < VW_ROWS; ++y)
    if (rec.rows[y] != expected[y])
      return "row " + std::to_string(y + 1) + ": " + Hex(rec.rows[y].data(), VW_ROW_BYTES) + "; the reference's " +
             Hex(expected[y].data(), VW_ROW_BYTES);
  // A row, then its checkpoint: code 8, and 2 after the last row.
  size_t rows = 0;
  for (const Event &e : rec.events) {
    if (e.id == SO_IMAGEROW) {
      ++rows;
      continue;
    }
    if (e.id != SO_CHECKPOINT) continue;
    if (e.arg != (rows == VW_ROWS ? SO_CHECKPOINT_SECTION : SO_CHECKPOINT_ROW))
      return "checkpoint code " + std::to_string(e.arg) + " after row " + std::to_string(rows);
  }
  if (rec.Count(SO_CHECKPOINT) != VW_ROWS) return "checkpoints: " + std::to_string(rec.Count(SO_CHECKPOINT));
  return "";
}

enum class Change { kComplement, kZero, kOnes, kCut };

struct SweepCase {
  const char *name;
  Change change;
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

class CorruptionSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CorruptionSweep, EveryDocumentReadsAsTheReferenceDecodesIt) {
  const Bytes doc = SweptDocument();
  ASSERT_EQ(doc[65], 'P');
  ASSERT_EQ(Sweep(doc), "") << "the document itself";
  const Change change = GetParam().change;
  const size_t n = change == Change::kCut ? doc.size() : doc.size() - 1;
  for (size_t i = 0; i <= n; ++i) {
    Bytes changed = doc;
    if (change == Change::kCut) {
      changed.resize(i);
    } else {
      const uint8_t value = change == Change::kComplement ? static_cast<uint8_t>(~doc[i])
                            : change == Change::kZero     ? uint8_t{0}
                                                          : uint8_t{0xFF};
      if (value == doc[i]) continue;  // the document itself
      changed[i] = value;
    }
    const std::string fault = Sweep(changed);
    if (!fault.empty()) {
      ADD_FAILURE() << GetParam().name << " at " << i << " of " << doc.size() << " bytes: " << fault;
      return;  // the first fault tells; the rest would repeat it
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, CorruptionSweep,
                         ::testing::Values(SweepCase{"Complement", Change::kComplement},
                                           SweepCase{"Zero", Change::kZero}, SweepCase{"Ones", Change::kOnes},
                                           SweepCase{"Cut", Change::kCut}),
                         [](const ::testing::TestParamInfo<SweepCase> &info) { return std::string(info.param.name); });

}  // namespace
