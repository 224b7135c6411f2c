#pragma once
// Running another program and waiting for it: the execute-program service.
//
// The program gets its arguments one by one, exactly as given: no shell
// reads them, so spaces, quotes and metacharacters reach it literally.
#include <string>
#include <vector>

namespace upleech {

struct ChildResult {
  bool started = false;  // false: the program could not be run at all
  int exit_code = -1;    // its exit status; 128 + signal when a signal ended it
  int error = 0;         // errno of the failed start when not started
};

// Runs program (a path, or a bare name looked for along PATH) with
// arguments as argv[1..], in directory (empty: the current one), and waits
// until it ends. The door's own descriptors stay open in the child, as a DOS
// program's handles are inherited.
ChildResult RunChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory);

}  // namespace upleech
