// Describing the section: the ImageHeader record, RowsLeft, and the two
// output routine calls with the user words.
#include "test_reader_stream.h"

using namespace pntg_test;

namespace {

TEST(ReaderSection, ImageHeaderValuesAndBytes) {
  Stream s(MakeDocument(BlankImage()));
  ASSERT_EQ(s.Open(), 0);
  ASSERT_EQ(s.rtns.VwStreamSection(s.c, s.proc), 0);
  ASSERT_EQ(s.rec.headers.size(), 1u);
  const ImageHeader &h = s.rec.headers[0];
  const uint16_t values[10] = {h.Size,   h.Value1, h.Width,  h.Height, h.Value4,
                               h.Value5, h.Value6, h.Value7, h.Value8, h.Value9};
  const uint16_t expected[10] = {20, 0x44, 576, 720, 576, 1, 1, 1, 0, 0};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(values[k], expected[k]) << "field " << k;
  const char *bytes = PNTG_BIG_ENDIAN ? "00 14 00 44 02 40 02 D0 02 40 00 01 00 01 00 01 00 00 00 00"
                                      : "14 00 44 00 40 02 D0 02 40 02 01 00 01 00 01 00 00 00 00 00";
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t *>(s.rec.events[1].address), 20), bytes);
  EXPECT_EQ(s.area()->RowsLeft, VW_ROWS);
}

// SoSectionKind then SoImageHeader, once each per call, with the user words,
// the header at the same address in the Proc every time; nothing read.
TEST(ReaderSection, CallsOrderOnceEachSameAddress) {
  Stream s(MakeDocument(BlankImage()));
  ASSERT_EQ(s.Open(), 0);
  const uint32_t position = s.Tell();
  s.file.ClearLog();
  for (int call = 0; call < 2; ++call) {
    s.area()->RowsLeft = 5;
    ASSERT_EQ(s.rtns.VwStreamSection(s.c, s.proc), 0);
    EXPECT_EQ(s.area()->RowsLeft, VW_ROWS) << "call " << call;
  }
  ASSERT_EQ(s.rec.events.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    const Event &e = s.rec.events[k];
    EXPECT_EQ(e.id, k % 2 == 0 ? SO_SECTIONKIND : SO_IMAGEHEADER) << k;
    EXPECT_EQ(e.user1, reinterpret_cast<uintptr_t>(&s.rec)) << k;
    EXPECT_EQ(e.user2, s.rec.tag) << k;
    if (e.id == SO_SECTIONKIND) {
      EXPECT_EQ(e.arg, SO_SECTION_BITMAP);
    } else {
      EXPECT_EQ(e.address, &s.area()->Header);
    }
  }
  EXPECT_TRUE(s.file.log.empty());
  EXPECT_EQ(s.Tell(), position);
}

// Both fields are set before the first host call: a host that takes the
// resume state from inside finds RowsLeft at 720, and the record whole.
TEST(ReaderSection, StateCompleteBeforeFirstOutputCall) {
  Stream s(MakeDocument(BlankImage()));
  ASSERT_EQ(s.Open(), 0);
  std::vector<uint16_t> rows_left;
  std::vector<uint16_t> heights;
  s.rec.on_event = [&](const Event &) {
    uint8_t state[VW_RESUME_SIZE];
    s.rtns.VwGetData(state, s.proc);
    uint16_t left;
    std::memcpy(&left, state + 4, sizeof left);
    rows_left.push_back(left);
    heights.push_back(s.area()->Header.Height);
  };
  s.rtns.VwStreamSection(s.c, s.proc);
  EXPECT_EQ(rows_left, (std::vector<uint16_t>{720, 720}));
  EXPECT_EQ(heights, (std::vector<uint16_t>{720, 720}));
}

TEST(ReaderSection, NoOutputRoutinesRegistered) {
  Stream s(MakeDocument(BlankImage()), /*attach=*/false);
  ASSERT_EQ(s.Open(), 0);
  ASSERT_EQ(s.rtns.VwStreamSection(s.c, s.proc), 0);
  EXPECT_EQ(s.area()->RowsLeft, VW_ROWS);
  EXPECT_EQ(s.area()->Header.Size, 20);
  EXPECT_EQ(s.area()->Header.Width, 576);
  EXPECT_EQ(s.area()->Header.Value9, 0);
}

}  // namespace
