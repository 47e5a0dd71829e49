// bench_dag_add [size in MiB, default 1024]
//
// Adds one pseudo-random file with the DAG builder's defaults, once into a MemoryBlockStore and
// once into an FsBlockStore, and compares the throughput with `sha256sum` of the same file in the
// same run (the add hashes every byte once, so sha256sum is its natural limit). Each add runs in
// a child process of its own so that its peak resident memory (ru_maxrss) is its own.
//
// Targets: throughput at least 0.7 of sha256sum's; peak memory below 64 MiB on top of the
// blocks the memory store holds, and below 64 MiB in all for the filesystem store.

#include "p2p/ipld/dag_add.hpp"
#include "p2p/ipld/fs_block_store.hpp"
#include "p2p/ipld/memory_block_store.hpp"

#include "../../tests/interop/seeded_bytes.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMinRatio = 0.7;
constexpr double kMemoryBudgetMiB = 64.0;

struct ChildResult {
  double seconds = 0;              // wall-clock
  double cpu_seconds = 0;          // user + system: what the work itself cost, whatever the load
  std::uint64_t stored_bytes = 0;  // what the store holds at the end, for the memory store
  double max_rss_mib = 0;
  bool ok = false;
};

double cpu_seconds_of(const struct rusage& usage) {
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Runs `work` in a child process; `work` returns the bytes it keeps in memory on purpose.
ChildResult run_in_child(const std::function<std::uint64_t()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto start = Clock::now();
    std::uint64_t kept = 0;
    bool ok = true;
    try {
      kept = work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
      ok = false;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ChildResult out{seconds, 0, kept, 0, ok};
    if (::write(fds[1], &out, sizeof out) != sizeof out) ::_exit(3);
    ::_exit(0);  // the memory store's blocks are not freed one by one
  }
  ::close(fds[1]);
  ChildResult result;
  if (::read(fds[0], &result, sizeof result) != sizeof result) result.ok = false;
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.max_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  result.cpu_seconds = cpu_seconds_of(usage);
  result.ok = result.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

/// sha256sum of `file` as a child process: wall-clock and CPU seconds.
ChildResult time_sha256sum(const fs::path& file) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execlp("sha256sum", "sha256sum", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sha256sum failed\n");
    std::exit(2);
  }
  ChildResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu_seconds = cpu_seconds_of(usage);
  r.ok = true;
  return r;
}

void write_input(const fs::path& file, std::uint64_t size) {
  if (!tovrik::testing::write_seeded_file(file, size, 42)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::exit(2);
  }
}

const char* verdict(bool ok) { return ok ? "ok" : "BELOW TARGET"; }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = size_mib * 1024 * 1024;
  std::string pattern = (fs::temp_directory_path() / "bench-dag-add-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path dir = pattern;
  const fs::path file = dir / "input.bin";

  std::printf("input: %llu MiB pseudo-random file in %s\n", static_cast<unsigned long long>(size_mib), dir.c_str());
  write_input(file, size);
  time_sha256sum(file);  // warm the page cache so every reader below sees the same cache state
  const ChildResult sha = time_sha256sum(file);
  const double mib = static_cast<double>(size) / kMiB;
  std::printf("%-22s %7.1f MiB/s wall (%.2f s), %7.1f MiB/s CPU (%.2f s)\n", "sha256sum:", mib / sha.seconds,
              sha.seconds, mib / sha.cpu_seconds, sha.cpu_seconds);

  const ChildResult memory = run_in_child([&] {
    p2p::ipld::MemoryBlockStore store;
    p2p::ipld::add_file(store, file);
    return static_cast<std::uint64_t>(store.total_bytes());
  });
  const ChildResult disk = run_in_child([&] {
    p2p::ipld::FsBlockStore store(dir / "blocks");
    p2p::ipld::add_file(store, file);
    return std::uint64_t{0};
  });
  if (!memory.ok || !disk.ok) {
    fs::remove_all(dir);
    return 2;
  }

  // Wall-clock ratios include waiting for the disk; CPU ratios hold up when other processes
  // share the cores, which wall-clock ones on a busy machine do not.
  const auto report = [&](const char* name, const ChildResult& r, double extra_mib) {
    const double wall_ratio = sha.seconds / r.seconds;
    const double cpu_ratio = sha.cpu_seconds / r.cpu_seconds;
    std::printf("%-22s %7.1f MiB/s wall (%.2f s), %7.1f MiB/s CPU (%.2f s)\n", name, mib / r.seconds, r.seconds,
                mib / r.cpu_seconds, r.cpu_seconds);
    std::printf("%-22s ratio to sha256sum: wall %.2f, CPU %.2f (target >= %.2f: %s)\n", "", wall_ratio, cpu_ratio,
                kMinRatio, verdict(wall_ratio >= kMinRatio && cpu_ratio >= kMinRatio));
    std::printf("%-22s peak RSS %.1f MiB, %.1f MiB beyond the blocks it keeps (target < %.0f: %s)\n", "",
                r.max_rss_mib, extra_mib, kMemoryBudgetMiB, verdict(extra_mib < kMemoryBudgetMiB));
  };
  report("add, memory store:", memory, memory.max_rss_mib - static_cast<double>(memory.stored_bytes) / kMiB);
  report("add, filesystem store:", disk, disk.max_rss_mib);

  fs::remove_all(dir);
  return 0;
}
