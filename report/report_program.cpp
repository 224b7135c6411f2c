#include "report/report_program.h"

#include "door/kit_state.h"
#include "door/startup.h"
#include "macro/door_program.h"
#include "os/date_time.h"
#include "report/main_sequence.h"
#include "report/report_screen.h"

namespace upleech {

namespace {

ReportSlotTexts SlotTexts(const RankSlot& slot) {
  return ReportSlotTexts{slot.NameText, slot.BytesText, slot.FilesText};
}

ReportScreenInput ScreenInputFromReport() {
  ReportScreenInput input;
  input.conference_line = Report.ConferenceLine;
  input.day_text = Report.DayText;
  for (int i = 0; i < kRankSlots; ++i) {
    input.uploaders[i] = SlotTexts(Report.Uploaders.Slots[i]);
    input.downloaders[i] = SlotTexts(Report.Downloaders.Slots[i]);
  }
  input.megs_up = Report.MegsUpText;
  input.megs_down = Report.MegsDownText;
  input.files_up = Report.FilesUpText;
  input.files_down = Report.FilesDownText;
  return input;
}

}  // namespace

void DrawReport() { DrawReportScreen(ScreenInputFromReport()); }

int RunReportDoor(const std::vector<std::string>& args) {
  HintUnusedArguments(args, 2, "NODE [Y]");
  // The normal end (RunDoorProgram's DoorShutdown) also writes the door
  // exchange record back and closes the capture file, so nothing the sysop
  // changed while the report waited is lost.
  return RunDoorProgram(args, [](const std::vector<std::string>& door_args) {
    RunMainSequenceSteps1To8(door_args, Kit.Config);
    Report.DayText = DayOfReportWeek(DosGetDate().day_of_week);
    DrawReport();
  });
}

}  // namespace upleech
