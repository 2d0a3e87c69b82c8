/*
 * dates.h - the calendar date and time of a count of seconds from
 * 1970-01-01 00:00:00, as the identity record keeps its dates, for the core's
 * JSON and pntg-convert's PNG text alike.
 *
 * The C library's gmtime_r would do, but it reads the time zone files first,
 * only to leave them unused: a cost at every start of a short-lived process.
 */
#ifndef PNTG_DATES_H
#define PNTG_DATES_H

#include <cstdint>

namespace pntg {

struct CivilTime {
  int year;  // 1 to 9999
  int month, day, hour, minute, second;
};

// The proleptic Gregorian date of seconds, by whole 400-year eras of 146,097
// days, each begun on a March 1st so that the leap day ends its year.  False
// when the date falls outside the years 1 to 9999.
inline bool CivilFromSeconds(int64_t seconds, CivilTime *out) {
  constexpr int64_t kDay = 86400;
  constexpr int64_t kMost = int64_t{1} << 50;  // far past the year 9999, and far from overflowing below
  if (seconds > kMost || seconds < -kMost) return false;
  int64_t days = seconds / kDay, inDay = seconds % kDay;
  if (inDay < 0) {
    inDay += kDay;
    --days;
  }
  days += 719468;  // counted from 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t ofEra = days - era * 146097;                                                // [0, 146096]
  const int64_t yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;  // [0, 399]
  const int64_t ofYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);       // [0, 365]
  const int64_t fromMarch = (5 * ofYear + 2) / 153;                                         // [0, 11]
  const int month = static_cast<int>(fromMarch < 10 ? fromMarch + 3 : fromMarch - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 1 || year > 9999) return false;
  out->year = static_cast<int>(year);
  out->month = month;
  out->day = static_cast<int>(ofYear - (153 * fromMarch + 2) / 5 + 1);
  out->hour = static_cast<int>(inDay / 3600);
  out->minute = static_cast<int>(inDay / 60 % 60);
  out->second = static_cast<int>(inDay % 60);
  return true;
}

}  // namespace pntg

#endif
