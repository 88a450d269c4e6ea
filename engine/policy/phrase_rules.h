#pragma once
// The phrase list of content control ("phrases.txt"): one rule a line, its
// fields separated by commas: the phrase, then the quarantine, delete and
// forward flags ("1" set), then an optional score.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/mime/message.h"

namespace px::engine {

struct PhraseRule {
  std::string phrase;  // trimmed, never empty, without a comma
  ContentAction action = ContentAction::kNone;
  // What finding the phrase adds to the message's total (100 or more acts):
  // a missing or zero score counts as 100, and a larger one as 100 too (it
  // decides alone either way); a negative one exempts the message.
  long score = 100;
};

// The rule of one line (its line break gone); nullopt for a line that gives
// none: empty, without a phrase, or without a flag set (the first set flag
// of quarantine, delete and forward is its action).
std::optional<PhraseRule> ParsePhraseLine(std::string line);

// The rules of the list open as `in` (a text-mode stream), each line read
// whole, in the order of the file.
std::vector<PhraseRule> ReadPhraseRules(std::FILE* in);

}  // namespace px::engine
