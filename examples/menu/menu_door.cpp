// menu_door: a menu of hot keys. L lists the files of a made-up file area a
// page at a time (the More prompt asks at every full page of the caller's
// page length; N stops the list), T tells the caller's time, Q ends the
// door. A minute without a key asks whether the caller is still there, the
// second one ends the door; a sysop's chat or macro in the middle of the
// wait shows the menu again. The door writes its own lines to the run log
// (QV_LOG=stderr or syslog).
//
// Its kit texts are its own: the usage line names it, the two-minute
// warning is its own, and the inactivity limit is three minutes.
#include <string>
#include <vector>

#include <upleech/kit.h>

namespace upleech {

namespace {

constexpr int32_t kMenuWaitSeconds = 60;
constexpr int kFilesInArea = 60;

void ShowMenu() {
  DisplayLn("@CLS@@X0BThe file corner@X07");
  DisplayLn("");
  DisplayLn("@X0E[L]@X07 List the files");
  DisplayLn("@X0E[T]@X07 Time");
  DisplayLn("@X0E[Q]@X07 Quit");
  DisplayLn("");
  Display("@X0AYour choice? @X07");
}

ShortString FileLine(int number) {
  const ShortString name = "FILE" + PadLeft(LongToText(number), 4) + ".ZIP";
  return "@X0F" + PadRight(name, 14) + "@X07" + PadLeft(LongToText(number * 1024), 10) + " bytes";
}

void ListFiles() {
  DisplayLn("");
  StartPage();
  for (int number = 1; number <= kFilesInArea; ++number) {
    if (PagedLine(FileLine(number)) == PageAnswer::kStop) {
      DisplayLn("@X0CList stopped.@X07");
      WriteDoorLog("file list stopped at " + LongToText(number));
      PausePrompt();
      return;
    }
  }
  DisplayLn("@X0A" + LongToText(kFilesInArea) + " files.@X07");
  PausePrompt();
}

void ShowTime() {
  DisplayLn("");
  DisplayLn("@X07You have been here " + LongToText(SecondsUsed()) + " seconds and have " +
            LongToText(SecondsLeft()) + " left.");
  PausePrompt();
}

void RunMenu(const std::vector<std::string>&) {
  int quiet_minutes = 0;
  ShowMenu();
  for (;;) {
    TimedKey waited = GetKeyWithin(kMenuWaitSeconds);
    if (waited.end == KeyWaitEnd::kSysop) {
      ShowMenu();  // the sysop's text is on the screen now
      continue;
    }
    if (waited.end == KeyWaitEnd::kTimeOut) {
      if (++quiet_minutes == 2) {
        WriteDoorLog("no choice in two minutes");
        DisplayLn("");
        return;
      }
      Display("@X0C(still there?) @X07");
      continue;
    }
    quiet_minutes = 0;
    const char choice = UpperCaseText(ShortString(1, waited.key))[0];
    if (choice == 'Q') {
      WriteDoorLog("quit from the menu");
      DisplayLn("");
      return;
    }
    if (choice == 'L') ListFiles();
    if (choice == 'T') ShowTime();
    if (choice == 'L' || choice == 'T') ShowMenu();
  }
}

}  // namespace

}  // namespace upleech

int main(int argc, char** argv) {
  upleech::SetUsageProgramName("MENU_DOOR");
  upleech::SetTimeWarningText("\r\n@X0CTwo minutes left: the menu will close soon.@X07\r\n");
  upleech::SetInactivityLimit(180);
  return upleech::RunDoorProgram(argc, argv, upleech::RunMenu);
}
