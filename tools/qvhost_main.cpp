// qvhost: the host-file tool (see tools/qvhost.h).
#include <iostream>
#include <string>
#include <vector>

#include "os/standard_descriptors.h"
#include "tools/qvhost.h"

using namespace upleech;

int main(int argc, char** argv) {
  MakeStandardDescriptorsSafe();
  // The range starts at argv[0], so args[0] is the program name RunQvhost expects and arguments
  // begin at args[1].
  std::vector<std::string> args(argv, argv + argc);
  return RunQvhost(args, UPLEECH_VERSION, std::cout, std::cerr);
}
