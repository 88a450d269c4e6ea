#pragma once
// Shared pieces of the codec benchmarks: a 100 MB work file made once per
// run (PX_BENCH_MB overrides the size), coreutils `base64 -d` as the
// yardstick, run on the same file with its output going to /dev/null, and
// the pairing of a contender with its yardstick round by round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace px::engine {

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

// Mail-like text of about `bytes` bytes: words drawn from `words` (with
// `seed`), a blank between two, a line break (CR LF) after 60 to 89
// columns.
inline std::string mail_like_text(long long bytes, const std::vector<std::string>& words, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(static_cast<size_t>(bytes) + 100);
  size_t col = 0;
  while (static_cast<long long>(s.size()) < bytes) {
    const std::string& w = words[rng() % words.size()];
    s += w;
    col += w.size() + 1;
    if (col > 60 + rng() % 30) {
      s += "\r\n";
      col = 0;
    } else {
      s += ' ';
    }
  }
  return s;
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

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The rounds of a paired benchmark: PX_BENCH_ROUNDS, 7 unless given.
inline int bench_rounds() {
  const char* env = std::getenv("PX_BENCH_ROUNDS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 7;
}

// Runs `ours` and then `theirs` (each returns the seconds it took, below 0
// when it failed) in every iteration, so that a busy machine weighs on both
// alike. The iteration time is ours; the counters give the medians of both
// sides over the rounds (ours_ms, theirs_ms) and the median of the
// round-by-round ratios (ratio: ours / theirs, so above 1 is slower).
// `bytes`: what one run of either side handles.
inline void paired_benchmark(benchmark::State& state, const std::function<double()>& ours,
                             const std::function<double()>& theirs, long long bytes) {
  std::vector<double> mine, peer, ratio;
  for (auto _ : state) {
    const double a = ours();
    const double b = theirs();
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "our side failed" : "the other side failed");
      return;
    }
    mine.push_back(a);
    peer.push_back(b);
    ratio.push_back(a / std::max(b, 1e-9));
    state.SetIterationTime(a);
  }
  state.counters["ours_ms"] = median(mine) * 1e3;
  state.counters["theirs_ms"] = median(peer) * 1e3;
  state.counters["ratio"] = median(ratio);
  state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace codecbench

}  // namespace px::engine
