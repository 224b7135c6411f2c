// hello_door: greets the caller by name in colour, asks a question with the
// line editor, waits at the pause prompt and hands the line back.
//
// The BBS starts it as any door: "hello_door NODE", with SYSTEM naming the
// BBS directory (and QV_COMn the caller's line when the node is remote).
//
// The kit's names live in namespace upleech, so the door's own Display and
// Console below do not clash with the kit's.
#include <string>
#include <vector>

#include <upleech/door/door_calls.h>
#include <upleech/door/kit_settings.h>
#include <upleech/door/output.h>
#include <upleech/door/prompts.h>
#include <upleech/door/text_helpers.h>
#include <upleech/macro/door_program.h>

namespace kit = upleech;

// The door's own console: what it asked and what the caller answered.
struct Console {
  kit::ShortString question;
  kit::ShortString answer;
};

// The door's own Display: one line in the door's colours.
void Display(const kit::ShortString& text) { kit::DisplayLn("@X0B" + text); }

namespace {

// "JOHN" of "JOHN DOE".
kit::ShortString FirstName(const kit::ShortString& user_name) {
  return user_name.substr(0, user_name.find(' '));
}

void Greet(const std::vector<std::string>&) {
  // @CLS@ clears the caller's screen and the local window (below the
  // sysop's status bar); @X<background><foreground> picks the colours.
  kit::DisplayLn("@CLS@@X0BHello, @X0E" + FirstName(kit::CallerRecord().UserName) + "@X0B!");
  kit::DisplayLn("");
  Console console{"What is your favourite colour?", ""};
  kit::Display("@X0A" + console.question + " @X0F");
  console.answer = kit::ReadLine(30);
  kit::DisplayLn("");
  if (console.answer.empty())
    Display("@X07No answer is an answer too.");
  else
    Display("@X0D" + kit::UpperCaseText(console.answer) + "@X07 it is, then.");
  kit::PausePrompt();
}

}  // namespace

int main(int argc, char** argv) {
  kit::SetUsageProgramName("HELLO_DOOR");  // "Usage  : HELLO_DOOR <Node Number>"
  return kit::RunDoorProgram(argc, argv, Greet);
}
