// The pause and More prompts, the line editor behind the More prompt and
// the word splitter. Both prompts draw through Display, wait through GetKeyOrRest
// and erase themselves on both screens afterwards.
#include "door/prompts.h"

#include "common/control_chars.h"
#include "door/input.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/text_helpers.h"

namespace upleech {

namespace {

constexpr uint8_t kFirstPrintable = 32;
constexpr std::size_t kMaxWordChars = 100;
constexpr uint8_t kMoreAnswerChars = 2;
constexpr std::size_t kWordSlots = sizeof Kit.Words / sizeof Kit.Words[0];

const ShortString kPauseText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";
const ShortString kMoreText =
    "@X02(@X06Pause@X02)@X01...@X03More@X02(@X06Y@X02/@X06n@X02/@X06ns@X02)@X07? ";

bool EndsPause(char key) { return key == kCarriageReturn || key == ' '; }

// The word starting at line[*at] (not a space), upper-cased when asked,
// cut to 100 characters; *at moves past it.
ShortString TakeWord(const ShortString& line, std::size_t* at, bool upper_case) {
  ShortString word;
  while (*at < line.size() && line[*at] != ' ') {
    if (word.size() < kMaxWordChars) word += line[*at];
    ++*at;
  }
  return upper_case ? UpperCaseText(word) : word;
}

void SkipSpaces(const ShortString& line, std::size_t* at) {
  while (*at < line.size() && line[*at] == ' ') ++*at;
}

}  // namespace

void PausePrompt() {
  Kit.Interrupted = false;
  Display(kPauseText);
  char key = 0;
  do {
    key = GetKeyOrRest();
  } while (!EndsPause(key) && !Kit.Interrupted);
  EraseChars(Kit.VisibleCount);
  Kit.LineCounter = 0;
}

void MorePrompt() {
  Kit.Interrupted = false;
  Kit.NonStop = false;
  Kit.StopDisplay = false;
  Display(kMoreText);
  ShortString answer = ReadLine(kMoreAnswerChars);
  ParseWords(answer, true);
  if (Kit.Command == "NS") Kit.NonStop = true;
  if (Kit.Command == "N") Kit.StopDisplay = true;
  EraseChars(static_cast<uint8_t>(answer.size() + Kit.VisibleCount));
  Kit.LineCounter = 0;
}

ShortString ReadLine(uint8_t max_length) {
  ShortString line;
  char key = 0;
  do {
    key = GetKeyOrRest();
    line = EditLineKey(line, key, max_length);
  } while (key != kCarriageReturn && !Kit.Interrupted);
  return line;
}

ShortString EditLineKey(const ShortString& line, char key, uint8_t max_length) {
  ShortString edited = line;
  if (key == kBackspace) {
    if (!edited.empty()) {
      edited.pop_back();
      WriteAnsi("\b \b");
    }
  } else if (static_cast<uint8_t>(key) >= kFirstPrintable) {
    if (edited.size() < max_length) {
      edited += key;
      WriteAnsi(ShortString(1, key));
    }
  } else if (key == kCtrlX) {
    EraseChars(static_cast<uint8_t>(edited.size()));
    edited.clear();
  }
  return edited;
}

// Words beyond the 20 slots are dropped: the line is still read to its end,
// but only the first 20 words after the command are kept.
void ParseWords(const ShortString& line, bool upper_case) {
  Kit.Command.clear();
  for (ShortString& word : Kit.Words) word.clear();
  Kit.WordCount = 0;
  std::size_t at = 0;
  SkipSpaces(line, &at);
  Kit.Command = TakeWord(line, &at, upper_case);
  for (;;) {
    SkipSpaces(line, &at);
    if (at >= line.size()) break;
    ShortString word = TakeWord(line, &at, upper_case);
    if (Kit.WordCount < kWordSlots) Kit.Words[Kit.WordCount++] = word;
  }
}

void LinkPausePrompt() { KitHooks.pause_prompt = PausePrompt; }

namespace {
// Linked with this file, the pause prompt is in the hook table before main runs.
[[maybe_unused]] const bool kPauseLinked = (LinkPausePrompt(), true);
}  // namespace

}  // namespace upleech
