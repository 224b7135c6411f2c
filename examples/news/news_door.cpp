// news_door: shows the BBS's NEWS display file (NEWS.PCB, .ANS, .ASC, .TXT
// or .DOC in the caller's text directory, found as "@TYPE:NEWS" would find
// it), then counts ten seconds down with the serial layer's event timers,
// tells the caller what the line looks like and ends. A key ends the wait
// early; a dropped carrier or the caller's time running out ends the door
// from inside GetKey, the call monitor.
//
// The whole door is written inside namespace upleech, the kit's, so its
// names are used as they are.
#include <string>
#include <vector>

#include "door/input.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/prompts.h"
#include "door/text_helpers.h"
#include "macro/door_program.h"
#include "macro/file_display.h"
#include "serial/convenience.h"

namespace upleech {

namespace {

constexpr int kWaitSeconds = 10;
constexpr int32_t kTicksPerSecond = 18;  // the BIOS clock runs at 18.2 a second
constexpr int kLookMs = 100;             // how long a look for a key may sleep

void CountDown() {
  EventTimer whole{};
  EventTimer second{};
  StartTimer(whole, kWaitSeconds * kTicksPerSecond);
  StartTimer(second, kTicksPerSecond);
  int shown = kWaitSeconds;
  Display("@X0EPress a key, or wait @X0F" + LongToText(shown) + "@X0E seconds ");
  while (!TimerExpired(whole) && shown > 0) {
    if (GetKey() != 0) break;  // the key of this call, or 0 at once
    if (!TimerExpired(second)) {
      WaitForKey(kLookMs);  // sleeps until a key comes, at most kLookMs
      continue;
    }
    StartTimer(second, kTicksPerSecond);
    Display("@X0F" + LongToText(--shown) + " ");
  }
  DisplayLn("");
}

// What the serial layer knows about the caller's line (nothing in local mode).
void DescribeLine() {
  PortRecord* port = Kit.CallerPort;
  if (port == nullptr) {
    DisplayLn("@X07You are on the local console.");
    return;
  }
  DisplayLn("@X07Carrier " + ShortString(CarrierDetect(port) ? "present" : "gone") + ", " +
            LongToText(OutBufferFree(port)) + " bytes free in the output ring.");
  DrainOutput(port, 5 * kTicksPerSecond);  // let the caller see it before the prompt
}

void ShowNews(const std::vector<std::string>&) {
  DisplayLn("@CLS@@X0BToday's news@X07");
  ShowNamedFile("NEWS");
  CountDown();
  DescribeLine();
  PausePrompt();
}

}  // namespace

}  // namespace upleech

int main(int argc, char** argv) { return upleech::RunDoorProgram(argc, argv, upleech::ShowNews); }
