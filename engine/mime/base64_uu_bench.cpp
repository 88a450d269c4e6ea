// Base64 decode speed: the engine's line decoder (lines read with the mail
// line reader, as the splitter does) against coreutils `base64 -d` on the
// same 100 MB encoded file, both writing to /dev/null, one after the other
// in every round (PX_BENCH_ROUNDS, default 7): the medians of both and of
// their ratio (ours / base64 -d) are the counters ours_ms, theirs_ms and
// ratio.
//   build: cmake -DPX_BENCH=ON ...; run: bin/engine_base64_uu_bench
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/mime/base64_uu.h"
#include "engine/mime/codec_bench_util.h"
#include "utility/text_file.h"

using px::myfgetsbin;
using px::textfile_close;
using px::textfile_open;
using namespace px::engine;

namespace {

const std::string& encoded_file() {
  static const std::string path = [] {
    std::string raw = codecbench::temp_name("b64.bin"), enc = codecbench::temp_name("b64.txt");
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    std::mt19937_64 rng(1);
    std::vector<unsigned long long> block(1 << 16);
    long long bytes = codecbench::bench_mb() * 1024 * 1024 * 57 / 78;  // encoded size ~ MB
    for (long long done = 0; done < bytes; done += static_cast<long long>(block.size() * 8)) {
      for (auto& v : block) v = rng();
      std::fwrite(block.data(), 8, block.size(), f);
    }
    std::fclose(f);
    std::remove(enc.c_str());
    Base64EncodeFile(raw.c_str(), enc.c_str());
    std::remove(raw.c_str());
    std::atexit([] { std::remove(encoded_file().c_str()); });
    return enc;
  }();
  return path;
}

// One decode of the file by the engine's decoder; its seconds.
double DecodeLines(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  std::FILE* msg = textfile_open(path.c_str(), "rb");
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (msg == nullptr || out == nullptr) return -1;
  char buf[1001];
  std::string line, bytes;
  while (myfgetsbin(buf, 990, msg, nullptr, nullptr, 0)) {
    line.assign(buf);
    DecodeBase64Line(line, bytes, out, msg);
  }
  std::fclose(out);
  textfile_close(msg);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Base64DecodeLinesVsCoreutils(benchmark::State& state) {
  const std::string& path = encoded_file();
  codecbench::paired_benchmark(
      state, [&] { return DecodeLines(path); }, [&] { return codecbench::run_coreutils_base64_decode(path); },
      codecbench::file_size(path));
}

BENCHMARK(BM_Base64DecodeLinesVsCoreutils)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(codecbench::bench_rounds());

}  // namespace

BENCHMARK_MAIN();
