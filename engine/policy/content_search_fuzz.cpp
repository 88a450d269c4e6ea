// libFuzzer target: the phrase search, the markup stripper and the two
// scanner-report readers on hostile bytes. Input: one flag byte, then the
// phrase (also the scanned path / path ending of the report readers) up to
// the first NUL, then the text (also the report file). The text is also
// searched across the end of a search block, where it must be found as
// within one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/base/engine.h"
#include "engine/policy/content_search.h"
#include "engine/policy/html_text.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

using namespace px::engine;

namespace fs = std::filesystem;

namespace {

struct Setup {
  px::test::TempRoot tmp{"contentsearch-fuzz"};
  std::string root, file, padded;
  Setup() {
    root = tmp.str();
    tmp.mkdir("install");
    Engine() = EngineSettings{};
    Engine().console_quiet = true;
    Engine().install_dir = root + "/install/";
    Engine().main_ini = Engine().install_dir + "PARCELOX.INI";
    px::test::write_file(Engine().main_ini, "[General]\r\n");
    file = root + "/text.bin";
    padded = root + "/padded.bin";
  }
};

bool ValidVirus(const std::string& v) {
  return v.empty() || v == "Corrupted-File" || (v.size() >= 2 && v.front() == '"' && v.back() == '"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const unsigned flags = data[0];
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = in.find('\0');
  const std::string phrase = in.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);

  // Markup stripping (htmltext_fuzz looks at it closer): never longer.
  std::string stripped = text;
  StripHtmlTags(stripped);
  if (stripped.size() > text.size()) __builtin_trap();

  if (!px::test::write_file(setup.file, text)) __builtin_trap();

  // The same bytes as a text and as a file give the same answer while they
  // fit one block; with markup stripping, the file answers as the stripped
  // text does.
  const bool strip = flags & 1;
  int count_text = -1, count_file = -1;
  std::string p1 = phrase, p2 = phrase;
  const int by_text = FindPhraseInFile(nullptr, p1, count_text, strip ? stripped : text, false);
  const int by_file = FindPhraseInFile(setup.file.c_str(), p2, count_file, std::string(), strip);
  if (count_text != (by_text == kPhraseFound ? 1 : 0) || count_file != (by_file == kPhraseFound ? 1 : 0))
    __builtin_trap();
  if (text.size() <= kPhraseBlockMax && by_text != by_file) __builtin_trap();
  if (p1 != p2 || p1.size() > phrase.size()) __builtin_trap();

  // Across a block's end: blanks fill the first block but for a piece of
  // the text (the high bits of the flags say how much of it), so that the
  // block ends inside it. The answer is the one of the same text after
  // blanks within one block: a phrase, tag, comment or character reference
  // across the end is read whole. (What follows a NUL is not searched in
  // its block, and a block holds so much of markup left open: such texts
  // are left out.)
  if (text.find('\0') == std::string::npos && stripped.find('\0') == std::string::npos &&
      text.size() < kPhraseBlockMax / 8) {
    const std::size_t into = text.size() * (flags >> 2) / 63;
    if (!px::test::write_file(setup.padded, std::string(kPhraseBlockMax - into, ' ') + text)) __builtin_trap();
    const std::string within = std::string(kPhraseBlockMax - 1 - text.size(), ' ') + (strip ? stripped : text);
    int count_within = -1, count_across = -1;
    std::string p3 = phrase, p4 = phrase;
    const int by_within = FindPhraseInFile(nullptr, p3, count_within, within, false);
    const int by_across = FindPhraseInFile(setup.padded.c_str(), p4, count_across, std::string(), strip);
    if (by_within != by_across) __builtin_trap();
  }

  // The report readers, from the start or from an offset into the file.
  const std::int64_t offset = (flags & 2) ? static_cast<std::int64_t>(flags >> 2) : 0;
  std::string virus, action;
  ParseAvReportFile(setup.file, offset, virus, action, phrase);
  if (!ValidVirus(virus)) __builtin_trap();
  ParseAvReportVirus(setup.file, offset, virus, action, phrase);
  if (!ValidVirus(virus) || virus.empty() != action.empty()) __builtin_trap();
  return 0;
}
