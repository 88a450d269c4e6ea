#include "engine/policy/phrase_rules.h"

#include <cstdlib>

#include "utility/general.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

// Splits a line at every comma (empty fields kept), each field trimmed.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back() += c;
  }
  for (auto& f : out) processmystring1(f);
  return out;
}

}  // namespace

std::optional<PhraseRule> ParsePhraseLine(std::string line) {
  processmystring1(line);
  if (line.empty()) return std::nullopt;
  const std::vector<std::string> fields = Fields(line);
  PhraseRule rule;
  rule.phrase = fields[0];
  if (rule.phrase.empty()) return std::nullopt;
  for (std::size_t i = 1; i <= 3 && i < fields.size(); ++i)
    if (fields[i] == "1") {
      rule.action = static_cast<ContentAction>(i);
      break;
    }
  if (rule.action == ContentAction::kNone) return std::nullopt;
  // strtol: a number past the range of long reads as its end, never wraps.
  const long score = fields.size() > 4 ? std::strtol(fields[4].c_str(), nullptr, 10) : 0;
  // The total the scores add up to stays small: it only matters whether it
  // reaches 100.
  rule.score = score == 0 || score > 100 ? 100 : score;
  return rule;
}

std::vector<PhraseRule> ReadPhraseRules(std::FILE* in) {
  std::vector<PhraseRule> rules;
  std::string line;
  while (ReadTextLine(in, line))
    if (auto rule = ParsePhraseLine(line)) rules.push_back(std::move(*rule));
  return rules;
}

}  // namespace px::engine
