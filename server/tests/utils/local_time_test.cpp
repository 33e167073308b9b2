#include "utils/local_time.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvane {
namespace {

using namespace std::chrono;

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override {
    _zone.reset();
    tzset();
  }
  std::optional<testing::ScopedEnv> _zone{std::in_place, "TZ", "Europe/Berlin"};
};

TEST_F(LocalTime, FieldsTextsAndMicroseconds) {
  // 2024-07-01T10:20:30.123456Z is 12:20:30 in summer time.
  const auto when = sys_days{2024y / 7 / 1} + 10h + 20min + 30s + 123456us;
  const DateTime dt = local_date_time(when);
  EXPECT_EQ(dt.iso_text(), "2024-07-01T12:20:30.123456");
  EXPECT_FALSE(dt.offset_minutes);
  EXPECT_EQ(local_time_text("%Y%m%d_%H%M%S", when), "20240701_122030");
  EXPECT_EQ(local_tm(when).tm_isdst, 1);
  // Before 1970 the second is rounded down, the fraction stays positive.
  EXPECT_EQ(local_date_time(system_clock::time_point(-1500000us)).iso_text(), "1970-01-01T00:59:58.500000");
}

TEST_F(LocalTime, TheRepeatedHourWhenTheClocksGoBack) {
  // 2024-10-27 00:30Z and 01:30Z are both 02:30 local: the texts agree, so
  // only the moment itself tells the two apart.
  const auto first = sys_days{2024y / 10 / 27} + 30min;
  const auto second = first + 1h;
  EXPECT_EQ(local_date_time(first), local_date_time(second));
  EXPECT_EQ(local_time_text("%H:%M", first), "02:30");
  EXPECT_EQ(local_tm(first).tm_isdst, 1);
  EXPECT_EQ(local_tm(second).tm_isdst, 0);
}

}  // namespace
}  // namespace korvane
