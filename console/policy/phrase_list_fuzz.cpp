// libFuzzer target: "Phrases.txt" as the Content Control page reads it and
// writes it back. Input: the file's bytes (8-bit text). What the page
// writes reads back as the same list: the same kept lines and the same
// entries, so a save does not move a row out of the grid or into it.
#include <cstdint>

#include "console/policy/content_control_page.h"
#include "platform/fuzz_check.h"

using namespace px;

using px::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const PhraseList list = ParsePhrases(text);
  for (const PhraseEntry& e : list.entries) {
    check(!e.phrase.isEmpty() && !e.phrase.contains(u',') && !e.phrase.contains(u'\n'));
    check(!e.score.contains(u',') && !e.score.contains(u'\n'));
  }
  const PhraseList again = ParsePhrases(PhrasesText(list.kept, list.entries));
  check(again.kept == list.kept);
  check(again.entries == list.entries);
  return 0;
}
