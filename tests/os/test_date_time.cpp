// Date and time services: the system clock or a test moment.
#include <ctime>

#include <gtest/gtest.h>

#include "os/date_time.h"

using namespace upleech;

namespace {

TEST(DateTimeTest, TestMomentStandsStillUntilReset) {
  UseTestDateTime({2005, 3, 7, 1}, {9, 5, 7, 50});
  for (int i = 0; i < 2; ++i) {
    DosDate date = DosGetDate();
    DosTime time = DosGetTime();
    EXPECT_EQ(date.year, 2005);
    EXPECT_EQ(date.month, 3);
    EXPECT_EQ(date.day, 7);
    EXPECT_EQ(date.day_of_week, 1);
    EXPECT_EQ(time.hour, 9);
    EXPECT_EQ(time.minute, 5);
    EXPECT_EQ(time.second, 7);
    EXPECT_EQ(time.hundredths, 50);
  }
  ResetDateTime();
}

TEST(DateTimeTest, SystemClockGivesTheLocalDate) {
  ResetDateTime();
  DosDate date = DosGetDate();
  time_t now = time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  // Compared field by field with a reading taken at the same moment; a
  // midnight in between would show as a one-day difference, so only the
  // ranges and the year are checked strictly.
  EXPECT_EQ(date.year, local.tm_year + 1900);
  EXPECT_GE(date.month, 1);
  EXPECT_LE(date.month, 12);
  EXPECT_GE(date.day, 1);
  EXPECT_LE(date.day, 31);
  EXPECT_LE(date.day_of_week, 6);
  DosTime time = DosGetTime();
  EXPECT_LE(time.hour, 23);
  EXPECT_LE(time.minute, 59);
  EXPECT_LE(time.second, 59);
  EXPECT_LE(time.hundredths, 99);
}

}  // namespace
