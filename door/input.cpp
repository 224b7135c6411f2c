// GetKey, the kit's key reader and call monitor: carrier, the caller's keys
// (with the ANSI cursor pairs), the sysop's keys and commands, time left,
// the two-minute warning, inactivity and the once-a-second bar refresh.
#include "door/input.h"

#include <algorithm>

#include "common/control_chars.h"
#include "door/adjust_time.h"
#include "door/capture.h"
#include "door/kit_settings.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/run_log.h"
#include "door/shutdown.h"
#include "door/signals.h"
#include "door/status_bar.h"
#include "door/time_left.h"
#include "door/window.h"
#include "host/idle.h"
#include "pc/console.h"
#include "pc/tick_clock.h"
#include "pc/trace.h"
#include "pc/video_memory.h"
#include "serial/convenience.h"
#include "serial/port_layer.h"

namespace upleech {

namespace {

constexpr int32_t kWarningSeconds = 120;
constexpr int16_t kTimeStepSeconds = 300;
// The two characters after a caller's ESC are awaited this long each, so a
// lone ESC (the caller's own Escape key) stays ESC instead of hanging the door.
constexpr uint32_t kEscapePairWaitTicks = 10;  // about 0.55 s
constexpr int kFullScreenRows = 25;


enum ScanCode : uint8_t {
  kScanAltQ = 0x10,
  kScanAltA = 0x1E,
  kScanAltS = 0x1F,
  kScanAltF = 0x21,
  kScanAltH = 0x23,
  kScanAltX = 0x2D,
  kScanAltC = 0x2E,
  kScanF1 = 0x3B,
  kScanF10 = 0x44,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPgUp = 0x49,
  kScanLeft = 0x4B,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPgDn = 0x51,
  kScanShiftF1 = 0x54,
  kScanShiftF10 = 0x5D,
  kScanCtrlF1 = 0x5E,
  kScanCtrlF10 = 0x67,
};

// ---- the caller's line ----

bool CallerLineInUse() { return !Kit.Door.LocalMode && Kit.CallerPort != nullptr; }

bool CallerHasCarrier() { return CarrierDetect(Kit.CallerPort); }

bool CallerByteWaiting() { return PortOps.InputWaiting(Kit.CallerPort); }

// The byte delivered is used even when PortStatus reports a line error.
char TakeCallerByte() {
  uint8_t byte = 0;
  PortOps.GetChar(Kit.CallerPort, byte);
  return static_cast<char>(byte);
}

void EndOnLostCarrier() {
  if (!CallerLineInUse() || CallerHasCarrier()) return;
  Kit.Door.CarrierLost = true;
  NoteRunEnd(RunEnd::kCarrierLost);
  ForcedEnd();
}

// The next caller byte within the bound; false when none came. Carrier and
// the end signals are watched while waiting.
bool NextCallerByte(char* byte) {
  const uint32_t start_tick = BiosTicks();
  for (;;) {
    ActOnEndSignal();
    EndOnLostCarrier();
    if (CallerByteWaiting()) {
      *byte = TakeCallerByte();
      return true;
    }
    if (TicksSince(start_tick) >= kEscapePairWaitTicks) return false;
    WaitForActivity(MsUntilNextTick());
  }
}

struct CursorPair {
  char second;
  bool KitState::*flag;
};

constexpr CursorPair kCursorPairs[] = {
    {'A', &KitState::ArrowUp},   {'B', &KitState::ArrowDown}, {'D', &KitState::ArrowLeft},
    {'C', &KitState::ArrowRight}, {'H', &KitState::KeyHome},  {'K', &KitState::KeyEnd},
};

// ESC from the caller: the two characters after it, compared with the
// cursor pairs. The key stays ESC whatever they are.
void ReadCursorPair() {
  char first = 0;
  char second = 0;
  if (!NextCallerByte(&first) || !NextCallerByte(&second)) return;
  if (first != '[') return;
  for (const CursorPair& pair : kCursorPairs) {
    if (pair.second == second) Kit.*pair.flag = true;
  }
}

// ---- the sysop's commands ----

void RedrawFlags() {
  if (Kit.Door.StatusBarOn) DrawStatusBar(kBarFlags);
}

void StartSysopChat() {
  if (KitHooks.sysop_chat != nullptr) KitHooks.sysop_chat();
}

void ToggleChat() {
  Kit.Interrupted = true;
  Kit.ChatActive = !Kit.ChatActive;
  StartSysopChat();
  Kit.Interrupted = true;
}

void SysopMacro(int index) {
  Display(Kit.Config.SysopMacros[index]);
  Kit.Interrupted = true;
}

void ToggleEmulation() {
  Kit.Emulation = Kit.Emulation == "ANS" ? "ASC" : "ANS";
  RedrawFlags();
}

void ToggleDoorFlag(bool& flag) {
  flag = !flag;
  RedrawFlags();
}

// Bar on to off: the window becomes the whole screen (a fixed 25 rows) and
// the cursor keeps its screen cell.
void StatusBarOff() {
  Kit.Door.StatusBarOn = false;
  int column = WhereX();
  int row = WhereY();
  SetWindow(1, 1, kScreenColumns, kFullScreenRows);
  DrawStatusBar(kBarBlank);
  GotoXY(column, row + kStatusBarRows);
}

// Bar off to on: a cursor on rows 1 and 2 cannot keep its cell and stays
// where ApplyWindow left it.
void StatusBarOn() {
  Kit.Door.StatusBarOn = true;
  int column = WhereX();
  int row = WhereY();
  ApplyWindow();
  DrawStatusBar(kBarFillColours);
  DrawStatusBar(kBarEverything);
  GotoXY(column, row - kStatusBarRows);
}

void ToggleStatusBar() {
  if (Kit.Door.StatusBarOn) {
    StatusBarOff();
  } else {
    StatusBarOn();
  }
}

void SysopCommand(uint8_t scan) {
  if (scan >= kScanShiftF1 && scan <= kScanShiftF10) return SysopMacro(scan - kScanShiftF1);
  if (scan >= kScanCtrlF1 && scan <= kScanCtrlF10) return SysopMacro(10 + scan - kScanCtrlF1);
  switch (scan) {
    case kScanF1: ToggleChat(); break;
    case kScanUp: Kit.ArrowUp = true; break;
    case kScanDown: Kit.ArrowDown = true; break;
    case kScanLeft: Kit.ArrowLeft = true; break;
    case kScanRight: Kit.ArrowRight = true; break;
    case kScanHome: Kit.KeyHome = true; break;
    case kScanEnd: Kit.KeyEnd = true; break;
    case kScanPgUp: AdjustTime(kTimeStepSeconds); break;
    case kScanPgDn: AdjustTime(-kTimeStepSeconds); break;
    case kScanAltA: ToggleEmulation(); break;
    case kScanAltS: ToggleDoorFlag(Kit.Door.FlagS); break;
    case kScanAltF: ToggleDoorFlag(Kit.Door.FlagF); break;
    case kScanAltC: ToggleDoorFlag(Kit.Door.FlagC); break;
    case kScanAltQ: ToggleCapture(); RedrawFlags(); break;
    case kScanAltH:
    case kScanAltX: NoteRunEnd(RunEnd::kSysopEnd); ForcedEnd();
    case kScanF10: ToggleStatusBar(); break;
    default: break;
  }
}

// ---- the steps of GetKey ----

void ClearCallFlags() {
  Kit.ArrowUp = Kit.ArrowDown = Kit.ArrowLeft = Kit.ArrowRight = false;
  Kit.KeyHome = Kit.KeyEnd = false;
  Kit.Interrupted = false;
}

// Step 3: a byte from the caller, or 0.
char CallerKey(bool* read_any) {
  if (!CallerLineInUse() || !CallerByteWaiting()) return 0;
  *read_any = true;
  char key = TakeCallerByte();
  Kit.KeyFromLocal = false;
  if (key == kEscape) ReadCursorPair();
  return key;
}

// Step 4: a key from the sysop's keyboard replaces the caller's.
char LocalKey(char key, bool* read_any) {
  if (!KeyPressed()) return key;
  *read_any = true;
  key = static_cast<char>(ReadKey());
  Kit.KeyFromLocal = true;
  if (key == kEscape && Kit.ChatActive) {
    Kit.Interrupted = true;
    Kit.ChatActive = false;
    StartSysopChat();
  } else if (key == 0 && KeyPressed()) {
    SysopCommand(ReadKey());
  }
  return key;
}

void WatchTime() {
  if (SecondsLeft() <= 0) {
    NoteRunEnd(RunEnd::kTimeUsedUp);
    ForcedEnd();
  }
  if (SecondsLeft() <= kWarningSeconds && !Kit.TimeWarned) {
    Kit.TimeWarned = true;
    Display(TimeWarningText());
  }
  if (SecondsLeft() > kWarningSeconds && Kit.TimeWarned) Kit.TimeWarned = false;
  if (IdleSecondsLeft() <= 0) {
    NoteRunEnd(RunEnd::kInactivity);
    ForcedEnd();
  }
}

void RefreshStatusOncePerSecond() {
  if (ElapsedSeconds(Kit.StatusRefreshTick) < 1) return;
  if (Kit.Door.StatusBarOn) DrawStatusBar(kBarTimeAndMemory);
  Kit.StatusRefreshTick = BiosTicks();
}

// The call monitor has work once a second (the status bar's time, time
// left, inactivity), so a wait for input sleeps until a key or a byte comes
// or that second is due: about one wake-up a second while nothing happens.
// Under the test clock, which only moves when the test moves it, the wait
// is the next tick's (1 ms).
constexpr uint32_t kTicksToNextSecond = 19;  // the first count whose seconds (x 5 / 91) reach 1

int MsUntilMonitorDue() {
  if (TestClockInUse()) return MsUntilNextTick();
  uint32_t elapsed = TicksSince(Kit.StatusRefreshTick);
  if (elapsed >= kTicksToNextSecond) return 1;
  uint32_t whole_ticks_after_this = kTicksToNextSecond - elapsed - 1;
  return MsUntilNextTick() + static_cast<int>(whole_ticks_after_this * 1000 / kTicksPerSecond);
}

// A key of the sysop or a byte of the caller waits (a look at the host).
bool InputWaits() { return KeyPressed() || (CallerLineInUse() && CallerByteWaiting()); }

void RestUntilActivity() {
  if (InputWaits()) return;
  WaitForActivity(MsUntilMonitorDue());
}

// The call monitor's work that reads no key.
void WatchTheCall() {
  ActOnEndSignal();
  EndOnLostCarrier();
  WatchTime();
  RefreshStatusOncePerSecond();
}

// One GetKey; *read_any tells whether it took a byte or a key.
char KeyOfThisCall(bool* read_any) {
  ActOnEndSignal();
  ClearCallFlags();
  EndOnLostCarrier();
  char key = CallerKey(read_any);
  key = LocalKey(key, read_any);
  if (key != 0) Kit.LastKeyTick = BiosTicks();
  if (key != 0 && TraceOn(kTraceKeys)) {
    TraceLine(kTraceKeys, "GetKey %02X from the %s", static_cast<uint8_t>(key),
              Kit.KeyFromLocal ? "sysop's keyboard" : "caller");
  }
  WatchTime();
  RefreshStatusOncePerSecond();
  return key;
}

int64_t MsSince(uint64_t start_us) {
  return static_cast<int64_t>((MachineMicros() - start_us) / 1000);
}

}  // namespace

char GetKey() {
  bool read_any = false;
  return KeyOfThisCall(&read_any);
}

char GetKeyOrRest() {
  bool read_any = false;
  char key = KeyOfThisCall(&read_any);
  if (!read_any) RestUntilActivity();
  return key;
}

bool WaitForKey(int max_ms) {
  const uint64_t start_us = MachineMicros();
  for (;;) {
    WatchTheCall();
    if (InputWaits()) return true;
    int64_t sleep_ms = MsUntilMonitorDue();
    if (max_ms >= 0) {
      int64_t left_ms = max_ms - MsSince(start_us);
      if (left_ms <= 0) return false;
      sleep_ms = std::min(sleep_ms, left_ms);
    }
    // The test clock moves only when time is let pass: a timed wait lets
    // its time pass there, as Delay does.
    if (TestClockInUse() && max_ms >= 0) {
      Delay(static_cast<int>(sleep_ms));
    } else {
      WaitForActivity(static_cast<int>(sleep_ms));
    }
  }
}

}  // namespace upleech
