#pragma once
// The date and time services (INT 21h AH=2Ah and AH=2Ch): the local date
// with its day of the week, and the time of day.
//
// They follow the system clock; a test fixes them to a moment of its own,
// which then stands still until the test changes it.
#include <cstdint>

namespace upleech {

struct DosDate {
  uint16_t year = 0;        // 1980 to 2099 on DOS; the full year here
  uint8_t month = 0;        // 1 to 12
  uint8_t day = 0;          // 1 to 31
  uint8_t day_of_week = 0;  // 0 Sunday to 6 Saturday
};

struct DosTime {
  uint8_t hour = 0;  // 0 to 23
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

DosDate DosGetDate();
DosTime DosGetTime();

// Test moment: the services answer this date and time until the next call.
void UseTestDateTime(const DosDate& date, const DosTime& time);

// Back to the system clock.
void ResetDateTime();

}  // namespace upleech
