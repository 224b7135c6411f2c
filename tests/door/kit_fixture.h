#pragma once
// Shared pieces of the door kit's tests: a BBS in a temporary directory
// mapped as drive C, host records built byte by byte, a caller's port whose
// operations are the test's own (every byte queued for the caller is kept,
// exactly as the wire would carry it), and reading the video cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/capture.h"
#include "door/kit_state.h"
#include "door/signals.h"
#include "door/shutdown.h"
#include "door/startup.h"
#include "host/idle.h"
#include "hostfiles/records.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"
#include "screen/screen_startup.h"
#include "serial/port.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace kit_test {

namespace fs = std::filesystem;

inline constexpr uint32_t kStartTick = 300000;

// ---- bytes of host records ----

inline void PutText(std::vector<uint8_t>& bytes, int offset, const std::string& text) {
  bytes[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(bytes.data() + offset + 1, text.data(), text.size());
}

inline void PutLong(std::vector<uint8_t>& bytes, int offset, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

inline int32_t GetLong(const std::vector<uint8_t>& bytes, int offset) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// NodeConfig offsets used here.
inline constexpr int kDoorFileDirAt = 174;
inline constexpr int kCaptureDirAt = 723;
inline constexpr int kComIrqAt = 845;
inline constexpr int kComVectorAt = 846;
inline constexpr int kComBaseAt = 850;
inline constexpr int kComPortAt = 857;
inline constexpr int kBarForegroundAt = 1546;
inline constexpr int kBarBackgroundAt = 1547;
inline constexpr int kLocalNoColourAt = 1553;
inline constexpr int kSysopMacroAt = 2313;
inline constexpr int kSysopMacroBytes = 66;

// DoorRecord offsets used here.
inline constexpr int kUserNameAt = 0;
inline constexpr int kTimeLeftAt = 368;
inline constexpr int kCarrierLostAt = 740;
inline constexpr int kFlagSAt = 754;
inline constexpr int kFlagCAt = 755;
inline constexpr int kStatusBarOnAt = 756;
inline constexpr int kCaptureOnAt = 757;
inline constexpr int kFlagFAt = 758;
inline constexpr int kGraphicsAt = 761;
inline constexpr int kLocalModeAt = 765;
inline constexpr int kConnectBaudAt = 1114;

inline std::vector<uint8_t> ConfigBytes(const std::string& door_dir, const std::string& capture_dir) {
  std::vector<uint8_t> bytes(kNodeConfigSize, 0);
  PutText(bytes, kDoorFileDirAt, door_dir);
  PutText(bytes, kCaptureDirAt, capture_dir);
  bytes[kBarForegroundAt] = 14;
  bytes[kBarBackgroundAt] = 1;
  return bytes;
}

// A door record whose unused bytes all hold a pattern, so that a write-back
// that disturbs any of them shows.
inline std::vector<uint8_t> PatternedDoorBytes() {
  std::vector<uint8_t> bytes(kDoorRecordSize);
  for (int i = 0; i < kDoorRecordSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  PutText(bytes, kUserNameAt, "JOHN DOE");
  PutLong(bytes, kTimeLeftAt, 3600);
  bytes[kStatusBarOnAt] = 0;
  bytes[kCaptureOnAt] = 0;
  bytes[kLocalModeAt] = 1;
  PutText(bytes, kGraphicsAt, "ANS");
  return bytes;
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadText(const fs::path& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// ---- the local screen ----

inline char CellChar(int column, int row) {
  return static_cast<char>(ScreenCell(column, row)[0]);
}

inline uint8_t CellAttribute(int column, int row) { return ScreenCell(column, row)[1]; }

inline std::string RowText(int row, int column = 1, int width = 80) {
  std::string text;
  for (int k = 0; k < width; ++k) text += CellChar(column + k, row);
  return text;
}

// Row text without trailing blanks.
inline std::string RowTrimmed(int row) {
  std::string text = RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

inline int CursorScreenColumn() { return Video.cursor_column + 1; }
inline int CursorScreenRow() { return Video.cursor_row + 1; }

// ---- a caller's port of the test's own ----

struct FakeLineState {
  std::deque<uint8_t> incoming;  // what the caller has typed
  std::string wire;              // every byte queued for the caller
  bool carrier = true;
  uint16_t out_free = 1000;
  int drains = 0;
  std::vector<std::string> calls;  // port operations in order (start-up tests)
  int opens = 0;
  int failing_open = 0;            // this open (1, 2, ...) fails; 0: none
  uint16_t failing_status = 0;     // with this status
};

inline FakeLineState FakeLine;
inline PortRecord FakePortRecord;

inline void FreshFakePortRecord() {
  FakePortRecord = PortRecord{};
  FakePortRecord.Options = 0x0077;
  FakePortRecord.ModemStatus = 0xB0;
  FakePortRecord.ErrorHandler = IgnorePortError;
  FakePortRecord.AbortCheck = NeverAbort;
}

inline bool FakeInputWaiting(PortRecord*) { return !FakeLine.incoming.empty(); }

inline bool FakeGetChar(PortRecord*, uint8_t& byte) {
  if (FakeLine.incoming.empty()) return false;
  byte = FakeLine.incoming.front();
  FakeLine.incoming.pop_front();
  return true;
}

inline void FakePutChar(PortRecord*, uint8_t byte) { FakeLine.wire += static_cast<char>(byte); }

inline void FakeBufferCounts(PortRecord*, uint16_t& in_free, uint16_t& out_free,
                             uint16_t& in_used, uint16_t& out_used) {
  in_free = 1000;
  out_free = FakeLine.out_free;
  in_used = 0;
  out_used = 0;
}

inline uint8_t FakeModemStatus(PortRecord*) { return FakeLine.carrier ? 0xB0 : 0x30; }

inline void FakeOpenPort(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) {
  FakeLine.calls.push_back("OpenPort(" + std::to_string(com_index) + "," + std::to_string(in_size) +
                           "," + std::to_string(out_size) + ")");
  ++FakeLine.opens;
  if (FakeLine.opens == FakeLine.failing_open) {
    PortStatus = FakeLine.failing_status;
    port = nullptr;
    return;
  }
  PortStatus = 0;
  FreshFakePortRecord();
  port = &FakePortRecord;
}

inline void FakeClosePort(PortRecord*& port) {
  FakeLine.calls.push_back("ClosePort");
  port = nullptr;
}

inline void FakeSetLineParams(PortRecord*, int32_t baud, uint8_t parity, uint8_t data_bits,
                              uint8_t stop_bits) {
  FakeLine.calls.push_back("SetLineParams(" + std::to_string(baud) + "," + std::to_string(parity) +
                           "," + std::to_string(data_bits) + "," + std::to_string(stop_bits) + ")");
}

inline void FakeSetModemLines(PortRecord* port, bool dtr, bool rts) {
  FakeLine.calls.push_back(std::string("SetModemLines(") + (dtr ? "1" : "0") + "," +
                           (rts ? "1" : "0") + ")");
  port->ModemControl = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0) | 0x08);
}

inline void FakeSetComResources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
  FakeLine.calls.push_back("SetComResources(" + std::to_string(com_index) + "," +
                           std::to_string(base) + "," + std::to_string(irq) + "," +
                           std::to_string(vector) + ")");
}

// Fills PortOps with the fakes (the kit's port is then opened by the
// start-up, or set by the test with UseFakeCallerPort).
inline void UseFakePort() {
  ResetSerialLayer();
  FakeLine = FakeLineState{};
  FreshFakePortRecord();
  PortOps.InputWaiting = FakeInputWaiting;
  PortOps.GetChar = FakeGetChar;
  PortOps.PutChar = FakePutChar;
  PortOps.BufferCounts = FakeBufferCounts;
  PortOps.GetModemStatus = FakeModemStatus;
  PortOps.OpenPort = FakeOpenPort;
  PortOps.ClosePort = FakeClosePort;
  PortOps.SetLineParams = FakeSetLineParams;
  PortOps.SetModemLines = FakeSetModemLines;
  PortOps.SetComResources = FakeSetComResources;
}

inline void UseFakeCallerPort() {
  UseFakePort();
  Kit.Door.LocalMode = false;
  Kit.CallerPort = &FakePortRecord;
}

// Keys on the sysop's keyboard; a 0 byte takes the next byte as its scan
// code, as the keyboard delivers an extended key.
inline void SysopTypes(const std::string& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '\0' && i + 1 < keys.size()) {
      PushKey(0, static_cast<uint8_t>(keys[++i]));
    } else {
      PushKey(static_cast<uint8_t>(keys[i]));
    }
  }
}

inline void CallerTypes(const std::string& keys) {
  for (char key : keys) FakeLine.incoming.push_back(static_cast<uint8_t>(key));
}

// Test cases print as their names.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// ---- environment ----

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// ---- a BBS in a temporary directory ----

// At a short path: the capture directory's host path goes into a record
// field of 255 characters, which a long TMPDIR would overrun.
inline fs::path MakeTempDir() {
  std::string pattern = (ShortTempRoot() / "ul-door-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  EXPECT_NE(made, nullptr);
  return fs::path(made ? made : "");
}

// Every module fresh, the test clock at kStartTick, drive C in a temporary
// directory, SYSTEM at C:\BBS, node 1 with a door directory C:\BBS\NODE1
// and a capture directory C:\BBS\CAP.
class KitTest : public ::testing::Test {
 protected:
  // Runs body as a program and gives its exit code (-1 when it returned).
  static int RunBody(const std::function<void()>& body) {
    return RunProgram([&] {
      body();
      throw ProgramExit{-1};
    });
  }

  void SetUp() override {
    FreshProgram();
    ScreenStartup();
    UseTestClock(kStartTick);
    root_ = MakeTempDir();
    drive_.emplace("QV_DRIVE_C", root_.string());
    system_.emplace("SYSTEM", std::string("C:\\BBS"));
    config_ = ConfigBytes("C:\\BBS\\NODE1", "C:\\BBS\\CAP");
    door_ = PatternedDoorBytes();
    fs::create_directories(root_ / "BBS" / "CAP");
  }

  void TearDown() override {
    ResetKit();
    ResetSignals();
    system_.reset();
    drive_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path ConfigPath(const std::string& node = "1") const { return root_ / "BBS" / ("CONFIG." + node); }
  fs::path DoorPath(const std::string& node = "1") const {
    return root_ / "BBS" / "NODE1" / ("QVDOOR." + node);
  }
  fs::path CapturePath() const { return root_ / "BBS" / "CAP" / "QVCAP1.CAP"; }

  void WriteHostFiles(const std::string& node = "1") {
    WriteBytes(ConfigPath(node), config_);
    WriteBytes(DoorPath(node), door_);
  }

  void SetSystem(std::optional<std::string> value) {
    system_.reset();
    system_.emplace("SYSTEM", std::move(value));
  }

  // Runs the kit's start-up for the arguments as a program; its exit code,
  // or -1 when it returned.
  static int RunStartup(const std::vector<std::string>& args = {"upleech", "1"}) {
    SetProgramArguments(args);
    return RunBody([] { DoorKitStartup(); });
  }

  // Writes the host files and starts the kit; the start-up must succeed.
  void StartKit(const std::vector<std::string>& args = {"upleech", "1"}) {
    WriteHostFiles();
    ASSERT_EQ(RunStartup(args), -1);
  }

  // The kit as a test of one module needs it, without a start-up: bar off,
  // an hour left, the timers at kStartTick, 25 rows, cursor home, the
  // caller on the fake port.
  static void KitRunning(const std::string& emulation = "ANS") {
    UseFakeCallerPort();
    Kit.NodeNumber = 1;
    Kit.NodeText = "1";
    Kit.RecordsLoaded = false;  // no record file to write back
    Kit.Emulation = emulation;
    Kit.ScreenRows = 25;
    Kit.CursorX = 1;
    Kit.CursorY = 1;
    Kit.Door.TimeLeft = 3600;
    Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = kStartTick;
  }

  // The capture file opened in the test's directory (QVCAP1.CAP).
  void CaptureOn() {
    Kit.Config.CaptureDir = (root_ / "BBS" / "CAP").string();
    Kit.Door.CaptureOn = true;
    OpenCaptureFile();
  }

  std::string Captured() {
    if (Kit.CaptureFile != nullptr) std::fflush(Kit.CaptureFile);
    return ReadText(CapturePath());
  }

  fs::path root_;
  std::optional<ScopedEnv> drive_;
  std::optional<ScopedEnv> system_;
  std::vector<uint8_t> config_;
  std::vector<uint8_t> door_;
};

}  // namespace kit_test
