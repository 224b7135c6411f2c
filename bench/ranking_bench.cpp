// The weekly ranking over a large users.cnf: both ranking passes against
// reading the same file twice with plain read() in large chunks, and the
// memory the ranking takes.
//
// The file (1,000,000 users, 500 MB; UPLEECH_BENCH_USERS sets another
// count) is written once into a temporary directory and read once before
// timing, so every pass reads from the page cache: the comparison is of the
// ranking's own work against the bare cost of moving the bytes. Every run
// is in a child forked for it, so none finds buffers or mappings an earlier
// run left (the door ranks once a process), and the time is the child's
// CPU time (user + system).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// Reads the whole file with read() in 1 MB chunks into a page-aligned
// buffer, as cat does (the kernel copies into a destination a few bytes
// past a page boundary several times slower); returns a byte sum so the
// reads cannot be left out.
uint64_t PlainReadOnce() {
  static char* buffer = static_cast<char*>(std::aligned_alloc(4096, kPlainReadBytes));
  int fd = open(Bench.path.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t sum = 0;
  ssize_t got = 0;
  while ((got = read(fd, buffer, kPlainReadBytes)) > 0) sum += static_cast<uint8_t>(buffer[0]);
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

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What one run in a child measured.
struct ChildFigures {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_growth_kb = 0;  // VmHWM over VmRSS before: mapped file pages count in it
  long anon_growth_kb = 0;  // RssAnon after over before: the door's own memory
};

void RankBothInChild() {
  NodeConfig config = BenchConfig();
  RankBoth(config);
}

void PlainReadTwiceInChild() {
  benchmark::DoNotOptimize(PlainReadOnce());
  benchmark::DoNotOptimize(PlainReadOnce());
}

// The child's side: what it was started for, measured, written to the
// descriptor its parent named.
int RunAsChild(const char* work_name, int figures_fd) {
  ChildFigures figures;
  long rss_before_kb = StatusKilobytes("VmRSS:");
  long anon_before_kb = StatusKilobytes("RssAnon:");
  ResetPeakMemory();
  double cpu_before = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  if (std::strcmp(work_name, "rank") == 0) {
    RankBothInChild();
  } else {
    PlainReadTwiceInChild();
  }
  figures.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpu_s = CpuSeconds() - cpu_before;
  figures.peak_growth_kb = StatusKilobytes("VmHWM:") - rss_before_kb;
  figures.anon_growth_kb = StatusKilobytes("RssAnon:") - anon_before_kb;
  ssize_t put = write(figures_fd, &figures, sizeof figures);
  return put == static_cast<ssize_t>(sizeof figures) ? 0 : 1;
}

// Runs work ("rank" or "read") in a new process of this program, started
// afresh (not forked: a fork would inherit the allocator's state, which
// decides whether a large buffer comes from the heap or a new mapping).
// Every run thus meets the door's conditions: one process, one run, no
// buffer or mapping left from a run before.
ChildFigures RunInFreshChild(const char* work_name) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  std::string fd_text = std::to_string(pipe_fds[1]);
  std::string users_text = std::to_string(Bench.users);
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(pipe_fds[0]);
    execl("/proc/self/exe", "ranking_bench", "--child", work_name, fd_text.c_str(),
          Bench.dir.c_str(), users_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  ChildFigures figures;
  ssize_t got = read(pipe_fds[0], &figures, sizeof figures);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  return figures;
}

// Both ranking passes, each iteration in a fresh child; the time is the
// child's CPU time for them.
void BM_RankBothPasses(benchmark::State& state) {
  ChildFigures last;
  for (auto _ : state) {
    last = RunInFreshChild("rank");
    state.SetIterationTime(last.cpu_s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * Bench.users * kUserRecordSize));
  state.counters["users"] = static_cast<double>(Bench.users);
  state.counters["peak_growth_kB"] = static_cast<double>(last.peak_growth_kb);
  state.counters["anon_growth_kB"] = static_cast<double>(last.anon_growth_kb);
}

void BM_PlainReadTwice(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(RunInFreshChild("read").cpu_s);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * Bench.users * kUserRecordSize));
}

// Both alternately, each in a fresh child, so that both see the same
// machine state; ratio is the ranking's CPU time over the plain reads'.
void BM_RankingOverPlainRead(benchmark::State& state) {
  double rank_s = 0;
  double read_s = 0;
  for (auto _ : state) {
    double read_once_s = RunInFreshChild("read").cpu_s;
    double rank_once_s = RunInFreshChild("rank").cpu_s;
    read_s += read_once_s;
    rank_s += rank_once_s;
    state.SetIterationTime(read_once_s + rank_once_s);
  }
  state.counters["ratio"] = rank_s / read_s;
}

BENCHMARK(BM_RankBothPasses)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_PlainReadTwice)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_RankingOverPlainRead)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
  // ranking_bench --child WORK FD DIR USERS: one measured run for a parent.
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
    Bench.dir = argv[4];
    Bench.path = Bench.dir + "/users.cnf";
    Bench.users = std::strtoull(argv[5], nullptr, 10);
    return RunAsChild(argv[2], std::atoi(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  WriteUsersFile();
  PlainReadOnce();  // into the page cache
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Bench.dir, ignored);
  return 0;
}
