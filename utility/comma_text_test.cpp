/*
 * Checks the split against a table of texts and their items, then checks that splitting a joined
 * list gives the list back. The exact joined text is compared as well, because the round trip
 * alone would also accept needless quotes.
 */
#include "utility/comma_text.h"

#include <gtest/gtest.h>

namespace px {
namespace {

using Items = std::vector<std::string>;

TEST(CommaText, Split) {
  struct Case {
    const char* text;
    Items items;
  } const cases[] = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"a, b", {"a", "b"}},
      {"a b", {"a", "b"}},  // a blank ends an item too
      {"  a  ", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {"\"a b,c\",d", {"a b,c", "d"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open end", {"open en"}},  // no closing quote: the last character is lost
      {"\"\"", {""}},
      {"x\"y\"", {"x\"y\""}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"a\tb\rc", {"a", "b", "c"}},
      {"to: <bob@a.test>, \"Eve\" <eve@b.test>", {"to:", "<bob@a.test>", "Eve", "<eve@b.test>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.items) << c.text;
}

TEST(CommaText, JoinRoundTrips) {
  // The lists cover no items, a blank, a comma, an inner quote and empty items at both ends. {"",
  // "x", ""} is joined as "",x,"" and so keeps its last item.
  const Items lists[] = {{}, {"a", "b"}, {"a b", "c,d", "e\"f"}, {"", "x", ""}, {"a@b.test"}};
  for (const auto& items : lists) EXPECT_EQ(SplitCommaText(JoinCommaText(items)), items) << JoinCommaText(items);
  EXPECT_EQ(JoinCommaText({"a@b.test", "c@d.test"}), "a@b.test,c@d.test");
  EXPECT_EQ(JoinCommaText({"a b"}), "\"a b\"");
}

}  // namespace
}  // namespace px
