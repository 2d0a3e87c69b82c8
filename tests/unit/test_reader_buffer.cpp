// The reader's read buffer: 4096-byte block reads at multiples of 4096, the
// end of the data, positions (VwStreamTell), returning to a position
// (VwStreamSeek, PntgSeek), releasing the buffer, and the big-endian readers.
#include <climits>

#include "test_reader_stream.h"

using namespace pntg_test;

namespace {

// Reads bytes [from, to) with the byte step and checks each against the
// document.
void ExpectBytes(Stream &s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const int32_t got = s.Getc();
    ASSERT_EQ(got, CountingByte(i)) << "offset " << i;
  }
}

TEST(ReaderBuffer, OpenReadsOneBlockFromWhereTheFileStands) {
  Stream s(Counting(10000));
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(HostCalls(s.file), std::vector<HostCall>{BlockRead(0)});
  EXPECT_EQ(s.Tell(), 512u);
  ExpectBytes(s, 512, 4096);
  EXPECT_EQ(s.Tell(), 4096u);
  EXPECT_EQ(s.file.Count(Call::Read), 1u) << "no read before the buffer is used up";
  ExpectBytes(s, 4096, 4097);
  EXPECT_EQ(HostCalls(s.file), (std::vector<HostCall>{BlockRead(0), BlockRead(4096)}));
}

// How a document ends: the short (or empty) last block is the last read.
struct EndCase {
  const char *name;
  size_t size;
  std::vector<int64_t> reads;  // positions of the block reads, in order
  uint32_t tell_after_end;     // after the first read past the last byte
};

class ReaderEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ReaderEnd, LastBlockThenMinusOneWithoutFurtherReads) {
  const EndCase &e = GetParam();
  Stream s(Counting(e.size));
  ASSERT_EQ(s.Open(), 0);
  if (e.size > 512) ExpectBytes(s, 512, e.size);
  EXPECT_EQ(s.Getc(), -1);
  EXPECT_EQ(s.Tell(), e.tell_after_end);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(s.Getc(), -1);
  std::vector<HostCall> expected;
  for (int64_t at : e.reads) expected.push_back(BlockRead(at));
  EXPECT_EQ(HostCalls(s.file), expected);
  const std::vector<CallRecord> reads = s.file.Calls(Call::Read);
  EXPECT_EQ(reads.back().actual, e.size % PNTG_BLOCK_SIZE) << "the last block read is the short one";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReaderEnd,
                         ::testing::Values(EndCase{"Size5000", 5000, {0, 4096}, 5001},
                                           EndCase{"Size8192", 8192, {0, 4096, 8192}, 8193},
                                           EndCase{"Size4096", 4096, {0, 4096}, 4097},
                                           EndCase{"Size4097", 4097, {0, 4096}, 4098},
                                           // A document that ends in its first block, soon after its
                                           // header: one short block read, and the read that gives -1
                                           // moves the position on too, so it is 601.
                                           EndCase{"Size600", 600, {0}, 601}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReaderBuffer, EmptyDocumentOneReadThenSeekRefused) {
  Stream s(Bytes{});
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(HostCalls(s.file), std::vector<HostCall>{BlockRead(0)});
  EXPECT_EQ(s.Getc(), -1);
  s.file.ClearLog();
  EXPECT_EQ(PntgSeek(s.c, 0, VW_SEEK_SET, s.proc), -1);
  s.SeekTo(0);
  EXPECT_TRUE(s.file.log.empty()) << "a refused seek calls no host routine";
  EXPECT_EQ(s.Getc(), -1);
}

TEST(ReaderBuffer, EmptyThirdBlockRefusesEverySeekAfterwards) {
  Stream s(Counting(8192));
  ASSERT_EQ(s.Open(), 0);
  ExpectBytes(s, 512, 8192);
  EXPECT_EQ(s.Getc(), -1);
  ASSERT_EQ(s.file.Count(Call::Read), 3u);
  s.file.ClearLog();
  for (uint32_t offset : {0u, 100u, 5000u, 8191u}) {
    EXPECT_EQ(PntgSeek(s.c, offset, VW_SEEK_SET, s.proc), -1) << offset;
    s.SeekTo(offset);
    EXPECT_EQ(s.Getc(), -1) << offset;
  }
  EXPECT_TRUE(s.file.log.empty());
}

// Every read past the end gives -1, however many: the count of bytes left
// must not wrap round to a positive value and hand out stale bytes.
TEST(ReaderBuffer, FortyThousandReadsPastTheEndAllGiveMinusOne) {
  Stream s(Counting(5000));
  ASSERT_EQ(s.Open(), 0);
  ExpectBytes(s, 512, 5000);
  for (int k = 0; k < 40000; ++k) ASSERT_EQ(s.Getc(), -1) << "read " << k << " past the end";
  EXPECT_EQ(s.file.Count(Call::Read), 2u);
  // The short block is still in the buffer: a seek into it still works.
  s.file.ClearLog();
  s.SeekTo(4999);
  EXPECT_EQ(HostCalls(s.file), std::vector<HostCall>{SeekSet(8192)});
  EXPECT_EQ(s.Getc(), CountingByte(4999));
  EXPECT_EQ(s.Getc(), -1);
}

// VwStreamSeek from a buffer holding the block at 0 (right after open) or the
// short block at 4096 (a 5000-byte document read to its end).
struct SeekCase {
  const char *name;
  size_t size;
  size_t read_to;  // bytes taken before the seek
  uint32_t saved;
  std::vector<HostCall> calls;
  int32_t next;  // the byte read after the seek
  int32_t pntg_seek;
};

class ReaderSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(ReaderSeek, HostCallsAndNextByte) {
  const SeekCase &e = GetParam();
  Stream s(Counting(e.size));
  ASSERT_EQ(s.Open(), 0);
  ExpectBytes(s, 512, e.read_to);
  s.file.ClearLog();
  EXPECT_EQ(PntgSeek(s.c, e.saved, VW_SEEK_SET, s.proc), e.pntg_seek);
  EXPECT_EQ(HostCalls(s.file), e.calls);
  EXPECT_EQ(s.Tell(), e.saved);
  EXPECT_EQ(s.Getc(), e.next);

  // The same through VwStreamSeek, from the same state.
  Stream t(Counting(e.size));
  ASSERT_EQ(t.Open(), 0);
  ExpectBytes(t, 512, e.read_to);
  t.file.ClearLog();
  t.SeekTo(e.saved);
  EXPECT_EQ(HostCalls(t.file), e.calls);
  EXPECT_EQ(t.Getc(), e.next);
  // With a full block in the buffer the host file stands where the next
  // refill reads.
  if (t.buf()->BufValid == PNTG_BLOCK_SIZE) {
    EXPECT_EQ(t.file.pos, t.buf()->BufEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ReaderSeek,
    ::testing::Values(
        SeekCase{"InBuffer100", 10000, 512, 100, {SeekSet(4096)}, CountingByte(100), 0},
        SeekCase{"InBuffer0", 10000, 512, 0, {SeekSet(4096)}, CountingByte(0), 0},
        SeekCase{"InBufferLastByte", 10000, 512, 4095, {SeekSet(4096)}, CountingByte(4095), 0},
        SeekCase{"NextBlock4096", 10000, 512, 4096, {SeekSet(4096), BlockRead(4096)}, CountingByte(4096), 0},
        SeekCase{"NextBlock5000", 10000, 512, 5000, {SeekSet(4096), BlockRead(4096)}, CountingByte(5000), 0},
        SeekCase{"ThirdBlock", 10000, 512, 9000, {SeekSet(8192), BlockRead(8192)}, CountingByte(9000), 0},
        SeekCase{"BackToFirstBlock", 10000, 5000, 100, {SeekSet(0), BlockRead(0)}, CountingByte(100), 0},
        // The short block from 4096 holds 904 bytes: 5000 lies just past
        // them.  The block is read again and the seek succeeds.
        SeekCase{"JustPastShortBlock", 5000, 5000, 5000, {SeekSet(4096), BlockRead(4096)}, -1, 0},
        SeekCase{"InShortBlock", 5000, 5000, 4500, {SeekSet(8192)}, CountingByte(4500), 0},
        // Past the end of the document: the block read there gives nothing.
        SeekCase{"PastTheEnd", 5000, 600, 20000, {SeekSet(16384), BlockRead(16384)}, -1, -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReaderBuffer, SeekFromTheCurrentPosition) {
  Stream s(Counting(10000));
  ASSERT_EQ(s.Open(), 0);
  ExpectBytes(s, 512, 700);
  s.file.ClearLog();
  EXPECT_EQ(PntgSeek(s.c, 0, VW_SEEK_CUR, s.proc), 0);
  EXPECT_EQ(s.Tell(), 700u);
  EXPECT_EQ(HostCalls(s.file), std::vector<HostCall>{SeekSet(4096)});
  EXPECT_EQ(s.Getc(), CountingByte(700));
  EXPECT_EQ(PntgSeek(s.c, static_cast<uint32_t>(-101), VW_SEEK_CUR, s.proc), 0);
  EXPECT_EQ(s.Getc(), CountingByte(600));
  EXPECT_EQ(PntgSeek(s.c, 5000 - 601, VW_SEEK_CUR, s.proc), 0);
  EXPECT_EQ(s.Getc(), CountingByte(5000));
}

// A seek whose block read gives nothing: the position is the offset asked
// for and every read after it gives -1, never a byte left in the buffer.
TEST(ReaderBuffer, SeekWhoseBlockReadGivesNothing) {
  for (uint32_t offset : {4096u, 5000u, 8191u}) {
    SCOPED_TRACE(offset);
    Stream s(Counting(10000));
    ASSERT_EQ(s.Open(), 0);
    ExpectBytes(s, 512, 1000);
    s.file.ShortReadNth(1, 0);  // the next block read
    EXPECT_EQ(PntgSeek(s.c, offset, VW_SEEK_SET, s.proc), -1);
    EXPECT_EQ(s.Tell(), offset);
    for (int k = 0; k < 5000; ++k) ASSERT_EQ(s.Getc(), -1) << "read " << k;
    EXPECT_EQ(s.file.Count(Call::Read), 2u);
  }
}

// A block read is judged by its count: a failure status with a full count
// delivers the bytes, a success status with a short count ends the data.
TEST(ReaderBuffer, BlockReadJudgedByCountAlone) {
  {
    Stream s(Counting(10000));
    s.file.FailNth(Call::Read, 1);
    ASSERT_EQ(s.Open(), 0);
    ExpectBytes(s, 512, 8192);
  }
  {
    Stream s(Counting(10000));
    s.file.ShortReadNth(1, 10);
    ASSERT_EQ(s.Open(), 0);
    ExpectBytes(s, 512, 4106);
    EXPECT_EQ(s.Getc(), -1);
    EXPECT_EQ(s.file.Count(Call::Read), 2u);
  }
}

// A host that reports more bytes than it was asked for cannot make the
// reader run off its block: the count is taken as 4096.
TEST(ReaderBuffer, CountAboveTheBlockIsTakenAsAFullBlock) {
  for (uint32_t reported : {4097u, 5000u, 32767u, 32768u, 40000u, 65535u}) {
    SCOPED_TRACE(reported);
    Stream s(Counting(10000));
    s.file.fault = [reported](Call k, size_t index, Outcome &o) {
      if (k == Call::Read && index == 0) o.count = reported;
    };
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(s.Tell(), 512u);
    ExpectBytes(s, 512, 5000);
    EXPECT_EQ(HostCalls(s.file), (std::vector<HostCall>{BlockRead(0), BlockRead(4096)}));
  }
}

TEST(ReaderBuffer, WholeDocumentReadInAlignedBlocksOnly) {
  const Bytes doc = MakeDocument(NoiseImage(3));
  ASSERT_GT(doc.size(), 3u * PNTG_BLOCK_SIZE);
  MemFile file(doc);
  const ReadResult r = ReadDocument(Routines(), file);
  ASSERT_EQ(r.rows.size(), size_t{VW_ROWS});
  std::vector<HostCall> expected;
  for (size_t at = 0; at < doc.size(); at += PNTG_BLOCK_SIZE) expected.push_back(BlockRead(static_cast<int64_t>(at)));
  EXPECT_EQ(HostCalls(file), expected) << "no seek, no tell, one read per block";
}

TEST(ReaderBuffer, OpenWithoutMemoryThenCloseFreesNothing) {
  Stream s(Counting(1000));
  {
    HeapFailure fail(0);  // the next allocation: the read buffer
    const int64_t live = TestHeap::live_blocks();
    EXPECT_EQ(s.Open(), -6);
    EXPECT_EQ(TestHeap::live_blocks(), live);
    EXPECT_EQ(s.buf()->BufAllocated, 0);
    EXPECT_EQ(s.buf()->BufHandle, nullptr);
    EXPECT_TRUE(s.file.log.empty()) << "nothing read";
    const auto *info = reinterpret_cast<const uint8_t *>(&s.info);
    for (size_t k = 0; k < sizeof s.info; ++k) ASSERT_EQ(info[k], kUnwritten) << "FileInfo byte " << k;
    s.rtns.VwStreamClose(s.c, s.proc);
    s.rtns.VwStreamClose(s.c, s.proc);
    EXPECT_EQ(TestHeap::live_blocks(), live);
  }
}

TEST(ReaderBuffer, CloseTwiceFreesOnce) {
  Stream s(Counting(1000));
  const int64_t before = TestHeap::live_blocks();
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(TestHeap::live_blocks(), before + 1);
  s.rtns.VwStreamClose(s.c, s.proc);
  EXPECT_EQ(TestHeap::live_blocks(), before);
  s.rtns.VwStreamClose(s.c, s.proc);
  EXPECT_EQ(TestHeap::live_blocks(), before);
  // Opening again takes a new buffer and reads from where the file stands.
  s.file.pos = 0;
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(TestHeap::live_blocks(), before + 1);
  EXPECT_EQ(s.Getc(), CountingByte(512));
}

struct BigEndianCase {
  const char *name;
  Bytes data;  // after the header; the document ends with them
  bool is_long;
  uint32_t expected;
};

class ReaderBigEndian : public ::testing::TestWithParam<BigEndianCase> {};

// The end of the data, -1, enters the sums like any other value.
TEST_P(ReaderBigEndian, Value) {
  const BigEndianCase &e = GetParam();
  Stream s(WithHeader(e.data));
  ASSERT_EQ(s.Open(), 0);
  const uint32_t got = e.is_long ? GetLong(s.c, s.proc) : GetInt(s.c, s.proc);
  EXPECT_EQ(got, e.expected) << std::hex << got;
  EXPECT_EQ(s.Tell(), 512u + (e.is_long ? 4 : 2));
}

INSTANTIATE_TEST_SUITE_P(Values, ReaderBigEndian,
                         ::testing::Values(BigEndianCase{"Int", {0x12, 0x34, 0x56}, false, 0x1234},
                                           BigEndianCase{"IntHighBits", {0xFE, 0xDC}, false, 0xFEDC},
                                           BigEndianCase{"IntLastByteMissing", {0x12}, false, 0x11FF},
                                           BigEndianCase{"IntAfterTheEnd", {}, false, 0xFEFF},
                                           BigEndianCase{"Long", {0x12, 0x34, 0x56, 0x78, 0x9A}, true, 0x12345678},
                                           BigEndianCase{"LongHighBits", {0xFE, 0xDC, 0xBA, 0x98}, true, 0xFEDCBA98},
                                           BigEndianCase{"LongTwoBytesMissing", {0x12, 0x34}, true, 0x1233FEFF},
                                           BigEndianCase{"LongAfterTheEnd", {}, true, 0xFEFEFEFF}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
