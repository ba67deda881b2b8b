/*
 * Checks the conversion of Unix seconds to calendar dates and the writing of dates as text.
 * utc_date_time is compared with std::chrono on both sides of 1970, while unix_seconds_text and
 * append_iso8601 are held to exact texts, unusual years among them. The append functions add to
 * the string they are given, so text can be built up over several calls.
 */
#include "core/types/utc_time.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace qelvo::core {
namespace {

TEST(UtcTime, UnixSecondsAreRfc3339InUtc) {
  EXPECT_EQ(unix_seconds_text(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(unix_seconds_text(1714564800), "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(unix_seconds_text(253402300799ULL), "9999-12-31T23:59:59+00:00");
  // One second past year 9999 the year grows to five digits and gains a plus sign.
  EXPECT_EQ(unix_seconds_text(253402300800ULL), "+10000-01-01T00:00:00+00:00");
  EXPECT_EQ(unix_seconds_text(8210298412799ULL), "+262143-12-31T23:59:59+00:00");
  // The second before this one is the last with a text; from here on there is no result.
  EXPECT_FALSE(unix_seconds_text(8210298412800ULL));
  EXPECT_FALSE(unix_seconds_text(UINT64_MAX));
}

TEST(UtcTime, DatesAgreeWithTheStandardCalendarOnBothSidesOfTheEpoch) {
  using namespace std::chrono;
  // About every 2.3 days from 1653 to 2286, so that every month, leap day and century turn of
  // the range comes up, with a different time of day each time.
  for (std::int64_t s = -10'000'000'000; s <= 10'000'000'000; s += 199'999'999) {
    SCOPED_TRACE(s);
    const sys_seconds at{seconds{s}};
    // floor rounds towards the past, so the time of day is not negative before 1970 either: -1
    // falls on the day before the epoch, at 23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{at - day};
    const UtcDateTime expected{static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()),
                               static_cast<unsigned>(date.day()),
                               static_cast<unsigned>(time.hours().count()),
                               static_cast<unsigned>(time.minutes().count()),
                               static_cast<unsigned>(time.seconds().count())};
    EXPECT_EQ(utc_date_time(s), expected);
  }
  EXPECT_EQ(utc_date_time(-1), (UtcDateTime{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(utc_date_time(951782400), (UtcDateTime{2000, 2, 29, 0, 0, 0}));
  EXPECT_EQ(utc_date_time(-62167219200), (UtcDateTime{0, 1, 1, 0, 0, 0}));
}

TEST(UtcTime, Iso8601ExtendedAndBasicForms) {
  struct Case {
    UtcDateTime at;
    const char* extended;
    const char* basic;
  };
  // The year is padded to four digits and may be longer; a minus sign stands before the padding,
  // so -44 gives -0044.
  const Case cases[] = {
      {{2026, 3, 14, 12, 36, 0}, "2026-03-14T12:36:00", "20260314T123600"},
      {{7, 1, 2, 3, 4, 5}, "0007-01-02T03:04:05", "00070102T030405"},
      {{12345, 12, 31, 23, 59, 59}, "12345-12-31T23:59:59", "123451231T235959"},
      {{-44, 3, 15, 0, 0, 0}, "-0044-03-15T00:00:00", "-00440315T000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extended);
    std::string out = ">";
    append_iso8601(out, c.at);
    EXPECT_EQ(out, std::string(">") + c.extended);
    out.clear();
    append_iso8601(out, c.at, Iso8601::Basic);
    EXPECT_EQ(out, c.basic);
  }
  // The width is a minimum and cuts nothing: 7 in three places gives "007", while 1234 in two
  // places stays whole.
  std::string padded;
  append_padded(padded, 7, 3);
  append_padded(padded, 1234, 2);
  append_padded(padded, 0, 1);
  append_padded(padded, UINT64_MAX, 0);
  EXPECT_EQ(padded, "00712340" + std::to_string(UINT64_MAX));
}

}  // namespace
}  // namespace qelvo::core
