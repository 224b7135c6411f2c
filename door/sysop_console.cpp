/*
 * Feeds the console server through a table of plain functions that look up the kit's state at each
 * call, not at start-up.
 */
#include "door/sysop_console.h"

#include <cstdio>

#include "console/console_dir.h"
#include "console/console_server.h"
#include "door/time_left.h"
#include "door/kit_state.h"
#include "door/run_log.h"

namespace upleech {

namespace {

std::string CallerName() { return Kit.RecordsLoaded ? std::string(Kit.Door.UserName) : std::string(); }

bool CallerSecondsLeft(int32_t* seconds) {
  // After shutdown the door record's own figure is reported and nothing is counted anew; before
  // the records are loaded the result is false and *seconds stays untouched.
  if (Kit.ShutdownDone) {
    *seconds = Kit.Door.TimeLeft;
    return true;
  }
  if (!Kit.RecordsLoaded) return false;
  *seconds = SecondsLeft();
  return true;
}

EndInfo DoorEnd() {
  EndInfo end;
  end.how = RunEndSummary();
  end.seconds_known = CallerSecondsLeft(&end.seconds_left);
  return end;
}

const ConsoleDoorHooks kDoorHooks = {CallerName, CallerSecondsLeft, DoorEnd, WriteRunLogEvent};

}  // namespace

void StartDoorConsole() {
  std::string program = ConsoleProgramName(Kit.ProgramArgs.empty() ? "" : Kit.ProgramArgs[0]);
  std::string why;
  // A refusal that gives no reason passes silently.
  if (StartSysopConsole(program, Kit.NodeNumber, kDoorHooks, &why) || why.empty()) return;
  std::fprintf(stderr, "%s: no sysop console: %s\n", program.c_str(), why.c_str());
  std::fflush(stderr);
}

}  // namespace upleech
