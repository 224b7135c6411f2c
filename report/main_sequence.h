#pragma once
// The report program's main sequence up to the report screen: the command
// line, the program's own door exchange record copy, the conference line,
// the two rankings and the totals as text. It writes no host file.
#include <cstdint>
#include <string>
#include <vector>

#include "common/short_string.h"
#include "hostfiles/records.h"
#include "report/report_state.h"

namespace upleech {

// The main sequence's steps up to the report screen, in order: SkipSysop
// from argument 2; the main DoorRecord copy from kit_config.DoorFileDir +
// "\qvdoor." + argument 1 (as typed); the conference line from
// kit_config.ConfCfgDir + "\confcfg." + argument 1; the column shift and
// UsersDir; the upload ranking and its texts; the download ranking and its
// texts. args[0] is the program, args[1] the node argument. A failing file
// operation ends the program with the run-time I/O error.
void RunMainSequenceSteps1To8(const std::vector<std::string>& args, const NodeConfig& kit_config);

// The chosen line with columns 20 to 42 moved to columns 1 to 23 and every
// "_" among those 23 made a space; the length stays.
ShortString ShiftConferenceColumns(const ShortString& line);

// Columns 43 to the end of the unshifted line; empty for 42 or fewer.
ShortString UsersDirOfLine(const ShortString& line);

// A byte total in whole megabytes (1048576 bytes, truncated toward zero) as
// text of at most 4 characters, and a file total in at most 5.
ShortString MegabytesText(int64_t bytes_total);
ShortString FileTotalText(int64_t files_total);

}  // namespace upleech
