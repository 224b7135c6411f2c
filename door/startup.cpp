// Door kit start-up and shut-down.
//
// The start-up checks the command line and SYSTEM, reads CONFIG.<node> and
// QVDOOR.<node>, opens the capture file and the caller's port, and sets the
// local window under the status bar. A failed check shows the kit's banner
// and its message on the local console and ends the program with exit
// code 0; nothing reaches the caller. When the local screen is not drawn
// (standard output is no terminal) those lines also go to standard error,
// so that a sysop can read them.
#include "door/startup.h"

#include <cerrno>
#include <cstdio>

#include "common/cp437.h"
#include "common/shown_controls.h"
#include "console/console_server.h"
#include "door/capture.h"
#include "door/chat.h"
#include "door/drop_start.h"
#include "door/kit_settings.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/prompts.h"
#include "door/run_log.h"
#include "door/signals.h"
#include "door/status_bar.h"
#include "door/sysop_console.h"
#include "door/text_file.h"
#include "door/text_helpers.h"
#include "door/time_left.h"
#include "door/window.h"
#include "hostfiles/records.h"
#include "os/dos_error.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/hints.h"
#include "os/paths.h"
#include "os/program_end.h"
#include "os/standard_descriptors.h"
#include "pc/console.h"
#include "pc/tick_clock.h"
#include "pc/trace.h"
#include "pc/video_memory.h"
#include "screen/screen_startup.h"
#include "serial/port.h"
#include "transport/com_ports.h"
#include "transport/listen.h"
#include "view/term_view.h"
#include "view/term_view_restore.h"

namespace upleech {

namespace {

constexpr std::size_t kArgumentChars = 80;
constexpr std::size_t kSystemDirChars = 80;
constexpr int kMaxNodeNumber = 255;
constexpr int kBannerRuleChars = 75;

// Port set-up: the first open only raises DTR and RTS for good; the door
// then runs on the second open's smaller rings.
constexpr uint16_t kFirstOpenInBytes = 2148;
constexpr uint16_t kFirstOpenOutBytes = 4096;
constexpr uint16_t kRunInBytes = 1000;
constexpr uint16_t kRunOutBytes = 1000;
// The close neither restores the UART's old registers nor drops DTR and
// RTS, so the caller stays on line after the door.
constexpr uint16_t kKeepLineOnClose = 0x30;
constexpr uint8_t kNoParity = 0;
constexpr uint8_t kDataBits = 8;
constexpr uint8_t kStopBits = 1;

const char* const kBannerTitle = "Quill/V DoorKit (Uart) v1.0 BETA";
const char* const kInvalidNodeMessage = "\xFE Invalid Node Number!";
const char* const kNoSystemMessage =
    "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
    "\xFE Example: SET SYSTEM=C:\\BBS\\";
const char* const kFileNotFound = "\xFE File Not Found: ";
const char* const kPortOpenFailed = "\xFE Failed to open port: ";
const char* const kEndedWhileWaiting = "\xFE The door was ended while it waited for its caller";

// ---- local console messages ----

// A console line as standard error carries it: code page 437 as UTF-8,
// CR LF inside the text as one line end.
std::string StderrText(const ShortString& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += Cp437ByteToUtf8(byte);
  }
  return shown;
}

void MessageLine(const ShortString& line) {
  ConsoleWriteLine(line);
  if (Kit.LocalScreenShown) return;
  std::fprintf(stderr, "%s\n", StderrText(line).c_str());
  std::fflush(stderr);
}

// ---- the command line as typed ----

std::string ProgramName(const std::vector<std::string>& args) {
  std::string name = args.empty() ? "" : LinuxLastPart(args[0]);
  return name.empty() ? std::string(program_invocation_short_name) : name;
}

// The arguments as a shell would take them back: quoted where one is empty
// or holds a blank or a quote.
std::string TypedArguments(const std::vector<std::string>& args, std::size_t from) {
  std::string typed;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!typed.empty()) typed += ' ';
    bool plain = !arg.empty() && arg.find_first_of(" \t'\"") == std::string::npos;
    typed += plain ? arg : '"' + arg + '"';
  }
  return typed;
}

bool LooksLikeAnOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-' && arg[1] == '-'; }

// ---- steps 4 and 5: the node number ----

void TakeNodeNumber() {
  if (Kit.ProgramArgs.size() < 2) ShowErrorBanner(UsageMessage());
  int32_t node = TextToLong(CutShort(Kit.ProgramArgs[1], kArgumentChars));
  if (node < 1 || node > kMaxNodeNumber) {
    if (LooksLikeAnOption(Kit.ProgramArgs[1])) Kit.StartupHint = CommandLineHint(Kit.ProgramArgs);
    ShowErrorBanner(kInvalidNodeMessage);
  }
  Kit.NodeNumber = static_cast<uint8_t>(node);
  Kit.NodeText = LongToText(Kit.NodeNumber);
  SetNodeArgumentForHints(CutShort(Kit.ProgramArgs[1]), Kit.NodeText);
}

// ---- steps 6 and 7: the BBS directory ----

void TakeSystemDir() {
  ShortString dir = CutShort(GetEnvironment("SYSTEM"), kSystemDirChars);
  if (!dir.empty() && dir.back() != '\\') dir = CutShort(dir + "\\", kSystemDirChars);
  if (dir.empty()) ShowErrorBanner(kNoSystemMessage);
  Kit.SystemDir = dir;
}

// ---- steps 8 to 10: the host records ----

// Where the door looked for a missing host file, on Linux: the drive
// variable to set, or the path and what is missing on it.
std::string MissingFileHint(const ShortString& dir, const ShortString& name) {
  std::string path;
  int code = ResolvePath(name, &path);
  if (code != kDosOk) return PathHint(code, name);
  std::string hint = "the door looked for " + path;
  std::string directory = LinuxDirectoryPart(path);
  uint16_t attributes = 0;
  bool directory_there = DosGetAttributes(directory, &attributes) == kDosOk && (attributes & kAttrDirectory);
  hint += directory_there ? ", which is not there" : ": there is no directory " + directory;
  if (UpperCaseText(dir) != dir) hint += " (the message shows the directory upper-cased)";
  return hint;
}

// The directory part of a missing file's name is shown upper-cased, its
// control bytes (from CONFIG or SYSTEM) as \xNN.
void RequireFile(const ShortString& dir, const ShortString& fixed_part) {
  const ShortString name = CutShort(dir + fixed_part);
  if (FileExists(name)) return;
  Kit.StartupHint = MissingFileHint(dir, name);
  ShowErrorBanner(CutShort(kFileNotFound + ControlsShown(UpperCaseText(dir) + fixed_part)));
}

// SystemDir ends with a backslash, so the name holds two in a row before
// CONFIG; the path resolver takes the empty component as nothing.
void ReadConfig() {
  const ShortString fixed_part = "\\CONFIG." + Kit.NodeText;
  RequireFile(Kit.SystemDir, fixed_part);
  std::array<uint8_t, kNodeConfigSize> bytes{};
  ReadRecordOrDie(CutShort(Kit.SystemDir + fixed_part), kOpenReadOnlyDenyNone, bytes.data(),
                  bytes.size());
  Kit.Config = DecodeNodeConfig(bytes.data());
}

void ReadDoorRecord() {
  const ShortString fixed_part = "\\QVDOOR." + Kit.NodeText;
  RequireFile(Kit.Config.DoorFileDir, fixed_part);
  std::array<uint8_t, kDoorRecordSize> bytes{};
  ReadRecordOrDie(CutShort(Kit.Config.DoorFileDir + fixed_part), kOpenReadWrite, bytes.data(),
                  bytes.size(), &Kit.DoorFileRead);
  Kit.Door = DecodeDoorRecord(bytes.data());
}

// Another board's drop file in place of the node and the host records.
void TakeDropFileOrStop() {
  std::string message;
  if (!TakeDropFile(&message)) ShowErrorBanner(CutShort(message));
}

// ---- step 12: the caller's port ----

// Without a UART at the port, the usual cause is its variable.
std::string PortHint() {
  if (PortStatus != psNoUart) return "";
  const int port = Kit.Config.ComPort;
  if (port < 1 || port > kComPortCount) {
    return "the node's ComPort is " + std::to_string(port) + "; QV_COM1 to QV_COM8 attach COM1 to COM8";
  }
  std::string variable = "QV_COM" + std::to_string(port);
  std::string why = UnsetVariableHint(variable);
  if (why.empty()) return "";
  return why + ": nothing is attached to COM" + std::to_string(port) + ", the node's ComPort; set it, for example " +
         variable + "=telnet-fd:3";
}

// The line has no banner and no screen clearing.
[[noreturn]] void PortOpenFailed() {
  const ShortString line = CutShort(kPortOpenFailed + LongToText(PortStatus));
  NoteRunStartupError(line);
  MessageLine(line);
  WriteHintLine(PortHint());
  EndProgram(0);
}

// An end signal stopped a line's wait for its caller: nobody came, so there
// is nothing to write back, and the door says why it ends rather than
// report the port that then has no UART. The exit is the failed open's.
[[noreturn]] void EndedWhileWaiting() {
  NoteRunSignal(PendingEndSignal());
  MessageLine(kEndedWhileWaiting);
  EndProgram(0);
}

void OpenCallerPortOnce(uint16_t in_bytes, uint16_t out_bytes) {
  const auto com_index = static_cast<uint8_t>(Kit.Config.ComPort - 1);
  PortOps.OpenPort(Kit.CallerPort, com_index, in_bytes, out_bytes);
  if (PortStatus != psOk) PortOpenFailed();
}

void KeepLineUp() {
  ClearPortOptions(Kit.CallerPort, kKeepLineOnClose);
  SetDtr(Kit.CallerPort, true);
  SetRts(Kit.CallerPort, true);
}

// The emulated UARTs for QV_COM1..QV_COM8 first (a listening line waits
// here for its caller). A variable that cannot be used is reported on
// standard error; its port then has no UART and the open below fails as
// on a PC without that port.
void AttachCallerLines() {
  std::string error;
  SetCallerWaitAbort(EndSignalPending);  // SIGTERM while a line waits for its caller
  if (InstallComPortsFromEnvironment(&error)) return;
  std::fprintf(stderr, "%s%s", error.c_str(), error.empty() || error.back() == '\n' ? "" : "\n");
  std::fflush(stderr);
  if (EndSignalPending()) EndedWhileWaiting();
}

// The caller's time starts with the call: what a line spent waiting for
// its caller (tcp-listen, telnet-listen, pty:) is not charged to it, so
// SecondsLeft counts from the moment the caller is on line.
void AttachCallerLinesUncharged() {
  const uint32_t before = BiosTicks();
  AttachCallerLines();
  Kit.DoorStartTick = (Kit.DoorStartTick + TicksSince(before)) % kTicksPerDay;
}

void OpenCallerPort() {
  AttachCallerLinesUncharged();
  Kit.CallerPort = nullptr;
  const auto com_index = static_cast<uint8_t>(Kit.Config.ComPort - 1);
  PortOps.SetComResources(com_index, static_cast<uint16_t>(TextToLong(Kit.Config.ComBase)),
                  Kit.Config.ComIrq, static_cast<uint8_t>(TextToLong(Kit.Config.ComVector)));
  OpenCallerPortOnce(kFirstOpenInBytes, kFirstOpenOutBytes);
  KeepLineUp();
  PortOps.ClosePort(Kit.CallerPort);
  OpenCallerPortOnce(kRunInBytes, kRunOutBytes);
  // The drain at the door's end stops once nobody or nothing takes output.
  Kit.CallerPort->AbortCheck = CallerOutputStuck;
  // A speed the driver refuses leaves the UART's speed as it was.
  PortOps.SetLineParams(Kit.CallerPort, Kit.Door.ConnectBaud, kNoParity, kDataBits, kStopBits);
  KeepLineUp();
}

// ---- steps 13 to 16: emulation and the local screen ----

// A terminal the view cannot use: one line on standard error, so that the
// sysop sees why the screen stays as it was and what to set.
void SayWhyNoLocalScreen() {
  std::fprintf(stderr,
               "%s: %s: no local screen is drawn and no local key is read, the door runs on the "
               "caller's keys only; set TERM to this terminal's type (TERM=linux on the console, "
               "TERM=xterm-256color in a terminal window)\n",
               program_invocation_short_name, TermViewRefusal().c_str());
  std::fflush(stderr);
}

// The terminal view starts once the caller's line is known: not when the
// caller is on the program's own standard input and output. Messages of a
// failed start-up before this point reach the terminal on standard error.
void StartLocalScreen() {
  if (!Kit.StartsTermView) return;
  Kit.LocalScreenShown = StartTermView(!ComPortUsesStdio());
  if (!Kit.LocalScreenShown && !TermViewRefusal().empty()) SayWhyNoLocalScreen();
}

// A local-mode node has no caller: without a terminal for its screen it
// runs unseen, on no key, until the inactivity end. Said at once, with the
// console (upleech --attach, for every door program) where it is offered.
void SayLocalModeWithoutScreen() {
  if (!Kit.StartsTermView || !Kit.Door.LocalMode || Kit.LocalScreenShown) return;
  std::string program = ProgramName(Kit.ProgramArgs);
  std::string node = Kit.NodeText;
  std::string said = program + ": node " + node +
                     " is in local mode and no terminal is here to show its screen or read its keys";
  if (SysopConsoleActive()) {
    said += "; only upleech --attach " + node + " can; without it the door ends after " +
            std::to_string(InactivityLimitSeconds()) + " s without a key";
  } else {
    said += ", and no sysop console is offered: nothing can serve it, and the door ends after " +
            std::to_string(InactivityLimitSeconds()) +
            " s without a key; run it on a terminal, or leave QV_CONSOLE unset so that upleech "
            "--attach " + node + " can serve it";
  }
  std::fprintf(stderr, "%s\n", said.c_str());
  std::fflush(stderr);
}

void PrepareLocalScreen() {
  Kit.Emulation = AnsiGraphics(Kit.Door) ? "ANS" : "ASC";
  Kit.CursorX = static_cast<uint8_t>(Video.cursor_column + 1);
  Kit.CursorY = static_cast<uint8_t>(Video.cursor_row + 1);
  Kit.ScreenRows = Console.bottom;
  // A cursor left on the status bar's rows (a cleared screen leaves it on
  // row 1) starts the door's text on the first row below the bar instead,
  // so that the first line does not overwrite the bar.
  if (Kit.CursorY < FirstTextRow()) {
    Kit.CursorX = 1;
    Kit.CursorY = FirstTextRow();
  }
  SetTextWindow();
  Kit.StatusRefreshTick = Kit.LastKeyTick = BiosTicks();
  Kit.TimeWarned = false;
  if (Kit.Door.StatusBarOn) {
    DrawStatusBar(kBarFillColours);
    DrawStatusBar(kBarEverything);
    GotoXY(Kit.CursorX, Kit.CursorY - kStatusBarRows);
  } else {
    GotoXY(Kit.CursorX, Kit.CursorY - 1);
    ConsoleWrite("\r\n");
  }
}

void ShowRunTimeErrorLocally(const std::string& line) {
  NoteRunTimeErrorLine(line);
  ConsoleWriteLine(CutShort(line));
}

}  // namespace

std::string CommandLineHint(const std::vector<std::string>& args) {
  std::string program = ProgramName(args);
  std::string called = args.size() > 1 ? program + ' ' + TypedArguments(args, 1) : program;
  return program + " was called as: " + called + "; " + program + " --help shows how to call it";
}

void HintUnusedArguments(const std::vector<std::string>& args, std::size_t max_args,
                         const char* forms) {
  if (args.size() <= max_args + 1) return;
  std::string program = ProgramName(args);
  WriteHintLine(program + " takes " + forms + "; not used: " + TypedArguments(args, max_args + 1) +
                "; " + program + " --help shows how to call it");
}

void SetProgramArguments(const std::vector<std::string>& args) { Kit.ProgramArgs = args; }

const std::vector<std::string>& ProgramArguments() { return Kit.ProgramArgs; }

ShortString ProgramArgument(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Kit.ProgramArgs.size()) return "";
  return CutShort(Kit.ProgramArgs[index]);
}

void DoorProgramStartup(const std::vector<std::string>& args) {
  MakeStandardDescriptorsSafe();  // before anything opens a file
  SetProgramArguments(args);
  StartTrace();  // QV_TRACE: before any transport opens
  RunLogStartup();  // first linked, so its line comes after the screen is given back
  LinkExitRoutine(WriteHeldHintLines);  // next, so they follow the screen's end too
  InstallSignalHandlers();
  ResetTextFiles();
  ResetVideo();
  ResetConsole();
  SetRunTimeErrorHook(ShowRunTimeErrorLocally);
  ScreenStartup();
  SerialLayerStartup();
  Kit.StartsTermView = true;
  DoorKitStartup();
}

void DoorKitStartup() {
  LinkSysopChat();
  LinkPausePrompt();
  Kit.DoorStartTick = BiosTicks();
  if (DropFileArguments(Kit.ProgramArgs)) {
    TakeDropFileOrStop();
  } else {
    TakeNodeNumber();
    TakeSystemDir();
    ReadConfig();
    ReadDoorRecord();
  }
  Kit.RecordsLoaded = true;
  if (Kit.Door.CaptureOn) OpenCaptureFile();
  if (!Kit.Door.LocalMode) OpenCallerPort();
  StartLocalScreen();
  // After the terminal view: the console's fatal-signal handler hands the
  // signal on to the view's, which gives the terminal back.
  if (Kit.StartsTermView) StartDoorConsole();
  SayLocalModeWithoutScreen();
  PrepareLocalScreen();
  ProvokeSanitizerFaultWhenAsked();  // the tests of a sanitizer build only
}

void WriteErrorBanner(const ShortString& message) {
  NoteRunStartupError(message);
  ClearWindow();
  MessageLine(kBannerTitle);
  MessageLine(ShortString(kBannerRuleChars, '-'));
  MessageLine(message);
  WriteHintLine(Kit.StartupHint);
}

void ShowErrorBanner(const ShortString& message) {
  WriteErrorBanner(message);
  EndProgram(0);
}

}  // namespace upleech
