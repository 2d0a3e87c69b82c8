// Filter information: the twelve items of VwGetInfo and the identity record.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "document.h"

using namespace pntg_test;

namespace {

constexpr size_t kPlace = 32;
constexpr uint8_t kCanary = 0xC5;

// A place prefilled with the canary, and what VwGetInfo made of it.
struct Answer {
  uint16_t result;
  std::vector<uint8_t> place;
};

Answer Ask(uint32_t item, int32_t third = 0) {
  Answer a{0, std::vector<uint8_t>(kPlace, kCanary)};
  a.result = VwGetInfo(a.place.data(), item, third);
  return a;
}

// The bytes of value in the machine's own order, width 2 or 4.
std::vector<uint8_t> Native(uint32_t value, size_t width) {
  std::vector<uint8_t> out(width);
  if (width == 2) {
    const auto v = static_cast<uint16_t>(value);
    std::memcpy(out.data(), &v, 2);
  } else {
    std::memcpy(out.data(), &value, 4);
  }
  return out;
}

struct NumberItem {
  uint32_t item;
  size_t width;
  uint32_t value;
  const char *big_endian;  // the literal bytes on a big-endian machine
};

// Items with a fixed number: each writes exactly its width.
const NumberItem kNumbers[] = {
    {1, 2, 8, "00 08"},    {2, 2, 1080, "04 38"},
    {3, 2, 0, "00 00"},    {4, 2, 400, "01 90"},
    {5, 2, 440, "01 B8"},  {6, 2, 1, "00 01"},
    {7, 2, 1518, "05 EE"}, {10, 2, 0, "00 00"},
    {11, 2, 0, "00 00"},   {12, 4, 0x12345678, "12 34 56 78"},
};

class NumberItems : public ::testing::TestWithParam<NumberItem> {};

TEST_P(NumberItems, WriteTheValueAndNothingAfterIt) {
  const NumberItem &tc = GetParam();
  // The item word's high half and the third argument do not matter.
  for (uint32_t word : {tc.item, tc.item | 0x10000u, tc.item | 0xFFFF0000u}) {
    for (int32_t third : {0, -1, 0x7FFF}) {
      const Answer a = Ask(word, third);
      SCOPED_TRACE("item word " + std::to_string(word) + ", third " + std::to_string(third));
      EXPECT_EQ(a.result, 1);
      EXPECT_EQ(std::vector<uint8_t>(a.place.begin(), a.place.begin() + static_cast<long>(tc.width)),
                Native(tc.value, tc.width));
      for (size_t k = tc.width; k < kPlace; ++k) ASSERT_EQ(a.place[k], kCanary) << "byte " << k << " written";
      if (PNTG_BIG_ENDIAN) {
        EXPECT_EQ(Hex(a.place.data(), tc.width), tc.big_endian);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Items, NumberItems, ::testing::ValuesIn(kNumbers),
                         [](const ::testing::TestParamInfo<NumberItem> &info) {
                           return "Item" + std::to_string(info.param.item);
                         });

TEST(InfoItems, UnknownItemsWriteNothing) {
  for (uint32_t item : {0u, 13u, 14u, 0xFFFFu, 0x10000u, 0x1000Du, 0xFFFF0000u}) {
    const Answer a = Ask(item);
    EXPECT_EQ(a.result, 0) << "item word " << item;
    EXPECT_EQ(a.place, std::vector<uint8_t>(kPlace, kCanary)) << "item word " << item;
  }
}

// Items 8 and 9: text of a fixed shape with its NUL, and nothing after it.
struct TextItem {
  uint32_t item;
  size_t size;  // with the NUL
  const char *shape;
};

const TextItem kTexts[] = {
    {VW_INFO_BUILD_DATE, 12, "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4}"},
    {VW_INFO_BUILD_TIME, 9, "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"},
};

class TextItems : public ::testing::TestWithParam<TextItem> {};

TEST_P(TextItems, WriteTextOfTheirShapeEndingInNul) {
  const TextItem &tc = GetParam();
  const Answer a = Ask(tc.item);
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.place[tc.size - 1], 0) << "the last byte is the NUL";
  const std::string text(reinterpret_cast<const char *>(a.place.data()), tc.size - 1);
  EXPECT_TRUE(std::regex_match(text, std::regex(tc.shape))) << '"' << text << '"';
  for (size_t k = tc.size; k < kPlace; ++k) EXPECT_EQ(a.place[k], kCanary) << "byte " << k << " written";
  // The same text every time, also through the high half of the word.
  EXPECT_EQ(Ask(tc.item | 0x10000u).place, a.place);
}

INSTANTIATE_TEST_SUITE_P(Items, TextItems, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TextItem> &info) {
                           return "Item" + std::to_string(info.param.item);
                         });

TEST(InfoItems, NoItemDependsOnADocumentOrAnEarlierCall) {
  std::vector<std::vector<uint8_t>> first;
  for (uint32_t item = 1; item <= 12; ++item) first.push_back(Ask(item).place);

  // A whole document read in between, then every item again, in reverse.
  const ReadResult r = ReadDocument(Routines(), MakeDocument(PatternImage(5)));
  ASSERT_EQ(r.open_result, 0);
  for (uint32_t item = 12; item >= 1; --item) EXPECT_EQ(Ask(item).place, first[item - 1]) << "item " << item;
  EXPECT_EQ(Ask(2).place, first[1]);

  // The table's slot is the same routine.
  const VwRtns rtns = Routines();
  std::vector<uint8_t> place(kPlace, kCanary);
  EXPECT_EQ(rtns.VwGetInfo(place.data(), 0x10002, 0), 1);
  EXPECT_EQ(place, first[1]);
}

TEST(IdentityRecord, HoldsTheFileIdAndTheZeroPaddedName) {
  EXPECT_EQ(sizeof PntgId, 44u);
  EXPECT_EQ(PntgId[0].FileId, 1518);
  EXPECT_EQ(PntgId[0].Second, 4);
  const char name[] = "Macintosh Paint";
  EXPECT_EQ(std::memcmp(PntgId[0].Name, name, sizeof name), 0);
  for (size_t k = sizeof name; k < sizeof PntgId[0].Name; ++k) EXPECT_EQ(PntgId[0].Name[k], 0) << "name byte " << k;
  // Item 7 reports the record's file id.
  uint16_t id = 0;
  ASSERT_EQ(VwGetInfo(&id, VW_INFO_FILE_IDS, 0), 1);
  EXPECT_EQ(id, static_cast<uint16_t>(PntgId[0].FileId));
}

}  // namespace
