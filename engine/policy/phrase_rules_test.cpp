#include "engine/policy/phrase_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "utility/text_file_test_support.h"

namespace px::engine {
namespace {

// A rule as "phrase:action:score"; "" for none.
std::string Shown(const std::optional<PhraseRule>& rule) {
  if (!rule) return "";
  return rule->phrase + ":" + std::to_string(static_cast<int>(rule->action)) + ":" + std::to_string(rule->score);
}

TEST(PhraseRules, LinesGiveTheirRules) {
  struct Case {
    std::string line;
    std::string rule;
  };
  const Case cases[] = {
      {"money,1,0,0", "money:1:100"},
      {" money , 0 , 1 , 1 , 40 \t", "money:2:40"},
      {"money,0,0,1,-1", "money:3:-1"},
      {"money,0,0,1,0", "money:3:100"},
      {"money,0,0,1,x", "money:3:100"},
      {"money,1", "money:1:100"},
      {"money,0,0,0,50", ""},
      {"money", ""},
      {",1,0,0", ""},
      {"  \t", ""},
      // A score of 100 or more acts alone; a larger one counts as 100, past
      // the range of a number too.
      {"money,1,0,0,250", "money:1:100"},
      {"money,1,0,0,9223372036854775807", "money:1:100"},
      {"money,1,0,0,99999999999999999999999", "money:1:100"},
      {"money,1,0,0,-99999999999999999999999", "money:1:" + std::to_string(LONG_MIN)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Shown(ParsePhraseLine(c.line)), c.rule);
  }
}

// The file's lines are read whole, however long: the end of a long one is
// no rule of its own.
TEST(PhraseRules, FileLinesAreReadWhole) {
  const px::test::TextModeFile file("phraserules");
  const std::string long_phrase(3000, 'x');
  std::FILE* f = file.open("a,1,0,0\r\n" + long_phrase +
                           " tail,0,1,0\r\n\r\nb,0,0,1,20\x1a"
                           "c,1,0,0\r\n");
  ASSERT_NE(f, nullptr);
  const std::vector<PhraseRule> rules = ReadPhraseRules(f);
  px::textfile_close(f);
  std::vector<std::string> shown;
  for (const PhraseRule& r : rules) shown.push_back(Shown(r));
  EXPECT_EQ(shown, (std::vector<std::string>{"a:1:100", long_phrase + " tail:2:100", "b:3:20"}));
}

}  // namespace
}  // namespace px::engine
