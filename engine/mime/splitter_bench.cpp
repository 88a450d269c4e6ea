// Splitting a message with one large base64 attachment: the engine's
// splitter (header pass and split, attachment decoded into its work file)
// against Debian's `ripmime` on the same message, one after the other in
// every round (PX_BENCH_ROUNDS, default 7): the medians of both and of
// their ratio (splitter / ripmime) are the counters ours_ms, theirs_ms and
// ratio. Each run is a child process, so its peak memory (ru_maxrss) is its
// own: the splitter's must not grow with the attachment's size.
//   build: cmake -DPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release ...; run: bin/engine_splitter_bench
//   PX_SPLIT_PAUSE=1 keeps the splitter's 1 ms pause per 250 lines (off by
//   default: it is a fixed wait, not work).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "engine/mime/base64_uu.h"
#include "engine/mime/codec_bench_util.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/split_test_support.h"
#include "platform/testsupport.h"

using namespace px::engine;

namespace fs = std::filesystem;

namespace {

const std::string& bench_dir() {
  static const px::test::TempDir tmp("split-bench");
  static const std::string dir = tmp.str();
  return dir;
}

// A real-shaped message with one attachment of `mb` MB, base64 in 76-column
// lines; written once per size.
std::string message_file(long mb) {
  std::string path = bench_dir() + "/msg" + std::to_string(mb) + ".eml";
  if (fs::exists(path)) return path;
  std::string raw(static_cast<std::size_t>(mb) << 20, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= raw.size(); i += 8) {
    unsigned long long v = rng();
    std::memcpy(&raw[i], &v, 8);
  }
  std::string head =
      "X-Really-To: <bob@example.com>\r\nFrom: alice@sender.example\r\nTo: bob@example.com\r\n"
      "Subject: big attachment\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"big\"\r\n\r\n"
      "--big\r\nContent-Type: text/plain\r\n\r\nThe file.\r\n\r\n--big\r\n"
      "Content-Type: application/octet-stream; name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(head.data(), 1, head.size(), f);
  std::string line;
  for (std::size_t off = 0; off < raw.size(); off += 57) {
    Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(raw.data() + off),
                       static_cast<int>(std::min<std::size_t>(57, raw.size() - off)), line);
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fputs("\r\n--big--\r\n", f);
  std::fclose(f);
  return path;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs `work` in a child; returns its peak RSS in KB (or -1). The child
// sends the seconds its measured work took through a pipe (`seconds`); a
// child that does not is timed from fork to exit.
template <typename F>
long in_child(F work, double& seconds, double* cpu_ms = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const double start = now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int rc = work(fds[1]);
    std::_Exit(rc);
  }
  ::close(fds[1]);
  double reported = -1;
  if (::read(fds[0], &reported, sizeof reported) != sizeof reported) reported = -1;
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  seconds = reported >= 0 ? reported : now() - start;
  if (cpu_ms)
    *cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  return ru.ru_maxrss;
}

// One split of `file` in a child; its seconds (below 0 when it failed).
double Split(const std::string& file, long* rss, double* cpu) {
  double seconds = 0;
  const long r = in_child(
      [&](int fd) {
        CurrentMessage().split_timing.ms = std::getenv("PX_SPLIT_PAUSE") ? 1 : 0;
        SplitBench bench("splitbench-" + std::to_string(::getpid()));
        // Timed: the header pass and the split, reading the spool file.
        fs::copy_file(file, bench.spool() + "/TEST.MS$");
        const double start = now();
        if (!bench.Open()) return 1;
        SplitResult r = SplitMessage(CurrentMessage(), bench.work());
        double took = now() - start;
        if (::write(fd, &took, sizeof took) != sizeof took) return 3;
        return r.attachments == 1 ? 0 : 2;
      },
      seconds, cpu);
  *rss = std::max(*rss, r);
  return r < 0 ? -1 : seconds;
}

// One run of ripmime over `file` in a child; its seconds (below 0 when it
// failed: apt-get install ripmime).
double Ripmime(const std::string& file, long* rss, double* cpu) {
  const std::string out = bench_dir() + "/ripmime-out";
  fs::remove_all(out);
  fs::create_directories(out);
  double seconds = 0;
  const long r = in_child(
      [&](int fd) {
        ::close(fd);
        ::execlp("ripmime", "ripmime", "-i", file.c_str(), "-d", out.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      seconds, cpu);
  *rss = std::max(*rss, r);
  return r < 0 ? -1 : seconds;
}

void BM_SplitterVsRipmime(benchmark::State& state) {
  const std::string file = message_file(state.range(0));
  long rss = 0, ripmime_rss = 0;
  double cpu = 0, ripmime_cpu = 0;
  codecbench::paired_benchmark(
      state, [&] { return Split(file, &rss, &cpu); }, [&] { return Ripmime(file, &ripmime_rss, &ripmime_cpu); },
      static_cast<long long>(fs::file_size(file)));
  state.counters["peak_rss_kb"] = static_cast<double>(rss);
  state.counters["ripmime_peak_rss_kb"] = static_cast<double>(ripmime_rss);
  state.counters["child_cpu_ms"] = cpu;  // the last round's whole child process, set-up included
  state.counters["ripmime_cpu_ms"] = ripmime_cpu;
}

}  // namespace

BENCHMARK(BM_SplitterVsRipmime)
    ->Arg(2)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(codecbench::bench_rounds());

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(bench_dir());
  return 0;
}
