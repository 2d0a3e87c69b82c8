// Opening a stream: the file id, the FileInfo record, and the header skip
// that leaves the reader at the first byte of the image data.
#include "test_reader_stream.h"

using namespace pntg_test;

namespace {

struct FileIdCase {
  const char *name;
  int32_t id;
  int32_t result;
};

class ReaderFileId : public ::testing::TestWithParam<FileIdCase> {};

// Only the low 16 bits of the id count, taken as signed.
TEST_P(ReaderFileId, AcceptedOrRefusedUntouched) {
  const FileIdCase &e = GetParam();
  Stream s(Counting(2000));
  const int64_t allocations = TestHeap::allocations();
  EXPECT_EQ(s.Open(e.id), e.result);
  const auto *info = reinterpret_cast<const uint8_t *>(&s.info);
  if (e.result == 0) {
    EXPECT_EQ(s.info.Value0, 4);
    EXPECT_EQ(s.Tell(), 512u);
    return;
  }
  for (size_t k = 0; k < sizeof s.info; ++k) ASSERT_EQ(info[k], kUnwritten) << "FileInfo byte " << k;
  for (size_t k = 0; k < VW_PRIVATE_SIZE; ++k) ASSERT_EQ(s.proc->Private.Bytes[k], kGarbage) << "private byte " << k;
  EXPECT_TRUE(s.file.log.empty());
  EXPECT_EQ(TestHeap::allocations(), allocations);
}

INSTANTIATE_TEST_SUITE_P(Ids, ReaderFileId,
                         ::testing::Values(FileIdCase{"Id1518", 1518, 0}, FileIdCase{"LowHalf1518", 0x105EE, 0},
                                           FileIdCase{"HighBitsSet1518", static_cast<int32_t>(0xFFFF05EE), 0},
                                           FileIdCase{"Id0", 0, -1}, FileIdCase{"IdMinus1", -1, -1},
                                           FileIdCase{"IdMinus1518", -1518, -1}, FileIdCase{"Id1519", 1519, -1},
                                           FileIdCase{"Id1517", 1517, -1}, FileIdCase{"LowHalf1519", 0x105EF, -1},
                                           FileIdCase{"Id1518PlusSignBit", 1518 | 0x8000, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// 4, 3 and the name with its NUL, in the machine's order; nothing beyond.
TEST(ReaderOpen, FileInfoBytes) {
  Stream s(Counting(2000));
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(s.info.Value0, 4);
  EXPECT_EQ(s.info.Value1, 3);
  EXPECT_STREQ(s.info.Name, "Macintosh Paint");
  Bytes expected = PNTG_BIG_ENDIAN ? Bytes{0x00, 0x04, 0x00, 0x03} : Bytes{0x04, 0x00, 0x03, 0x00};
  for (char ch : std::string("Macintosh Paint")) expected.push_back(static_cast<uint8_t>(ch));
  expected.push_back(0);
  ASSERT_EQ(expected.size(), 20u);
  const auto *info = reinterpret_cast<const uint8_t *>(&s.info);
  EXPECT_EQ(Hex(info, 20), Hex(expected.data(), 20));
  for (size_t k = 20; k < sizeof s.info; ++k) EXPECT_EQ(info[k], kUnwritten) << "FileInfo byte " << k << " written";
}

TEST(ReaderOpen, BufferRecordAfterOpen) {
  Stream s(Counting(10000));
  ASSERT_EQ(s.Open(), 0);
  const PntgBuffer *b = s.buf();
  EXPECT_EQ(b->BufAllocated, 1);
  EXPECT_EQ(b->BufBase, b->BufHandle);
  EXPECT_EQ(b->BufValid, PNTG_BLOCK_SIZE);
  EXPECT_EQ(b->BufEnd, uint32_t{PNTG_BLOCK_SIZE});
  EXPECT_EQ(b->BufLeft, PNTG_BLOCK_SIZE - 512);
  EXPECT_EQ(b->BufPtr, b->BufBase + 512);
}

// The header skip: 512 bytes, or 640 when the byte at offset 65 is 'P'.
struct SkipCase {
  const char *name;
  Bytes document;
  uint32_t position;  // VwStreamTell after the open
  int32_t next;       // the byte read after the open
};

Bytes Patch(Bytes doc, size_t at, uint8_t value) {
  doc[at] = value;
  return doc;
}

std::vector<SkipCase> SkipCases() {
  const Bytes plain = Counting(2000);
  const Bytes macbinary = WithMacBinary(Counting(2000));
  return {
      {"NoMacBinary", Patch(plain, 65, 0x00), 512, CountingByte(512)},
      {"MacBinaryHeader", macbinary, 640, macbinary[640]},
      // A MacPaint header that happens to hold 'P' at 65 is taken for a
      // MacBinary header.
      {"PWithoutMacBinary", Patch(plain, 65, 'P'), 640, CountingByte(640)},
      {"LowerCaseP", Patch(plain, 65, 'p'), 512, CountingByte(512)},
      {"PWithHighBit", Patch(plain, 65, 'P' | 0x80), 512, CountingByte(512)},
      {"PAt64", Patch(Patch(plain, 64, 'P'), 65, 0), 512, CountingByte(512)},
      {"PAt66", Patch(Patch(plain, 66, 'P'), 65, 0), 512, CountingByte(512)},
      // Documents shorter than their headers open all the same.
      {"Empty", {}, 512, -1},
      {"Bytes65", Bytes(65, 'P'), 512, -1},
      {"Bytes66EndingInP", Patch(Bytes(66, 0), 65, 'P'), 640, -1},
      {"Bytes512", Patch(Counting(512), 65, 0), 512, -1},
      {"MacBinaryShort", Bytes(macbinary.begin(), macbinary.begin() + 600), 640, -1},
      {"MacBinaryExactlyHeaders", Bytes(macbinary.begin(), macbinary.begin() + 640), 640, -1},
  };
}

class ReaderSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ReaderSkip, PositionAndNextByte) {
  const SkipCase &e = GetParam();
  Stream s(e.document);
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(s.Tell(), e.position);
  EXPECT_EQ(HostCalls(s.file), std::vector<HostCall>{BlockRead(0)}) << "one block read, no positioning";
  EXPECT_EQ(s.Getc(), e.next);
}

INSTANTIATE_TEST_SUITE_P(Headers, ReaderSkip, ::testing::ValuesIn(SkipCases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
