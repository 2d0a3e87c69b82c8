// Resume as a viewer uses it: read to row n, take the resume state, free
// everything; later open the same document afresh in a new Proc, put the
// state back and finish.  The rows must be those of an uninterrupted read.
#include "test_reader_stream.h"

using namespace pntg_test;

namespace {

using State = ResumeState;

uint32_t SavedPos(const State &st) { return SavedPosOf(st); }
uint16_t RowsLeft(const State &st) { return RowsLeftOf(st); }

// The first session: rows 1 to n, then the state, taken after VwStreamRead
// has returned; every record freed.
State Pause(const Bytes &doc, size_t n, Image &rows) {
  MemFile file(doc);
  Recorder rec;
  Sequence seq(Routines(), file.handle());
  seq.hooks.attach = [&](Sequence &s) {
    rec.Attach(s.rtns, s.proc);
    rec.answer = Recorder::StopAfterRow(n);
  };
  // The state taken from inside the checkpoint is the same one.
  State inside{};
  rec.on_event = [&](const Event &e) {
    if (e.id == SO_CHECKPOINT && rec.rows.size() == n) inside = seq.Save();
  };
  EXPECT_TRUE(seq.Begin());
  EXPECT_EQ(seq.Open(), 0);
  seq.Section();
  EXPECT_EQ(seq.Read(), 0);
  const State state = seq.Save();
  EXPECT_EQ(state, inside);
  seq.Finish();
  rows = rec.rows;
  return state;
}

// The second session: a new Proc over a new host file with the same bytes.
// Returns the rows delivered after the state was put back.
Image Finish(const Bytes &doc, const State &state, std::vector<CallRecord> &calls) {
  MemFile file(doc);
  Recorder rec;
  Sequence seq(Routines(), file.handle());
  seq.hooks.before_local_up = [](Sequence &s) {
    std::memset(s.proc->Private.Bytes, kGarbage, sizeof s.proc->Private.Bytes);
  };
  seq.hooks.attach = [&](Sequence &s) { rec.Attach(s.rtns, s.proc); };
  EXPECT_TRUE(seq.Begin());
  EXPECT_EQ(seq.Open(), 0);
  seq.Section();
  file.ClearLog();
  seq.Restore(state);
  EXPECT_EQ(seq.ReadSection(), 1u) << "no checkpoint answered nonzero";
  EXPECT_EQ(seq.RowsLeft(), 0);
  EXPECT_EQ(rec.events.back().id, SO_CHECKPOINT);
  EXPECT_EQ(rec.events.back().arg, SO_CHECKPOINT_SECTION);
  calls = file.log;
  seq.Finish();
  return rec.rows;
}

// Pauses after row n, finishes, and checks the rows, the state and the host
// calls of the second session.
void ExpectResumes(const Bytes &doc, size_t n) {
  const Image whole = ReadDocument(Routines(), doc).rows;
  ASSERT_EQ(whole.size(), size_t{VW_ROWS});
  const int64_t live = TestHeap::live_blocks();
  Image first;
  const State state = Pause(doc, n, first);
  EXPECT_EQ(TestHeap::live_blocks(), live) << "the first session freed everything";
  ASSERT_EQ(first.size(), n);
  EXPECT_EQ(RowsLeft(state), VW_ROWS - n);

  std::vector<CallRecord> calls;
  const Image rest = Finish(doc, state, calls);
  ASSERT_EQ(rest.size(), VW_ROWS - n);
  Image joined = first;
  joined.insert(joined.end(), rest.begin(), rest.end());
  for (size_t k = 0; k < VW_ROWS && joined != whole; ++k)
    ASSERT_EQ(joined[k], whole[k]) << "row " << k + 1 << " after a pause at row " << n;

  // VwStreamSeek positions the file at a block start and reads whole
  // blocks from there; a position in the block read at open reads nothing.
  ASSERT_FALSE(calls.empty());
  const uint32_t pos = SavedPos(state);
  const bool in_first_block = pos < PNTG_BLOCK_SIZE && pos < doc.size();
  EXPECT_EQ(calls[0].kind, Call::Seek);
  EXPECT_EQ(calls[0].a, VW_SEEK_SET);
  EXPECT_EQ(calls[0].b, in_first_block ? PNTG_BLOCK_SIZE : pos / PNTG_BLOCK_SIZE * PNTG_BLOCK_SIZE);
  int64_t expected_read = calls[0].b;
  for (size_t k = 1; k < calls.size(); ++k) {
    ASSERT_EQ(calls[k].kind, Call::Read) << "host call " << k;
    ASSERT_EQ(calls[k].a, PNTG_BLOCK_SIZE);
    ASSERT_EQ(calls[k].b, expected_read) << "host call " << k;
    expected_read += PNTG_BLOCK_SIZE;
  }
}

// Rows (0-based) whose packed data straddle a multiple of 4096.
std::vector<size_t> CrossingRows(const Image &image, uint32_t start) {
  const std::vector<uint32_t> at = RowOffsets(image, start);
  std::vector<size_t> out;
  for (size_t k = 0; k < image.size(); ++k)
    if (at[k] / PNTG_BLOCK_SIZE != (at[k + 1] - 1) / PNTG_BLOCK_SIZE) out.push_back(k);
  return out;
}

TEST(Resume, FirstAndLastRows) {
  const Bytes doc = MakeDocument(NoiseImage(31));
  for (size_t n : {1, 2, 718, 719}) {
    SCOPED_TRACE(n);
    ExpectResumes(doc, n);
  }
}

// Pausing just before a row whose data cross a block boundary (the resumed
// row starts in one block and ends in the next) and just after it.
TEST(Resume, AroundRowsThatCrossABlockBoundary) {
  for (bool macbinary : {false, true}) {
    const Image image = NoiseImage(32);
    const Bytes doc = macbinary ? WithMacBinary(MakeDocument(image)) : MakeDocument(image);
    const std::vector<size_t> crossing = CrossingRows(image, macbinary ? 640 : 512);
    ASSERT_GE(crossing.size(), 3u);
    for (size_t row : crossing) {
      for (size_t n : {row, row + 1}) {
        if (n < 1 || n >= VW_ROWS) continue;
        SCOPED_TRACE(testing::Message() << "pause at " << n << (macbinary ? " with MacBinary" : ""));
        ExpectResumes(doc, n);
      }
    }
  }
}

// A row that begins exactly at 4096: 26 rows of one 129-byte packet and 115
// rows of a two-byte run take 3584 bytes after the 512-byte header.
TEST(Resume, RowStartingExactlyAtABlock) {
  Bytes data;
  uint8_t v = 7;
  for (int row = 0; row < VW_ROWS; ++row) {
    if (row >= 26 && row < 26 + 115) {
      data.insert(data.end(), {0xB9, static_cast<uint8_t>(row)});
      continue;
    }
    data.push_back(0x7F);
    for (int k = 0; k < 128; ++k) data.push_back(v = static_cast<uint8_t>(v * 13 + 5));
  }
  const Bytes doc = WithHeader(data);
  Image first;
  const State state = Pause(doc, 141, first);
  ASSERT_EQ(SavedPos(state), uint32_t{PNTG_BLOCK_SIZE});
  for (size_t n : {140, 141, 142}) {
    SCOPED_TRACE(n);
    ExpectResumes(doc, n);
  }
}

// A document that ends early: a pause in the row where the data end, and
// pauses past the end, where the saved position lies beyond the document.
TEST(Resume, TruncatedDocumentPausedPastTheEnd) {
  const Image image = NoiseImage(33);
  const Bytes full = MakeDocument(image);
  const std::vector<uint32_t> at = RowOffsets(image, 512);
  for (uint32_t cut : {at[300] + 17, at[500], uint32_t{3 * PNTG_BLOCK_SIZE}}) {
    const Bytes doc(full.begin(), full.begin() + cut);
    size_t ending = 0;  // the row in which the data end
    while (at[ending + 1] <= cut) ++ending;
    for (size_t n : {ending, ending + 1, ending + 2, ending + 100, size_t{719}}) {
      if (n < 1 || n > 719) continue;
      SCOPED_TRACE(testing::Message() << "cut at " << cut << ", pause at " << n);
      ExpectResumes(doc, n);
      Image first;
      if (n > ending) {
        EXPECT_GT(SavedPos(Pause(doc, n, first)), cut);
      }
    }
  }
}

// Every pause point of one document, with a MacBinary header.
TEST(Resume, EveryRowWithMacBinary) {
  const Bytes doc = WithMacBinary(MakeDocument(PatternImage(34)));
  for (size_t n = 1; n < VW_ROWS; ++n) {
    SCOPED_TRACE(n);
    ExpectResumes(doc, n);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
