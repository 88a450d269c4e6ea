#pragma once
// Shared pieces of the codec benchmarks: a 100 MB work file made once per
// run (PX_BENCH_MB overrides the size) and coreutils `base64 -d` as the
// yardstick, run on the same file with its output going to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testsupport.h"

namespace codecbench {

inline long bench_mb() {
  const char* env = std::getenv("PX_BENCH_MB");
  return env ? std::atol(env) : 100;
}

// A file of the run's own temporary directory (removed when the run ends).
inline std::string temp_name(const char* tag) {
  static const px::test::TempDir dir("codec-bench");
  return dir.sub(tag);
}

inline long long file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Runs `base64 -d -i <path>` (-i lets it skip the CR of CR LF lines) with stdout on /dev/null; seconds of wall time.
inline double run_coreutils_base64_decode(const std::string& path) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 1);
    execlp("base64", "base64", "-d", "-i", path.c_str(), static_cast<char*>(nullptr));  // -i: CR LF lines
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

inline void coreutils_benchmark(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    double s = run_coreutils_base64_decode(path);
    if (s < 0) {
      state.SkipWithError("base64 -d failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}

}  // namespace codecbench
