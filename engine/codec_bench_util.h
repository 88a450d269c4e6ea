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

namespace codecbench {

inline long bench_mb() {
  const char* env = std::getenv("PX_BENCH_MB");
  return env ? std::atol(env) : 100;
}

inline std::string temp_name(const char* tag) {
  return "/tmp/px_codec_bench_" + std::to_string(getpid()) + "_" + tag;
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
