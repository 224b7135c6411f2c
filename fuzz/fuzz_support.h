#pragma once
// What the fuzz targets share: a check that aborts, so that libFuzzer
// reports a broken rule as a crash together with the input that broke it,
// and a way to run door code whose end (EndProgram) must not end the
// fuzzer.
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "os/program_end.h"

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, \
                   __LINE__);                                                          \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// Runs body as the door's program: an end of the program inside it
// (EndProgram throws ProgramExit) comes back as its exit code, after the
// exit routines have run. -1 when body returned.
inline int RunAsProgram(const std::function<void()>& body) {
  return RunProgram([&] {
    body();
    throw ProgramExit{-1};
  });
}
