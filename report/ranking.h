#pragma once
// The week's ranking of a conference's users: the ten top uploaders and the
// ten top downloaders of users.cnf, with the week's totals.
//
// Each ranking reads Report.UsersDir + "users.cnf" once, front to back,
// keeping only its ten slots: memory does not grow with the number of
// users. The file is mapped, so that only the bytes a ranking looks at (a
// record's counters, and where the sysop is left out the name of a record
// with a count) are read; a file that cannot be mapped is read in large
// reads. Only the byte count orders a table; a user moves in
// only above a slot with strictly fewer bytes, so ties keep file order, and
// a count of 0 or less is never ranked. With Report.SkipSysop on, the
// record whose name equals the sysop's name byte for byte counts nowhere.
#include <cstddef>
#include <cstdint>

#include "common/short_string.h"
#include "hostfiles/records.h"
#include "report/rank_table.h"

namespace upleech {

// Fill Report.Uploaders / Report.Downloaders and their totals. A missing
// file or directory, a read error, a length that is not a whole number of
// 500-byte records (at the partial record), or a file cut shorter while it
// is read, ends the program with the run-time I/O error.
void RankUploaders(const NodeConfig& kit_config);
void RankDownloaders(const NodeConfig& kit_config);

// For tests: called after each block of 2048 records a scan has taken,
// with the count taken so far, where a test cuts or changes the file in the
// middle of a scan. Nothing is called when no hook is set (the default).
using RankingBlockHook = void (*)(std::size_t records_taken);
void SetRankingBlockHook(RankingBlockHook hook);

// The display texts of a slot's counts. Numbers that fit their column are
// shown in full; a larger one is never cut into a different number but
// shown scaled down with a unit letter (see ranking.cpp).
ShortString GroupedBytesText(int32_t bytes);   // 1.234.567; " " for 0
ShortString SlotFilesText(int32_t files);      // 1234, 12K; " " for 0

// The decimal text of value when it fits width columns; otherwise value
// divided by unit_base once, twice, ... (truncated toward zero) with the
// matching letter of units after it, the first such text that fits.
ShortString CountInWidth(int64_t value, std::size_t width, int64_t unit_base, const char* units);

}  // namespace upleech
