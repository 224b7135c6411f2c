// The run log: the cause of the end is noted where it happens and the one
// line is written by an exit routine, so that every way out of the program
// (its own end, a forced end, a start-up check, a run-time I/O error, a
// signal) passes through the same place exactly once.
#include "door/run_log.h"

#include <strings.h>
#include <syslog.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/cp437.h"
#include "common/module_reset.h"
#include "common/shown_controls.h"
#include "door/time_left.h"
#include "door/kit_state.h"
#include "os/environment.h"
#include "os/paths.h"
#include "os/program_end.h"

namespace upleech {

namespace {

constexpr uint8_t kSquare = 0xFE;  // the ■ that starts the kit's messages

struct RunLogState {
  RunLogTarget target;
  RunEnd end;
  int io_error;
  int signal_number;  // 0: not known
  ShortString startup_message;
  std::string program;  // the program's name, for the prefix and the syslog tag
};

RunLogState Log;

void WriteToStderr(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void WriteToSyslog(const std::string& program, int priority, const std::string& line) {
  openlog(program.c_str(), LOG_PID, LOG_USER);
  syslog(priority, "%s", line.c_str());
  closelog();
}

const RunLogWriters kSystemWriters = {WriteToStderr, WriteToSyslog};

// Code page 437 text as UTF-8 between quotes: a quote and a backslash get
// a backslash, control bytes are written \xNN, so the line stays one line.
std::string Quoted(const ShortString& text) {
  std::string quoted = "\"";
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendByteEscape(quoted, byte);
    } else {
      quoted += Cp437ByteToUtf8(byte);
    }
  }
  return quoted + "\"";
}

// The first line of a kit message without its leading square.
ShortString MessageForLog(const ShortString& message) {
  std::size_t end = message.find_first_of("\r\n");
  ShortString first = message.substr(0, end);
  if (!first.empty() && static_cast<uint8_t>(first[0]) == kSquare) first.erase(0, 1);
  while (!first.empty() && first[0] == ' ') first.erase(0, 1);
  return first;
}

// The signal's short name (SIGINT, SIGRTMIN+3, ...), its number when the C
// library has no name for it.
std::string SignalName(int signal_number) {
  if (signal_number > SIGRTMIN && signal_number <= SIGRTMAX) {
    return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  }
  if (signal_number == SIGRTMIN) return "SIGRTMIN";
  const char* name = sigabbrev_np(signal_number);
  if (name == nullptr) return std::to_string(signal_number);
  return std::string("SIG") + name;
}

// A start-up that failed while a signal waited was stopped by the signal
// (the wait for a caller gives up on one).
RunEnd EndAsLogged() {
  if (Log.end == RunEnd::kStartupError && RunLogSignalWaiting != nullptr &&
      RunLogSignalWaiting()) return RunEnd::kSignal;
  if (Log.end == RunEnd::kNone) return RunEnd::kNormal;
  return Log.end;
}

const char* EndName(RunEnd end) {
  switch (end) {
    case RunEnd::kNone:
    case RunEnd::kNormal:
      return "normal";
    case RunEnd::kCarrierLost:
      return "carrier-lost";
    case RunEnd::kTimeUsedUp:
      return "time-used-up";
    case RunEnd::kInactivity:
      return "inactivity";
    case RunEnd::kSysopEnd:
      return "sysop-end";
    case RunEnd::kSignal:
      return "signal";
    case RunEnd::kStartupError:
      return "start-up-error";
    case RunEnd::kRunTimeIoError:
      return "io-error";
  }
  return "normal";
}

std::string SecondsLeftText() {
  if (Kit.ShutdownDone) return std::to_string(Kit.Door.TimeLeft);
  if (Kit.RecordsLoaded) return std::to_string(SecondsLeft());
  return "-";
}

std::string ProgramName() {
  if (Kit.ProgramArgs.empty() || Kit.ProgramArgs[0].empty()) return "door";
  return LinuxLastPart(Kit.ProgramArgs[0]);
}

void WriteRunLog() {
  std::string line = RunLogLine();
  if (Log.target == RunLogTarget::kStderr) {
    RunLogOutput.to_stderr(Log.program + ": " + line);
  } else if (Log.target == RunLogTarget::kSyslog) {
    RunEnd end = EndAsLogged();
    bool failed = end == RunEnd::kStartupError || end == RunEnd::kRunTimeIoError;
    RunLogOutput.to_syslog(Log.program, failed ? LOG_ERR : LOG_INFO, line);
  }
}

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

RunLogWriters RunLogOutput = kSystemWriters;
bool (*RunLogSignalWaiting)() = nullptr;

void RunLogStartup() {
  RunLogWriters writers = RunLogOutput;
  ResetRunLog();
  RunLogOutput = writers;
  Log.program = ProgramName();
  std::string value = GetEnvironment("QV_LOG");
  if (value.empty() || SameText(value, "off")) return;
  if (SameText(value, "stderr")) {
    Log.target = RunLogTarget::kStderr;
  } else if (SameText(value, "syslog")) {
    Log.target = RunLogTarget::kSyslog;
  } else {
    RunLogOutput.to_stderr("QV_LOG=" + value + ": not stderr, syslog or off; no run log");
    return;
  }
  LinkExitRoutine(WriteRunLog);
}

void NoteRunEnd(RunEnd end) {
  if (end == RunEnd::kNone) return;
  if (Log.end == RunEnd::kNone || end == RunEnd::kRunTimeIoError) Log.end = end;
}

void NoteRunSignal(int signal_number) {
  if (Log.end != RunEnd::kNone) return;
  Log.end = RunEnd::kSignal;
  Log.signal_number = signal_number;
}

void NoteRunStartupError(const ShortString& message) {
  if (Log.end != RunEnd::kNone) return;
  Log.end = RunEnd::kStartupError;
  Log.startup_message = MessageForLog(message);
}

void NoteRunTimeErrorLine(const std::string& line) {
  int code = 0;
  if (std::sscanf(line.c_str(), "Runtime error %d", &code) != 1) code = 0;
  Log.end = RunEnd::kRunTimeIoError;
  Log.io_error = code;
}

std::string RunLogLine() {
  RunEnd end = EndAsLogged();
  std::string line = "node=" + (Kit.NodeNumber != 0 ? std::to_string(Kit.NodeNumber) : "-");
  line += " user=" + (Kit.RecordsLoaded ? Quoted(Kit.Door.UserName) : std::string("\"-\""));
  line += " end=";
  line += EndName(end);
  if (end == RunEnd::kSignal && Log.signal_number != 0) {
    line += " signal=" + SignalName(Log.signal_number);
  }
  if (end == RunEnd::kStartupError) line += " message=" + Quoted(Log.startup_message);
  if (end == RunEnd::kRunTimeIoError) line += " error=" + std::to_string(Log.io_error);
  line += " seconds_left=" + SecondsLeftText();
  // From a drop file nothing goes back to the board: the line is its record.
  if (Kit.FromDropFile) {
    line += " dropfile=" + std::string(Kit.DropFileName) +
            " seconds_used=" + std::to_string(ElapsedSeconds(Kit.DoorStartTick));
  }
  return line;
}

void WriteRunLogEvent(const std::string& fields) {
  std::string line = "node=" + (Kit.NodeNumber != 0 ? std::to_string(Kit.NodeNumber) : "-") + " " + fields;
  if (Log.target == RunLogTarget::kStderr) {
    RunLogOutput.to_stderr(Log.program + ": " + line);
  } else if (Log.target == RunLogTarget::kSyslog) {
    RunLogOutput.to_syslog(Log.program, LOG_INFO, line);
  }
}

void WriteRunLogNote(const ShortString& text) { WriteRunLogEvent("note=" + Quoted(text)); }

std::string RunEndSummary() {
  RunEnd end = EndAsLogged();
  std::string summary = EndName(end);
  if (end == RunEnd::kSignal && Log.signal_number != 0) summary += ' ' + SignalName(Log.signal_number);
  if (end == RunEnd::kRunTimeIoError) summary += ' ' + std::to_string(Log.io_error);
  return summary;
}

RunLogTarget RunLogDestination() { return Log.target; }

void ResetRunLog() {
  Log = RunLogState{};
  RunLogOutput = kSystemWriters;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "run log", ResetRunLog);
}  // namespace

}  // namespace upleech
