// libFuzzer target: the phrase list of content control, read from a file
// as the engine reads it. Input: the file's bytes. Every rule has a phrase
// without a comma or a line break, an action and a score that cannot make
// the message's total run over; each rule is the rule its line gives alone.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/policy/phrase_rules.h"
#include "platform/fuzz_check.h"
#include "utility/text_file_test_support.h"

using namespace px::engine;

using px::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TextModeFile file("phraserules-fuzz");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* f = file.open(bytes);
  check(f != nullptr);
  const std::vector<PhraseRule> rules = ReadPhraseRules(f);
  px::textfile_close(f);

  for (const PhraseRule& rule : rules) {
    check(!rule.phrase.empty());
    check(rule.phrase.find_first_of(",\r\n") == std::string::npos);
    check(rule.action >= ContentAction::kQuarantine && rule.action <= ContentAction::kForwardToPostmaster);
    // Added up while the total is below 100, a score never makes it run over.
    check(rule.score != 0 && rule.score <= 100);
    // The rule of its own line: a phrase, after it the rest of its line.
    const std::optional<PhraseRule> again = ParsePhraseLine(rule.phrase + ",1");
    check(again && again->phrase == rule.phrase);
  }
  check(rules.size() <= size / 3 + 1);
  return 0;
}
