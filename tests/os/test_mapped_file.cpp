// A file mapped read-only, and the guard that turns a fault on the mapping
// into a false return.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "os/dos_codes.h"
#include "os/files.h"
#include "os/mapped_file.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
  void TearDown() override {
    UnmapFile(&map);
    if (file.fd >= 0) DosClose(file);
  }

  void OpenWith(const std::string& bytes) {
    WriteWholeFile(path, bytes);
    ASSERT_EQ(DosOpen(path, kOpenReadOnly, &file), kDosOk);
  }

  ScratchDir disk;
  std::string path = disk / "data";
  DosFile file;
  MappedFile map;
};

// Three pages and a bit, so that a cut leaves whole pages past the end.
const std::string kPagesAndABit = std::string(3 * 4096, 'a') + "end";

struct ByteSum {
  const MappedFile* map;
  const uint8_t* extra = nullptr;  // one more byte to touch, anywhere
  unsigned sum = 0;
};

void SumBytes(void* context) {
  auto* work = static_cast<ByteSum*>(context);
  for (std::size_t i = 0; i < work->map->size_bytes; ++i) work->sum += work->map->data[i];
  if (work->extra != nullptr) work->sum += *work->extra;
}

TEST_F(MappedFileTest, MapsTheWholeFileAndAnEmptyOneAsNothing) {
  OpenWith(kPagesAndABit);
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  ASSERT_EQ(map.size_bytes, kPagesAndABit.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data), map.size_bytes), kPagesAndABit);
  EXPECT_EQ(CurrentFileSize(file), static_cast<int64_t>(kPagesAndABit.size()));

  UnmapFile(&map);
  DosClose(file);
  OpenWith("");
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  EXPECT_EQ(map.data, nullptr);
  EXPECT_EQ(map.size_bytes, 0u);
}

TEST_F(MappedFileTest, AMappingOfTheSameFileAtTheSameLengthIsKeptAndAnyOtherRemade) {
  OpenWith("first");
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  const uint8_t* first = map.data;
  DosClose(file);

  // The same file opened again: the mapping stays, and shows bytes written since.
  ASSERT_EQ(DosOpen(path, kOpenReadWrite, &file), kDosOk);
  std::size_t put = 0;
  ASSERT_EQ(DosWrite(file, "FIRST", 5, &put), kDosOk);
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  EXPECT_EQ(map.data, first);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data), map.size_bytes), "FIRST");

  // Longer now: mapped again at its new length.
  ASSERT_EQ(DosWrite(file, "+more", 5, &put), kDosOk);
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data), map.size_bytes), "FIRST+more");
  DosClose(file);

  // Another file of the same length renamed over it: that file's bytes.
  WriteWholeFile(path + ".new", std::string("other file"));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  ASSERT_EQ(DosOpen(path, kOpenReadOnly, &file), kDosOk);
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data), map.size_bytes), "other file");
}

TEST_F(MappedFileTest, AFaultOnTheMappingOfACutFileEndsTheScanWithFalse) {
  OpenWith(kPagesAndABit);
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  ByteSum whole{&map};
  ASSERT_TRUE(RunGuardedScan(map, SumBytes, &whole));
  EXPECT_EQ(whole.sum, 3u * 4096 * 'a' + 'e' + 'n' + 'd');

  ASSERT_EQ(truncate(path.c_str(), 4096), 0);
  ByteSum cut{&map};
  EXPECT_FALSE(RunGuardedScan(map, SumBytes, &cut));
  // Once more: the guard is set up afresh for every scan, and the mask
  // restored, so a second fault is caught as the first was.
  EXPECT_FALSE(RunGuardedScan(map, SumBytes, &cut));
}

void CountSignal(int) {}

TEST_F(MappedFileTest, TheSigbusActionBeforeTheScanIsBackAfterIt) {
  OpenWith(kPagesAndABit);
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  struct sigaction mine {}, saved {}, after {};
  mine.sa_handler = CountSignal;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &mine, &saved), 0);
  ByteSum whole{&map};
  EXPECT_TRUE(RunGuardedScan(map, SumBytes, &whole));
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, CountSignal);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_FALSE(RunGuardedScan(map, SumBytes, &whole));
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, CountSignal);
  sigaction(SIGBUS, &saved, nullptr);
}

TEST_F(MappedFileTest, AFaultOutsideTheGuardedMappingIsNotSwallowed) {
  // Another cut file's pages, touched from inside a guarded scan: the
  // program dies of it as it would without the guard.
  GTEST_FLAG_SET(death_test_style, "fast");  // a fork: the child makes no scratch directory of its own to leave behind
  OpenWith("small");
  ASSERT_EQ(MapWholeFile(file, &map), 0);
  std::string other_path = disk / "other";
  WriteWholeFile(other_path, kPagesAndABit);
  DosFile other;
  ASSERT_EQ(DosOpen(other_path, kOpenReadOnly, &other), kDosOk);
  MappedFile other_map;
  ASSERT_EQ(MapWholeFile(other, &other_map), 0);
  ASSERT_EQ(truncate(other_path.c_str(), 0), 0);
  ByteSum work{&map, other_map.data + 2 * 4096};
  EXPECT_DEATH(RunGuardedScan(map, SumBytes, &work), "");
  UnmapFile(&other_map);
  DosClose(other);
}

}  // namespace
