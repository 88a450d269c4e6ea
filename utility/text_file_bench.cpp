// Line reading speed: myfgetsbin against std::getline over the same 100 MB
// file of 80-character lines (CR LF line ends, as mail is stored).
//   build: cmake -DPX_BENCH=ON ...; run: bin/utility_text_file_bench
//   PX_BENCH_MB overrides the file size in MB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/testsupport.h"
#include "utility/text_file.h"

using namespace px;

namespace {

// The file is built on the first call and shared by the three benchmarks, each of which calls this
// before its timed loop, so writing it is not measured. `dir` must stay declared ahead of `path`,
// whose initializer uses it.
const std::string& bench_file() {
  static const px::test::TempDir dir("textfile-bench");
  static const std::string path = [] {
    std::string p = dir.sub("lines.txt");
    long mb = 100;
    // Text that is not a number makes atol give 0, which leaves the file empty.
    if (const char* env = std::getenv("PX_BENCH_MB")) mb = std::atol(env);
    std::string line;
    // Codes run from 33 to 122, so no line holds a NUL, Ctrl-Z, CR or LF of its own that a reader
    // would drop or break at.
    for (int i = 0; i < 80; ++i) line.push_back(static_cast<char>('!' + (i * 7) % 90));
    line += "\r\n";
    std::ofstream out(p, std::ios::binary);
    // A line is 82 bytes with its CR LF; 100 MB gives 104857600 / 82 = 1278751 whole lines, the
    // remainder being left off.
    long lines = mb * 1024 * 1024 / static_cast<long>(line.size());
    for (long i = 0; i < lines; ++i) out << line;
    return p;
  }();
  return path;
}

void BM_myfgetsbin(benchmark::State& state) {
  const std::string& p = bench_file();
  for (auto _ : state) {
    FILE* f = textfile_open(p.c_str(), "rb");
    // Size 990 needs 991 bytes; an 80-character line fits in one call, so calls equal lines.
    char buf[1001];
    long lines = 0, bytes = 0;
    int blanks = 0;
    while (myfgetsbin(buf, 990, f, &blanks, nullptr, 0)) {
      ++lines;
      // Sums first characters, not lengths; with DoNotOptimize this keeps the result in use.
      bytes += buf[0];
    }
    textfile_close(f);
    benchmark::DoNotOptimize(bytes);
    state.counters["lines"] = static_cast<double>(lines);
  }
  // Opened at its end, the file's tellg is its size, the bytes read per iteration.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::ifstream(p, std::ios::ate | std::ios::binary).tellg()));
}

// The same over a plain fopen stream (stdio's own 4 KB buffer).
void BM_myfgetsbin_fopen(benchmark::State& state) {
  const std::string& p = bench_file();
  for (auto _ : state) {
    FILE* f = std::fopen(p.c_str(), "rb");
    char buf[1001];
    long lines = 0, bytes = 0;
    while (myfgetsbin(buf, 990, f, nullptr, nullptr, 0)) {
      ++lines;
      bytes += buf[0];
    }
    std::fclose(f);
    benchmark::DoNotOptimize(bytes);
    state.counters["lines"] = static_cast<double>(lines);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::ifstream(p, std::ios::ate | std::ios::binary).tellg()));
}

void BM_std_getline(benchmark::State& state) {
  const std::string& p = bench_file();
  for (auto _ : state) {
    std::ifstream in(p, std::ios::binary);
    std::string line;
    long lines = 0, bytes = 0;
    // Splits at LF alone, so the CR stays and each line has 81 characters.
    while (std::getline(in, line)) {
      ++lines;
      bytes += line[0];
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["lines"] = static_cast<double>(lines);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::ifstream(p, std::ios::ate | std::ios::binary).tellg()));
}

BENCHMARK(BM_myfgetsbin)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_myfgetsbin_fopen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_std_getline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
