// upleech: the weekly top uploaders and downloaders door.
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "os/program_end.h"
#include "report/report_program.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("upleech %s\n", UPLEECH_VERSION);
    return 0;
  }
  std::vector<std::string> args(argv, argv + argc);
  return RunProgram([&] { RunReportDoor(args); });
}
