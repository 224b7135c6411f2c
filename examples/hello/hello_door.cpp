// hello_door: greets the caller by name in colour, asks a question with the
// line editor, waits at the pause prompt and hands the line back.
//
// The BBS starts it as any door: "hello_door NODE", with SYSTEM naming the
// BBS directory (and QV_COMn the caller's line when the node is remote).
#include <string>
#include <vector>

#include "door/kit_state.h"
#include "door/output.h"
#include "door/prompts.h"
#include "door/text_helpers.h"
#include "macro/door_program.h"

namespace {

// "JOHN" of "JOHN DOE".
ShortString FirstName(const ShortString& user_name) { return user_name.substr(0, user_name.find(' ')); }

void Greet(const std::vector<std::string>&) {
  // @CLS@ clears the caller's screen and the local window (below the
  // sysop's status bar); @X<background><foreground> picks the colours.
  DisplayLn("@CLS@@X0BHello, @X0E" + FirstName(Kit.Door.UserName) + "@X0B!");
  DisplayLn("");
  Display("@X0AWhat is your favourite colour? @X0F");
  ShortString answer = ReadLine(30);
  DisplayLn("");
  if (answer.empty())
    DisplayLn("@X07No answer is an answer too.");
  else
    DisplayLn("@X0D" + UpperCaseText(answer) + "@X07 it is, then.");
  PausePrompt();
}

}  // namespace

int main(int argc, char** argv) { return RunDoorProgram(argc, argv, Greet); }
