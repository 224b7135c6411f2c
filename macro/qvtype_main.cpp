// qvtype: the display door. "qvtype <node> <display name>" shows the named
// display file to the caller and waits for a key.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "macro/display_door.h"
#include "os/program_end.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qvtype %s\n", UPLEECH_VERSION);
    return 0;
  }
  std::vector<std::string> args(argv, argv + argc);
  return RunProgram([&] { RunDisplayDoor(args); });
}
