// news_door: shows the BBS's NEWS display file (NEWS.PCB, .ANS, .ASC, .TXT
// or .DOC in the caller's text directory, found as "@TYPE:NEWS" would find
// it), then counts ten seconds down a second at a time, tells the caller
// what the line looks like and ends. A key ends the wait early; a dropped
// carrier or the caller's time running out ends the door from inside the
// wait (GetKey, the call monitor, runs in it).
//
// The whole door is written inside namespace upleech, the kit's, so its
// names are used as they are.
#include <string>
#include <vector>

#include <upleech/door/door_calls.h>
#include <upleech/door/output.h>
#include <upleech/door/prompts.h>
#include <upleech/door/text_helpers.h>
#include <upleech/macro/door_program.h>
#include <upleech/macro/file_display.h>

namespace upleech {

namespace {

constexpr int kWaitSeconds = 10;

// One second at a time, so the count on the screen goes down; a sysop's
// chat or macro in between only shows the count again.
void CountDown() {
  int shown = kWaitSeconds;
  Display("@X0EPress a key, or wait @X0F" + LongToText(shown) + "@X0E seconds ");
  while (shown > 0) {
    TimedKey waited = GetKeyWithin(1);
    if (waited.end == KeyWaitEnd::kKey) break;
    if (waited.end == KeyWaitEnd::kTimeOut) --shown;
    Display("@X0F" + LongToText(shown) + " ");
  }
  DisplayLn("");
}

// What the kit knows about the caller's line (nothing in local mode).
void DescribeLine() {
  if (LocalCall()) {
    DisplayLn("@X07You are on the local console.");
    return;
  }
  DisplayLn("@X07Carrier " + ShortString(CallerOnLine() ? "present" : "gone") + ", " +
            LongToText(CallerOutputRoomBytes()) + " bytes free in the output ring.");
  WaitForCallerOutput(5);  // let the caller see it before the prompt
}

void ShowNews(const std::vector<std::string>&) {
  DisplayLn("@CLS@@X0BToday's news@X07");
  ShowNamedFile("NEWS");
  CountDown();
  DescribeLine();
  WriteDoorLog("news shown after " + LongToText(SecondsUsed()) + " s");
  PausePrompt();
}

}  // namespace

}  // namespace upleech

int main(int argc, char** argv) { return upleech::RunDoorProgram(argc, argv, upleech::ShowNews); }
