// Quoted-printable decode speed: the engine's body-line decoder (lines read
// with the mail line reader) over a 100 MB quoted-printable file, beside
// coreutils `base64 -d` on a base64 file of the same size in the same run.
//   build: cmake -DPX_BENCH=ON ...; run: bin/engine_qp_codec_bench
#include <cstdio>
#include <string>

#include "engine/mime/base64_uu.h"
#include "engine/mime/codec_bench_util.h"
#include "engine/mime/qp_codec.h"
#include "utility/text_file.h"

using px::myfgetsbin;
using px::textfile_close;
using px::textfile_open;
using namespace px::engine;

namespace {

// Mail-like text: words, punctuation, some 8-bit letters, line breaks.
std::string make_source(long long bytes) {
  return codecbench::mail_like_text(bytes,
                                    {"the", "scanner", "message", "attachment", "=", "caf\xE9", "na\xEFve", "mail", ".",
                                     "gateway", "\xC3\xA9t\xC3\xA9", "policy", "report", "\t", "virus"},
                                    5);
}

struct Files {
  std::string qp, b64;
};

const Files& files() {
  static const Files f = [] {
    Files r{codecbench::temp_name("qp.txt"), codecbench::temp_name("qpref.txt")};
    long long target = codecbench::bench_mb() * 1024 * 1024;
    std::string src = codecbench::temp_name("qp.src");
    std::string text = make_source(target * 80 / 100);
    std::FILE* out = std::fopen(src.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::remove(r.qp.c_str());
    QpEncodeFile(src.c_str(), r.qp.c_str());
    // The yardstick file: base64 of the same size.
    long long rawBytes = codecbench::file_size(r.qp) * 57 / 78;
    out = std::fopen(src.c_str(), "wb");
    std::mt19937_64 rng(2);
    for (long long done = 0; done < rawBytes; done += 8) {
      unsigned long long v = rng();
      std::fwrite(&v, 8, 1, out);
    }
    std::fclose(out);
    std::remove(r.b64.c_str());
    Base64EncodeFile(src.c_str(), r.b64.c_str());
    std::remove(src.c_str());
    std::atexit([] {
      std::remove(files().qp.c_str());
      std::remove(files().b64.c_str());
    });
    return r;
  }();
  return f;
}

void BM_QpDecodeLines(benchmark::State& state) {
  const std::string& path = files().qp;
  for (auto _ : state) {
    std::FILE* msg = textfile_open(path.c_str(), "rb");
    std::FILE* out = std::fopen("/dev/null", "wb");
    char buf[1001];
    std::string bytes;
    int first = 0;
    while (myfgetsbin(buf, 990, msg, nullptr, nullptr, 1)) DecodeBodyLine(buf, bytes, first, out, false);
    std::fclose(out);
    textfile_close(msg);
  }
  state.SetBytesProcessed(state.iterations() * codecbench::file_size(path));
}

void BM_CoreutilsBase64Decode(benchmark::State& state) { codecbench::coreutils_benchmark(state, files().b64); }

BENCHMARK(BM_QpDecodeLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CoreutilsBase64Decode)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
