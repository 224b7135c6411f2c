// The weekly ranking over a large users.cnf: both ranking passes against
// reading the same file twice with plain read() in large chunks, and the
// memory the ranking takes.
//
// The file (1,000,000 users, 500 MB; UPLEECH_BENCH_USERS sets another
// count) is written once into a temporary directory and read once before
// timing, so every pass reads from the page cache: the comparison is of the
// ranking's own work against the bare cost of moving the bytes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hostfiles/records.h"
#include "os/program_end.h"
#include "report/main_sequence.h"
#include "report/ranking.h"
#include "tools/sample_users.h"

using namespace upleech;

namespace {

constexpr std::size_t kPlainReadBytes = 1 << 20;

struct BenchFile {
  std::string dir;
  std::string path;
  uint64_t users = 0;
};

BenchFile Bench;

uint64_t UsersWanted() {
  const char* text = std::getenv("UPLEECH_BENCH_USERS");
  return text ? std::strtoull(text, nullptr, 10) : 1000000;
}

void WriteUsersFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "upleech-bench-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Bench.dir = mkdtemp(name.data());
  Bench.path = Bench.dir + "/users.cnf";
  Bench.users = UsersWanted();
  std::ofstream out(Bench.path, std::ios::binary);
  std::vector<uint8_t> piece;
  SampleUserSource source = StartSampleUsers(1);
  for (uint64_t i = 0; i < Bench.users; ++i) {
    std::size_t at = piece.size();
    piece.resize(at + kUserRecordSize, 0);
    EncodeSampleUser(NextSampleUser(source), piece.data() + at);
    if (piece.size() >= (1u << 20)) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
}

// Reads the whole file with read() in 1 MB chunks; returns a byte sum so
// the reads cannot be left out.
uint64_t PlainReadOnce() {
  static std::vector<char> buffer(kPlainReadBytes);
  int fd = open(Bench.path.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t sum = 0;
  ssize_t got = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) sum += static_cast<uint8_t>(buffer[0]);
  close(fd);
  return sum;
}

void RankBoth(const NodeConfig& config) {
  int code = RunProgram([&] {
    RankUploaders(config);
    RankDownloaders(config);
  });
  if (code != 0) std::abort();
}

NodeConfig BenchConfig() {
  NodeConfig config;
  config.SysopName = "Dana Ridley";
  Report.UsersDir = Bench.dir + "/";
  Report.SkipSysop = true;  // the slower path: every record's name is compared
  return config;
}

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// Starts the peak-memory count afresh at the current use.
void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void BM_RankBothPasses(benchmark::State& state) {
  NodeConfig config = BenchConfig();
  RankBoth(config);  // buffers and tables in place before the memory is measured
  long rss_before_kb = StatusKilobytes("VmRSS:");
  ResetPeakMemory();
  for (auto _ : state) RankBoth(config);
  long peak_kb = StatusKilobytes("VmHWM:");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * Bench.users * kUserRecordSize));
  state.counters["users"] = static_cast<double>(Bench.users);
  state.counters["peak_growth_kB"] = static_cast<double>(peak_kb - rss_before_kb);
  benchmark::DoNotOptimize(Report.Uploaders.Slots[0].Bytes);
}

void BM_PlainReadTwice(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainReadOnce());
    benchmark::DoNotOptimize(PlainReadOnce());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * Bench.users * kUserRecordSize));
}

// Both in one loop, alternating, so that both see the same machine state;
// ratio is the ranking's time over the plain reads' time (goal: 1.25 or less).
void BM_RankingOverPlainRead(benchmark::State& state) {
  NodeConfig config = BenchConfig();
  using Clock = std::chrono::steady_clock;
  Clock::duration rank_time{}, read_time{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(PlainReadOnce());
    benchmark::DoNotOptimize(PlainReadOnce());
    Clock::time_point middle = Clock::now();
    RankBoth(config);
    rank_time += Clock::now() - middle;
    read_time += middle - start;
  }
  state.counters["ratio"] = std::chrono::duration<double>(rank_time).count() /
                            std::chrono::duration<double>(read_time).count();
}

BENCHMARK(BM_RankBothPasses)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PlainReadTwice)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RankingOverPlainRead)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  WriteUsersFile();
  PlainReadOnce();  // into the page cache
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Bench.dir, ignored);
  return 0;
}
