#pragma once
// Shared set-up of the macro module's tests: a fresh program with the kit
// on a caller's line whose operations are the test's own, every byte sent to
// the caller collected through the capture file (exactly what SendRemote
// was given), the caller's keys from a script, and real files in a
// temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "door/kit_state.h"
#include "hostfiles/records.h"
#include "macro/expand.h"
#include "macro/macro_state.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"
#include "serial/port.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace macro_test {

constexpr uint32_t kStartTick = 300000;
// The exit code a test's program ends with when a prompt waits for a key
// that the script does not hold.
constexpr int kRanDry = 77;
constexpr int kSilentLooksBeforeDry = 200;

struct CallerLine {
  std::deque<uint8_t> keys;         // what the caller types, in order
  std::deque<std::string> answers;  // typed one by one, each once a new prompt shows
  int prompts_answered = 0;
  long silent_looks = 0;  // looks at an empty line with no output between
  long last_sent = -1;
};

inline CallerLine Line;
inline PortRecord FakePort;

inline long SentSoFar() {
  if (Kit.CaptureFile == nullptr) return 0;
  std::fflush(Kit.CaptureFile);
  return std::ftell(Kit.CaptureFile);
}

inline std::string SentBytes() {
  if (Kit.CaptureFile == nullptr) return "";
  std::fflush(Kit.CaptureFile);
  long end = std::ftell(Kit.CaptureFile);
  std::string bytes(static_cast<std::size_t>(end), '\0');
  std::rewind(Kit.CaptureFile);
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), Kit.CaptureFile);
  bytes.resize(got);
  std::fseek(Kit.CaptureFile, 0, SEEK_END);
  return bytes;
}

inline int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Pause and More prompts shown so far.
inline int PromptsShown() {
  std::string sent = SentBytes();
  return Count(sent, "Space to Resume") + Count(sent, "More");
}

// The next answer is typed once a prompt waits for it, not before: keys
// typed ahead would be taken by the display's Ctrl-C test.
inline void ReleaseAnswer() {
  if (Line.answers.empty() || PromptsShown() <= Line.prompts_answered) return;
  for (char key : Line.answers.front()) Line.keys.push_back(static_cast<uint8_t>(key));
  Line.answers.pop_front();
  ++Line.prompts_answered;
}

inline bool FakeInputWaiting(PortRecord*) {
  if (Line.keys.empty()) ReleaseAnswer();
  if (!Line.keys.empty()) return true;
  long sent = SentSoFar();
  Line.silent_looks = sent == Line.last_sent ? Line.silent_looks + 1 : 0;
  Line.last_sent = sent;
  if (Line.silent_looks > kSilentLooksBeforeDry) EndProgram(kRanDry);
  return false;
}

inline bool FakeGetChar(PortRecord*, uint8_t& byte) {
  if (Line.keys.empty()) return false;
  byte = Line.keys.front();
  Line.keys.pop_front();
  return true;
}

inline void FakePutChar(PortRecord*, uint8_t) {}
inline bool FakeOutputRoom(PortRecord*) { return true; }
inline uint8_t FakeModemStatus(PortRecord*) { return 0xB0; }  // DCD, DSR, CTS
inline void FakeBufferCounts(PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                             uint16_t& out_used) {
  in_free = out_free = 1000;
  in_used = out_used = 0;
}

// A temporary directory, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char pattern[] = "/tmp/upleech-macro-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteNodeConfigFile(const std::string& path, const NodeConfig& config) {
  std::string bytes(kNodeConfigSize, '\0');
  EncodeNodeConfig(config, reinterpret_cast<uint8_t*>(bytes.data()));
  WriteFile(path, bytes);
}

inline void WriteDoorRecordBytes(const std::string& path, const DoorRecord& record) {
  std::string bytes(kDoorRecordSize, '\0');
  EncodeDoorRecordAllFields(record, reinterpret_cast<uint8_t*>(bytes.data()));
  WriteFile(path, bytes);
}

// A BBS for node 3 in dir, for the life of the value: SYSTEM pointing at
// dir (put back as it was afterwards), CONFIG.3 there naming Node3 as the
// door file directory, and the door record QVDOOR.3 in Node3.
struct NodeThreeBbs {
  EnvironmentSetting system;
  NodeThreeBbs(const TempDir& dir, NodeConfig config, const DoorRecord& door)
      : system("SYSTEM", dir.path.c_str()) {
    config.DoorFileDir = dir / "Node3";
    WriteNodeConfigFile(dir / "CONFIG.3", config);
    WriteDoorRecordBytes(dir / "Node3/QVDOOR.3", door);
  }
};

class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    ResetKit();
    ResetSerialLayer();
    UseTestClock(kStartTick);
    Line = CallerLine{};
    FakePort = PortRecord{};
    FakePort.ModemStatus = 0xB0;
    PortOps.InputWaiting = FakeInputWaiting;
    PortOps.GetChar = FakeGetChar;
    PortOps.PutChar = FakePutChar;
    PortOps.OutputRoom = FakeOutputRoom;
    PortOps.BufferCounts = FakeBufferCounts;
    PortOps.GetModemStatus = FakeModemStatus;
    Kit.CallerPort = &FakePort;
    Kit.Door.LocalMode = false;
    Kit.Door.TimeLeft = 3600;
    Kit.Door.PageLength = 23;
    Kit.Emulation = "ANS";
    Kit.ScreenRows = 25;
    Kit.CursorX = 1;
    Kit.CursorY = 1;
    Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = kStartTick;
    Kit.Door.CaptureOn = true;
    Kit.CaptureFile = std::tmpfile();
    Macro.MacrosEnabled = true;
    LinkMacroExpansion();
    Macro.PauseEnabled = true;
    Macro.NodeArgument = '3';
    Macro.Door.Graphics = "ANS";
    Macro.Door.PageLength = 24;
  }

  void TearDown() override { ResetKit(); }

  // Runs body as the program; the exit code (0 when it returns).
  int Run(const std::function<void()>& body) { return RunProgram(body); }

  void CallerTypes(const std::string& keys) {
    for (char key : keys) Line.keys.push_back(static_cast<uint8_t>(key));
  }

  // Answers for the prompts to come, in order.
  void AnswerPrompts(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) Line.answers.push_back(answer);
  }

  // Everything sent to the caller so far.
  std::string Sent() { return SentBytes(); }

  // The characters of a screen row.
  std::string ScreenRow(int row) {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column) {
      text += static_cast<char>(*ScreenCell(column, row));
    }
    return text;
  }

  TempDir dir;
};

}  // namespace macro_test
