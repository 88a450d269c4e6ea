// pxscanfiles: loads brannock.so from the install directory the way the
// engine does and scans the files named on the command line, one line per
// file: "<path>: <result> <virus name>". A result of 255 (server lost)
// re-initialises the library and scans the file again, once.
//   pxscanfiles [--reload] [--terminate] [--repeat N] [--threads T] [--time] [--at TIME] FILE...
// --time prints "loop <start> <end> <cpu>" around the scans: the real-time
// clock at both ends and the process's processor seconds spent between
// them, for benchmarks that run several of these side by side.
// --threads T scans from T threads at once, each doing the whole repeat
// count (one library, as one process with several scanning threads).
// --at TIME (seconds since the epoch, as --time prints them) starts the
// scans at that moment, once the library is ready, so that several of these
// started one after another scan side by side from the first scan on.
// Exit status: 0 when every file was scanned, 2 when the library could not
// be used, 1 when a scan failed.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/library.h"
#include "platform/profile.h"
#include "scanservice/client/brannock_entries.h"

namespace {

struct Client : BrannockEntries {
  bool Open(const std::string& install) {
    if (!load(install)) return false;
    if (!init || !uninit || !scan) return false;
    std::int32_t rc = init((install + "/AVPLITE").c_str());
    if (rc < 0) {
      char buf[512] = {};
      if (text) text(rc, buf, sizeof buf);
      std::fprintf(stderr, "PXL_Initialize: %08x %s\n", static_cast<unsigned>(rc), buf);
      // A server that is down is still usable when local scanning took over
      // (the library says so by scanning); keep the library in that case.
    }
    return true;
  }
  void Close() {
    if (uninit) uninit();
    unload();
  }
};

}  // namespace

static double Now() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The processor time of all threads as the scheduler counts it (not the
// user and system times sampled at clock ticks, which a thread that runs
// many short turns can be charged far too much or too little of).
static double CpuSeconds() {
  timespec ts;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
  bool do_reload = false, do_terminate = false, do_time = false;
  long repeat = 1, threads = 1;
  double at = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reload"))
      do_reload = true;
    else if (!std::strcmp(argv[i], "--terminate"))
      do_terminate = true;
    else if (!std::strcmp(argv[i], "--time"))
      do_time = true;
    else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
      repeat = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = std::max(1L, std::atol(argv[++i]));
    else if (!std::strcmp(argv[i], "--at") && i + 1 < argc)
      at = std::atof(argv[++i]);
    else
      files.push_back(argv[i]);
  }
  std::string install = px::profile_get_string(px::win_ini_path(), "Parcelox", "InstallDirectory", "");
  if (install.empty()) {
    std::fprintf(stderr, "pxscanfiles: WIN.INI [Parcelox] InstallDirectory is not set\n");
    return 2;
  }
  Client c;
  if (!c.Open(install)) {
    std::fprintf(stderr, "pxscanfiles: cannot use brannock.so: %s\n", px::library_error_detail().c_str());
    return 2;
  }
  if (do_reload && c.reload) std::printf("reload: %d\n", c.reload());
  // A server lost on the way re-initialises the library: one thread alone.
  const bool reopen = threads == 1;
  int status = 0;
  auto loop = [&](int* st) {
    for (long r = 0; r < repeat; ++r) {
      for (const auto& f : files) {
        char name[260] = {};
        std::int32_t rc = c.scan(f.c_str(), name, nullptr);
        if (rc == kScanServerLost && reopen) {
          c.Close();
          if (!c.Open(install)) std::exit(2);
          rc = c.scan(f.c_str(), name, nullptr);
        }
        if (rc < 0 || rc == kScanServerLost) *st = 1;
        if (repeat == 1 && threads == 1) std::printf("%s: %d %s\n", f.c_str(), rc, name);
      }
    }
  };
  if (const double wait = at - Now(); wait > 0) {
    timespec ts{static_cast<time_t>(wait),
                static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
    ::nanosleep(&ts, nullptr);
  }
  const double start = Now();
  const double cpu_start = CpuSeconds();
  if (threads == 1) {
    loop(&status);
  } else {
    std::vector<int> results(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (long t = 0; t < threads; ++t) pool.emplace_back(loop, &results[static_cast<std::size_t>(t)]);
    for (auto& t : pool) t.join();
    for (int r : results) status |= r;
  }
  if (do_time) std::printf("loop %.6f %.6f %.6f\n", start, Now(), CpuSeconds() - cpu_start);
  if (do_terminate && c.terminate) std::printf("terminate: %d\n", c.terminate());
  std::fflush(stdout);
  c.Close();
  return status;
}
