// Phrase search speed: FindPhraseInFile over a mail-like text part of
// PX_BENCH_MB megabytes (default 100) that does not hold the phrase, so every
// block is searched: a single word, an unquoted phrase (the text normalised
// block by block), a quoted phrase, and a word in HTML with its markup
// stripped.
//   build: cmake -DPX_BENCH=ON ...; run: bin/engine_content_search_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/mime/codec_bench_util.h"
#include "engine/policy/content_search.h"
#include "platform/testsupport.h"

using namespace px::engine;

namespace {

// Words, punctuation, tabs, 8-bit letters and line breaks; with `html`,
// inline and block tags and character references among them.
std::string MakeText(long long bytes, bool html) {
  std::vector<std::string> words = {"the",     "scanner", "message", "attachment", "caf\xE9", "mail",
                                    "gateway", "policy",  "report",  "virus",      "wire",    "funds",
                                    "today",   "send,",   "\t",      "e-mail."};
  if (html)
    words.insert(words.end(), {"<b>", "</b>", "<p>", "<span class=\"x\">", "</span>", "&nbsp;", "&#118;", "<br>"});
  return codecbench::mail_like_text(bytes, words, 7);
}

struct Files {
  std::string text, html;
};

const Files& TheFiles() {
  static const Files f = [] {
    Files r{codecbench::temp_name("part.ATT"), codecbench::temp_name("part.HTM")};
    const long long bytes = codecbench::bench_mb() * 1024 * 1024;
    px::test::write_file(r.text, MakeText(bytes, false));
    px::test::write_file(r.html, MakeText(bytes, true));
    return r;
  }();
  return f;
}

void Search(benchmark::State& state, const char* phrase, bool html) {
  const std::string& path = html ? TheFiles().html : TheFiles().text;
  for (auto _ : state) {
    std::string p = phrase;
    int count = 0;
    const int r = FindPhraseInFile(path.c_str(), p, count, std::string(), html);
    if (r != kPhraseNotFound) state.SkipWithError("the phrase was found or the file could not be read");
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * codecbench::bench_mb() * 1024 * 1024);
}

}  // namespace

BENCHMARK_CAPTURE(Search, single_word, "jackpot", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, unquoted_phrase, "wire the money", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, quoted_phrase, "\"wire the money\"", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, html_word, "jackpot", true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
