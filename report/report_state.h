#pragma once
// The report program's module state: what the main sequence has read and
// the two rankings it filled, one plain record with a reset.
#include <cstdint>

#include "common/short_string.h"
#include "hostfiles/records.h"
#include "report/rank_table.h"

namespace upleech {

struct ReportState {
  bool SkipSysop = false;       // argument 2 is exactly "Y" or "y"
  DoorRecord Door;              // the main copy of QVDOOR.<node>: only ConfNumber is used
  ShortString ConferenceLine;   // the chosen line after the column shift, at most 80 characters
  ShortString UsersDir;         // columns 43 on of the chosen line, as written

  // Totals over every record read (the sysop's left out when skipped). Kept
  // in 64 bits: a week of many users can sum past 2147483647 bytes, which a
  // 32-bit total would turn negative.
  int64_t UploadBytesTotal = 0;
  int64_t UploadFilesTotal = 0;
  int64_t DownloadBytesTotal = 0;
  int64_t DownloadFilesTotal = 0;

  ShortString MegsUpText;       // at most 4 characters
  ShortString FilesUpText;      // at most 5 characters
  ShortString MegsDownText;     // at most 4 characters
  ShortString FilesDownText;    // at most 5 characters
  ShortString DayText;          // one character; set by whoever knows the report's day

  RankTable Uploaders;
  RankTable Downloaders;
};

extern ReportState Report;

void ResetReport();

}  // namespace upleech
