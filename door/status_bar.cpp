// The sysop's status bar: two rows written straight into colour text
// memory, never sent to the caller and never touched by the console window.
//
// Row 1: name (1, 28 wide), "SecLvl:[" (30, 12), "Left: " (43, 17),
//        "Flags:[" (61, 14), free memory (76, 5).
// Row 2: location (1, 28), "CnfAxs:[" (30, 12), "UL:" (43, 19), "DL:" (62, 19).
// Every item is written at its full width, so a shorter value overwrites a
// longer one without clearing first.
#include "door/status_bar.h"

#include <cmath>
#include <cstdio>

#include "door/free_memory.h"
#include "door/time_left.h"
#include "door/kit_state.h"
#include "door/text_helpers.h"
#include "pc/video_memory.h"

namespace upleech {

namespace {

constexpr uint16_t kColourTextSegment = 0xB800;
constexpr uint8_t kBlinkBit = 128;
constexpr int kBarRows = 2;
constexpr int kNameWidth = 28;
constexpr int kShortFieldWidth = 3;
constexpr int kMinutesWidth = 11;
constexpr int kTransferWidth = 16;
constexpr int kFreeMemoryWidth = 5;
constexpr int kSecondsPerMinute = 60;


void WriteItem(uint8_t column, uint8_t row, const ShortString& text) {
  WriteBarText(column, row, text, Kit.Config.BarForeground, Kit.Config.BarBackground);
}

// A caller who has paged the sysop: the name blinks in the paged colour.
uint8_t NameForeground() {
  if (!Kit.Door.ChatRequested) return Kit.Config.BarForeground;
  return static_cast<uint8_t>(Kit.Config.BarPagedColour + kBlinkBit);
}

void DrawName() {
  WriteBarText(1, 1, PadRight(Kit.Door.UserName, kNameWidth), NameForeground(),
               Kit.Config.BarBackground);
}

void DrawLocation() { WriteItem(1, 2, PadRight(Kit.Door.Location, kNameWidth)); }

void DrawSecurityLevel() {
  WriteItem(30, 1,
            "SecLvl:[" + PadRight(LongToText(Kit.Door.SecurityLevel), kShortFieldWidth) + "]");
}

void DrawConferenceAccess() {
  WriteItem(30, 2,
            "CnfAxs:[" + PadRight(UpperCaseText(Kit.Door.ConfAccess), kShortFieldWidth) + "]");
}

// Whole minutes, truncated toward zero: 59 seconds show 0, -61 show -1.
void DrawTimeLeft() {
  WriteItem(43, 1,
            "Left: " + PadRight(LongToText(SecondsLeft() / kSecondsPerMinute), kMinutesWidth));
}

// A byte total in fixed notation, rounded to a whole number, no decimal
// point. A total that is not a number (a damaged record) shows as 0.
ShortString ByteTotalText(double bytes) {
  if (!std::isfinite(bytes)) return "0";
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", std::round(bytes) + 0.0);  // + 0.0 turns -0 into 0
  return CutShort(text);
}

ShortString TransferText(double bytes, int32_t files) {
  return PadRight(ByteTotalText(bytes) + "(" + LongToText(files) + ")", kTransferWidth);
}

void DrawTransfers() {
  WriteItem(43, 2, "UL:" + TransferText(Kit.Door.UploadBytes, Kit.Door.UploadFiles));
  WriteItem(62, 2, "DL:" + TransferText(Kit.Door.DownloadBytes, Kit.Door.DownloadFiles));
}

char FlagLetter(char upper, bool on) { return on ? upper : static_cast<char>(upper + ('a' - 'A')); }

ShortString FlagLetters() {
  ShortString letters;
  letters += FlagLetter('A', Kit.Emulation == "ANS");
  letters += FlagLetter('S', Kit.Door.FlagS);
  letters += FlagLetter('C', Kit.Door.FlagC);
  letters += FlagLetter('Q', Kit.Door.CaptureOn);
  letters += FlagLetter('F', Kit.Door.FlagF);
  return letters;
}

void DrawFlags() { WriteItem(61, 1, "Flags:[" + FlagLetters() + "-]"); }

void DrawFreeMemory() {
  WriteItem(76, 1, PadLeft(FreeMemoryText(FreeMemoryBytes()), kFreeMemoryWidth));
}

void FillBar(uint8_t foreground, uint8_t background) {
  const ShortString spaces(kScreenColumns, ' ');
  for (uint8_t row = 1; row <= kBarRows; ++row) {
    WriteBarText(1, row, spaces, foreground, background);
  }
}

void DrawEverything() {
  DrawName();
  DrawLocation();
  DrawSecurityLevel();
  DrawConferenceAccess();
  DrawTimeLeft();
  DrawTransfers();
  DrawFlags();
  DrawFreeMemory();
}

// The once-a-second refresh: no caller name, no time item.
void DrawTimeAndMemory() {
  if (!Kit.Door.UserName.empty()) DrawTimeLeft();
  DrawFreeMemory();
}

}  // namespace

void DrawStatusBar(uint8_t request) {
  switch (request) {
    case kBarEverything:
      DrawEverything();
      break;
    case kBarNameAndLocation:
      DrawName();
      DrawLocation();
      break;
    case kBarTimeAndMemory:
      DrawTimeAndMemory();
      break;
    case kBarFillColours:
      FillBar(Kit.Config.BarForeground, Kit.Config.BarBackground);
      break;
    case kBarFlags:
      DrawFlags();
      break;
    case kBarBlank:
      FillBar(0, 0);
      break;
    default:
      break;  // no such request: nothing is drawn
  }
}

// Cell k (from 1) of the text lies at ((row - 1) * 80 + column + k - 2) * 2
// of segment B800h. A cell outside the segment is not written.
void WriteBarText(uint8_t column, uint8_t row, const ShortString& text, uint8_t foreground,
                  uint8_t background) {
  uint8_t* memory = SegmentMemory(kColourTextSegment);
  const uint8_t attribute = static_cast<uint8_t>(background * 16 + foreground);
  const long first_cell = (static_cast<long>(row) - 1) * kScreenColumns + column - 1;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const long offset = (first_cell + static_cast<long>(k)) * 2;
    if (offset < 0 || offset + 1 >= static_cast<long>(kVideoSegmentBytes)) continue;
    memory[offset] = static_cast<uint8_t>(text[k]);
    memory[offset + 1] = attribute;
  }
  if (!text.empty()) ++Video.change_count;
}

}  // namespace upleech
