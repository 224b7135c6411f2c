/*
 * Answers the date and the time of day from the local system clock or from a moment fixed by a
 * test. Both services look at the shared Calendar first and return its stored values while it is
 * fixed, until ResetDateTime clears it. Otherwise each call takes its own clock reading, so a date
 * and a time fetched around midnight can belong to different days.
 */
#include "os/date_time.h"

#include "common/module_reset.h"

#include <sys/time.h>

#include <ctime>

namespace upleech {

namespace {

struct DateTimeState {
  bool fixed = false;
  DosDate date;
  DosTime time;
};

DateTimeState Calendar;

struct LocalNow {
  std::tm fields;
  long microseconds;
};

LocalNow ReadLocalNow() {
  timeval now;
  gettimeofday(&now, nullptr);
  LocalNow local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local.fields);
  local.microseconds = now.tv_usec;
  return local;
}

}  // namespace

DosDate DosGetDate() {
  if (Calendar.fixed) return Calendar.date;
  std::tm now = ReadLocalNow().fields;
  DosDate date;
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
  date.year = static_cast<uint16_t>(now.tm_year + 1900);
  date.month = static_cast<uint8_t>(now.tm_mon + 1);
  date.day = static_cast<uint8_t>(now.tm_mday);
  date.day_of_week = static_cast<uint8_t>(now.tm_wday);
  return date;
}

DosTime DosGetTime() {
  if (Calendar.fixed) return Calendar.time;
  LocalNow now = ReadLocalNow();
  DosTime time;
  time.hour = static_cast<uint8_t>(now.fields.tm_hour);
  time.minute = static_cast<uint8_t>(now.fields.tm_min);
  // A leap second can arrive as 60 and is held at 59.
  time.second = static_cast<uint8_t>(now.fields.tm_sec > 59 ? 59 : now.fields.tm_sec);
  // 987654 microseconds give 98, so the result stays within 0 to 99.
  time.hundredths = static_cast<uint8_t>(now.microseconds / 10000);
  return time;
}

void UseTestDateTime(const DosDate& date, const DosTime& time) {
  Calendar.fixed = true;
  Calendar.date = date;
  Calendar.time = time;
}

void ResetDateTime() { Calendar = DateTimeState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "date and time", ResetDateTime);
}  // namespace

}  // namespace upleech
