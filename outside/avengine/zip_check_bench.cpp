// The ZIP structure check on large files that hold no archive: it reads the
// first bytes and the last 64 KiB and 22 bytes (where an end record stands)
// only, whatever the size. Each run maps the file afresh, as the engine
// does for every file it looks at, and counts its page faults beside the
// time (the kernel maps up to 16 pages of a file around each fault).
//   build: cmake -DPX_BENCH=ON ...; run: bin/avengine_zip_check_bench
// The files are sparse (no disk, no page cache to fill): a read of the
// whole file would show as thousands of faults.
// Last run (Release, load average 9 on 8 processors): 0.75 to 0.95 ms a
// file, the mapping included, for 64 MiB and 1 GiB alike; 2 or 3 faults.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

#include "outside/avengine/zip_check.h"
#include "platform/testsupport.h"

namespace {

enum Shape { kExecutable, kLocalHeaderOnly, kStrayEndRecord };

// A sparse file of `size` bytes of the shape: begins like an executable
// (or like a ZIP archive's first entry), and may end with the bytes of an
// end record that lead nowhere.
std::string File(Shape shape, std::uint64_t size) {
  static const px::test::TempDir dir("zipcheck-bench");
  static std::map<std::pair<int, std::uint64_t>, std::string> made;
  std::string& path = made[{shape, size}];
  if (!path.empty()) return path;
  path = dir.sub("f" + std::to_string(shape) + "_" + std::to_string(size));
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
  const std::string head = shape == kLocalHeaderOnly ? std::string("PK\x03\x04", 4) : std::string("MZ");
  if (::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) std::abort();
  if (shape == kStrayEndRecord) {
    // One entry, a directory of 46 bytes at offset 16: no directory record there.
    const std::string end("PK\x05\x06\0\0\0\0\x01\0\x01\0\x2e\0\0\0\x10\0\0\0\0\0", 22);
    if (::pwrite(fd, end.data(), end.size(), static_cast<off_t>(size - end.size())) != static_cast<ssize_t>(end.size()))
      std::abort();
  }
  ::close(fd);
  return path;
}

long MinorFaults() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_minflt;
}

void BM_ZipSuspect(benchmark::State& state, Shape shape) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const std::string path = File(shape, size);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  long faults = 0;
  for (auto _ : state) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) std::abort();
    const long before = MinorFaults();
    std::size_t prefix = 0;
    benchmark::DoNotOptimize(pxav::ZipSuspect(static_cast<const unsigned char*>(p), size, 10000, &prefix));
    faults += MinorFaults() - before;
    ::munmap(p, size);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ZipSuspect, executable, kExecutable)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ZipSuspect, local_header_only, kLocalHeaderOnly)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ZipSuspect, stray_end_record, kStrayEndRecord)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
