#pragma once
// What the fuzz targets share: a check that aborts, so that libFuzzer
// reports a broken rule as a crash together with the input that broke it,
// a way to run door code whose end (EndProgram) must not end the fuzzer,
// directories of the target's own, a caller's line and a watch on the
// status bar's rows.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "os/program_end.h"

using namespace upleech;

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

// ---- directories of the target's own ----

// The directories FuzzDirectory made, removed with what they hold when the
// fuzzer ends.
struct FuzzDirectories {
  std::vector<std::string> paths;
  ~FuzzDirectories() {
    for (const std::string& path : paths) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};
inline FuzzDirectories MadeFuzzDirectories;

// A new directory /tmp/upleech-fuzz-<kind>-XXXXXX.
inline std::string FuzzDirectory(const std::string& kind) {
  std::string pattern = "/tmp/upleech-fuzz-" + kind + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const char* made = mkdtemp(name.data());
  FUZZ_CHECK(made != nullptr);
  MadeFuzzDirectories.paths.push_back(made);
  return made;
}

// A "@DOOR:" in the input runs nothing: the current directory is
// empty_directory (a target makes it its door directory too) and COMSPEC
// names no program.
inline void DoorsRunNothing(const std::string& empty_directory) {
  FUZZ_CHECK(chdir(empty_directory.c_str()) == 0);
  setenv("COMSPEC", "/nonexistent/upleech-fuzz-no-interpreter", 1);
}

inline std::string CurrentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// ---- a caller's line of the target's own ----
//
// The kit's caller port with operations of the target's own: every byte
// queued for the caller is kept, the carrier never drops, the output ring
// always has room, and the caller answers every wait for a key with a CR,
// so a pause or More prompt inside the text goes on at once. The clock
// moves one tick at every idle wait, so any wait that is not answered runs
// into the door's own time limits instead of hanging the fuzzer.
#include <string>

#include "door/kit_state.h"
#include "host/idle.h"
#include "pc/console.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"
#include "screen/screen_startup.h"
#include "serial/port.h"

struct FuzzCallerLine {
  std::string sent;  // every byte queued for the caller
};

inline FuzzCallerLine FuzzCaller;
inline PortRecord FuzzCallerPort;

inline constexpr uint32_t kFuzzStartTick = 300000;

// After a fresh program: the kit running on the fake caller's line with an
// hour left, 25 rows, the cursor at the top left of the text rows.
inline void KitOnFuzzCaller(bool ansi, bool status_bar_on) {
  ScreenStartup();
  if (status_bar_on) SetWindow(1, 3, kScreenColumns, kScreenRows);
  ResetSerialLayer();
  FuzzCaller = FuzzCallerLine{};
  FuzzCallerPort = PortRecord{};
  FuzzCallerPort.Options = kDefaultPortOptions;
  FuzzCallerPort.ModemStatus = 0xB0;
  FuzzCallerPort.ErrorHandler = IgnorePortError;
  FuzzCallerPort.AbortCheck = NeverAbort;
  PortOps.InputWaiting = [](PortRecord*) { return true; };
  PortOps.GetChar = [](PortRecord*, uint8_t& byte) {
    byte = '\r';
    return true;
  };
  PortOps.PutChar = [](PortRecord*, uint8_t byte) { FuzzCaller.sent += static_cast<char>(byte); };
  PortOps.OutputRoom = [](PortRecord*) { return true; };
  PortOps.BufferCounts = [](PortRecord*, uint16_t& in_free, uint16_t& out_free,
                            uint16_t& in_used, uint16_t& out_used) {
    in_free = out_free = 1000;
    in_used = out_used = 0;
  };
  PortOps.GetModemStatus = [](PortRecord*) -> uint8_t { return 0xB0; };  // DCD, DSR, CTS
  PortOps.ClosePort = [](PortRecord*& port) { port = nullptr; };
  UseTestClock(kFuzzStartTick);
  AddIdlePoller([] { AdvanceTestTicks(1); });
  Kit.CallerPort = &FuzzCallerPort;
  Kit.Door.LocalMode = false;
  Kit.Door.TimeLeft = 3600;
  Kit.Door.PageLength = 23;
  Kit.Door.StatusBarOn = status_bar_on;
  Kit.Emulation = ansi ? "ANS" : "ASC";
  Kit.NodeNumber = 1;
  Kit.NodeText = "1";
  Kit.RecordsLoaded = false;  // no record file to write back
  Kit.ScreenRows = 25;
  Kit.CursorX = 1;
  Kit.CursorY = status_bar_on ? 3 : 1;
  Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = kFuzzStartTick;
  Kit.TimeWarned = false;
}

// What the caller's line carries for text the door displays: each BS goes
// out as BS, space, BS.
inline std::string Widened(const std::string& text) {
  std::string wire;
  for (char ch : text) wire += ch == '\b' ? std::string("\b \b") : std::string(1, ch);
  return wire;
}

// ---- the status bar's rows ----

// Rows 1 and 2 of video memory: a character and an attribute byte a cell.
inline constexpr int kBarRowsBytes = 2 * kScreenColumns * 2;

// Something on the bar's rows (a '#' in every cell), so that a write over
// them shows.
inline void MarkBarRows() {
  for (int column = 1; column <= kScreenColumns; ++column) {
    ScreenCell(column, 1)[0] = ScreenCell(column, 2)[0] = '#';
  }
}

// The bar's rows as they were when taken; Unchanged while nothing has
// written over them since.
struct BarRowsCopy {
  uint8_t bytes[kBarRowsBytes];
  BarRowsCopy() { Take(); }
  void Take() { std::memcpy(bytes, ScreenCell(1, 1), kBarRowsBytes); }
  bool Unchanged() const { return std::memcmp(ScreenCell(1, 1), bytes, kBarRowsBytes) == 0; }
};
