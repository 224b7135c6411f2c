// The door author's plain calls, each a few lines over GetKey, the More
// prompt, the run log, the time sums and the port's convenience layer.
#include "door/door_calls.h"

#include <algorithm>

#include "door/input.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/prompts.h"
#include "door/run_log.h"
#include "door/time_left.h"
#include "pc/tick_clock.h"
#include "serial/convenience.h"

namespace upleech {

namespace {

constexpr int32_t kMaxDrainSeconds = 3600;

bool CallerLineInUse() { return !Kit.Door.LocalMode && Kit.CallerPort != nullptr; }

// The ticks of whole seconds: the first count whose seconds (x 5 / 91) reach it.
uint32_t TicksOfSeconds(int32_t seconds) { return (static_cast<uint32_t>(seconds) * 91 + 4) / 5; }

// Sleeps (WaitForKey: the call monitor keeps its second) until input comes
// or the rest of the wait is up.
void RestUntilInputOrDue(uint32_t start_tick, uint32_t wait_ticks) {
  const uint32_t passed = TicksSince(start_tick);
  const uint32_t left_ticks = passed < wait_ticks ? wait_ticks - passed : 0;
  WaitForKey(static_cast<int>(left_ticks * 1000.0 / kTicksPerSecond) + 1);
}

bool CursorFlagSet() { return LastCursorKey() != CursorKey::kNone; }

PageAnswer AnswerNow() {
  if (Kit.StopDisplay) return PageAnswer::kStop;
  return Kit.NonStop ? PageAnswer::kNonStop : PageAnswer::kGoOn;
}

}  // namespace

TimedKey GetKeyWithin(int32_t seconds) {
  const uint32_t start_tick = BiosTicks();
  const uint32_t wait_ticks = seconds > 0 ? TicksOfSeconds(seconds) : 0;
  for (;;) {
    const char key = GetKey();
    if (key != 0 || CursorFlagSet()) return {key, KeyWaitEnd::kKey};
    if (Kit.Interrupted) return {0, KeyWaitEnd::kSysop};
    if (TicksSince(start_tick) >= wait_ticks) return {0, KeyWaitEnd::kTimeOut};
    RestUntilInputOrDue(start_tick, wait_ticks);
  }
}

CursorKey LastCursorKey() {
  if (Kit.ArrowUp) return CursorKey::kUp;
  if (Kit.ArrowDown) return CursorKey::kDown;
  if (Kit.ArrowLeft) return CursorKey::kLeft;
  if (Kit.ArrowRight) return CursorKey::kRight;
  if (Kit.KeyHome) return CursorKey::kHome;
  if (Kit.KeyEnd) return CursorKey::kEnd;
  return CursorKey::kNone;
}

bool WaitInterrupted() { return Kit.Interrupted; }

bool KeyWasLocal() { return Kit.KeyFromLocal; }

void StartPage() {
  Kit.LineCounter = 0;
  Kit.NonStop = false;
  Kit.StopDisplay = false;
}

PageAnswer PagedLine(const ShortString& text) {
  if (Kit.StopDisplay) return PageAnswer::kStop;
  DisplayLn(text);
  return CountPagedLine();
}

PageAnswer CountPagedLine() {
  if (Kit.NonStop || Kit.StopDisplay) return AnswerNow();
  if (Kit.LineCounter < UINT8_MAX) ++Kit.LineCounter;
  if (Kit.Door.PageLength == 0 || Kit.LineCounter < Kit.Door.PageLength) return PageAnswer::kGoOn;
  MorePrompt();
  return AnswerNow();
}

uint8_t LinesShown() { return Kit.LineCounter; }

int32_t SecondsUsed() { return ElapsedSeconds(Kit.DoorStartTick); }

void WriteDoorLog(const ShortString& text) { WriteRunLogNote(text); }

const DoorRecord& CallerRecord() { return Kit.Door; }

const NodeConfig& NodeRecord() { return Kit.Config; }

uint8_t NodeNumber() { return Kit.NodeNumber; }

bool CallerHasAnsi() { return Kit.Emulation == "ANS"; }

bool LocalCall() { return !CallerLineInUse(); }

bool CallerOnLine() { return !CallerLineInUse() || CarrierDetect(Kit.CallerPort); }

int32_t CallerOutputRoomBytes() { return CallerLineInUse() ? OutBufferFree(Kit.CallerPort) : 0; }

void WaitForCallerOutput(int32_t seconds) {
  if (!CallerLineInUse() || seconds <= 0) return;
  const int32_t capped = std::min(seconds, kMaxDrainSeconds);
  DrainOutput(Kit.CallerPort, static_cast<uint16_t>(std::min<uint32_t>(TicksOfSeconds(capped), UINT16_MAX)));
}

}  // namespace upleech
