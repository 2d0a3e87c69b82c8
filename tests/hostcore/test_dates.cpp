// The calendar dates of the identity record's seconds (dates.h), against
// the C library's gmtime_r over the whole range the C library and the
// formats share, and at the edges of what the core and pntg-convert print.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "dates.h"

namespace {

struct DateCase {
  const char *name;
  int64_t seconds;
  pntg::CivilTime want;
};

class CivilFromSeconds : public ::testing::TestWithParam<DateCase> {};

TEST_P(CivilFromSeconds, GivesTheDate) {
  const DateCase &c = GetParam();
  pntg::CivilTime t{};
  ASSERT_TRUE(pntg::CivilFromSeconds(c.seconds, &t));
  EXPECT_EQ(t.year, c.want.year);
  EXPECT_EQ(t.month, c.want.month);
  EXPECT_EQ(t.day, c.want.day);
  EXPECT_EQ(t.hour, c.want.hour);
  EXPECT_EQ(t.minute, c.want.minute);
  EXPECT_EQ(t.second, c.want.second);
}

// The epochs the containers count from (1904 for MFS and HFS, 2000 for
// AppleSingle), leap days, the last second before a day, and the edges of
// the years a date is printed for.
INSTANTIATE_TEST_SUITE_P(Dates, CivilFromSeconds,
                         ::testing::Values(DateCase{"Epoch", 0, {1970, 1, 1, 0, 0, 0}},
                                           DateCase{"SecondBeforeEpoch", -1, {1969, 12, 31, 23, 59, 59}},
                                           DateCase{"MacEpoch", -2082844800, {1904, 1, 1, 0, 0, 0}},
                                           DateCase{"MacLastDate", -2082844800 + 4294967295LL, {2040, 2, 6, 6, 28, 15}},
                                           DateCase{"AppleSingleEpoch", 946684800, {2000, 1, 1, 0, 0, 0}},
                                           DateCase{"LeapDay2000", 951782400 + 86399, {2000, 2, 29, 23, 59, 59}},
                                           DateCase{"NoLeapDay2100", 4107542400, {2100, 3, 1, 0, 0, 0}},
                                           DateCase{"FirstYear", -62135596800, {1, 1, 1, 0, 0, 0}},
                                           DateCase{"LastSecond", 253402300799, {9999, 12, 31, 23, 59, 59}}),
                         [](const ::testing::TestParamInfo<DateCase> &info) { return std::string(info.param.name); });

TEST(CivilFromSecondsRange, RefusesYearsOutsideOneToNineThousandNineHundredNinetyNine) {
  pntg::CivilTime t{};
  for (int64_t s :
       {int64_t{-62135596801}, int64_t{253402300800}, int64_t{1} << 50, -(int64_t{1} << 50), INT64_MAX, INT64_MIN})
    EXPECT_FALSE(pntg::CivilFromSeconds(s, &t)) << s;
}

// Every day from 1800 to 2200 at a second that moves through the day, as
// gmtime_r gives it.
TEST(CivilFromSecondsRange, AgreesWithTheCLibrary) {
  for (int64_t s = -5364662400; s < 7258118400; s += 86400 + 7919) {
    const time_t t = static_cast<time_t>(s);
    struct tm tm;
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    pntg::CivilTime c{};
    ASSERT_TRUE(pntg::CivilFromSeconds(s, &c)) << s;
    ASSERT_EQ(c.year, tm.tm_year + 1900) << s;
    ASSERT_EQ(c.month, tm.tm_mon + 1) << s;
    ASSERT_EQ(c.day, tm.tm_mday) << s;
    ASSERT_EQ(c.hour, tm.tm_hour) << s;
    ASSERT_EQ(c.minute, tm.tm_min) << s;
    ASSERT_EQ(c.second, tm.tm_sec) << s;
  }
}

}  // namespace
