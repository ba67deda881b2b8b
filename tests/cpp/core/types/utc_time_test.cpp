#include "core/types/utc_time.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace qelvo::core {
namespace {

TEST(UtcTime, UnixSecondsAreRfc3339InUtc) {
  EXPECT_EQ(unix_seconds_text(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(unix_seconds_text(1714564800), "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(unix_seconds_text(253402300799ULL), "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(unix_seconds_text(253402300800ULL), "+10000-01-01T00:00:00+00:00");
  EXPECT_EQ(unix_seconds_text(8210298412799ULL), "+262143-12-31T23:59:59+00:00");
  EXPECT_FALSE(unix_seconds_text(8210298412800ULL));
  EXPECT_FALSE(unix_seconds_text(UINT64_MAX));
}

}  // namespace
}  // namespace qelvo::core
