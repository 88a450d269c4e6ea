/*
 * Runs the string helpers over tables of input and wanted result, so a new case is usually one
 * more row. Helpers that edit in place get a fresh copy per row, and where they return a number it
 * is checked along with the text. The comma-list reader keeps its place in a position owned by the
 * caller, so its tests carry position and item from call to call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/general.h"

namespace px {

namespace {

// One input with what both trimmers make of it. The codes are the index of the last kept
// character, so "a b" gives 2; blanks alone give -1, but an empty input gives 0.
struct TrimCase {
  std::string in;
  std::string out1;  // processmystring1
  int rc1;
  std::string out2;  // processmystring2
  int rc2;
};

TEST(Trim, Table) {
  const std::vector<TrimCase> cases = {
      {"", "", 0, "", 0},
      {"   ", "", -1, "", -1},
      {" \t a b \t\r\n", "a b", 2, " \t a b", 5},
      {"\r\nx ", "\r\nx", 2, "\r\nx", 2},  // leading CR LF stays
      {"abc", "abc", 2, "abc", 2},
      {"\t\t", "", -1, "", -1},
  };
  for (const auto& c : cases) {
    std::string s1 = c.in, s2 = c.in;
    EXPECT_EQ(processmystring1(s1), c.rc1) << c.in;
    EXPECT_EQ(s1, c.out1) << c.in;
    EXPECT_EQ(processmystring2(s2), c.rc2) << c.in;
    EXPECT_EQ(s2, c.out2) << c.in;
  }
}

// Calls processcommalist until it sets the position to -1 and keeps the item of that last call
// too. The guard stops the loop after 100 calls if -1 does not come, and final_position then shows
// it.
std::vector<std::string> walk(const std::string& list, int* final_position = nullptr) {
  std::vector<std::string> items;
  std::string item;
  int pos = 0;
  for (int guard = 0; guard < 100; ++guard) {
    processcommalist(list, item, pos);
    items.push_back(item);
    if (pos == -1) break;
  }
  if (final_position) *final_position = pos;
  return items;
}

TEST(CommaList, Walks) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a, ,b,,c ", {"a", "b", "c", ""}},
      {"", {""}},
      {" , ,, ", {""}},
      {"one item", {"one item", ""}},
      {"x.exe,  *.com ,", {"x.exe", "*.com", ""}},
      {"a,b", {"a", "b", ""}},
  };
  for (const auto& [list, expected] : cases) {
    int pos = 0;
    EXPECT_EQ(walk(list, &pos), expected) << list;
    EXPECT_EQ(pos, -1);
  }
}

TEST(CommaList, JoinedKeepsEmptyItems) {
  EXPECT_EQ(CommaListText({"a", "", "b"}), "a,,b");
  EXPECT_EQ(CommaListText({}), "");
  EXPECT_EQ(CommaListText({" x "}), " x ");
}

// A position points just past the comma that ended the item: b is at index 4 and its comma at 5,
// so 6 follows. The last item leaves 9, the length of the list, and one more call gives -1.
TEST(CommaList, PositionsAndExhaustedLeavesItem) {
  std::string item;
  int pos = 0;
  processcommalist("a, ,b,,c ", item, pos);
  EXPECT_EQ(item, "a");
  EXPECT_EQ(pos, 2);
  processcommalist("a, ,b,,c ", item, pos);
  EXPECT_EQ(item, "b");
  EXPECT_EQ(pos, 6);
  processcommalist("a, ,b,,c ", item, pos);
  EXPECT_EQ(item, "c");
  EXPECT_EQ(pos, 9);
  processcommalist("a, ,b,,c ", item, pos);
  EXPECT_EQ(item, "");
  EXPECT_EQ(pos, -1);
  item = "kept";
  processcommalist("a", item, pos);
  EXPECT_EQ(item, "kept");
  EXPECT_EQ(pos, -1);
}

TEST(IfPresent, Table) {
  struct C {
    const char* text;
    const char* pattern;
    int want;
  };
  for (const C& c : {C{"Subject: Hello", "HELLO", 9}, C{"abc", "", 0}, C{"ab", "abc", -1}, C{"", "", 0},
                     C{"aaa", "b", -1}, C{"xXyY", "xy", 1}, C{"abc", "ABC", 0}}) {
    EXPECT_EQ(ifpresent1(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
  }
}

TEST(ReplaceString, Table) {
  struct C {
    const char* text;
    const char* find;
    const char* repl;
    const char* want;
  };
  // Inserted text is not searched again, so "a" to "aa" comes to an end. Matches are taken from
  // the left, which turns "aaa" into "ba".
  for (const C& c : {C{"banana", "a", "aa", "baanaanaa"}, C{"banana", "A", "o", "bonono"},
                     C{"banana", "an", "", "banana"}, C{"Hello World", "WORLD", "there", "Hello there"},
                     C{"aaa", "aa", "b", "ba"}, C{"abc", "", "x", "abc"}, C{"%s%s", "%s", "%s%s", "%s%s%s%s"}}) {
    std::string s = c.text;
    ReplaceString(s, c.find, c.repl);
    EXPECT_EQ(s, c.want) << c.text << " " << c.find << "->" << c.repl;
  }
}

TEST(SmallEditors, Table) {
  std::string s = " a\tb  c ";
  RemoveSpaces(s);
  EXPECT_EQ(s, "abc");

  for (const auto& [in, want] :
       std::vector<std::pair<std::string, std::string>>{{" \t ", ""}, {"", ""}, {" a ", " a "}, {"\t\r", "\t\r"}}) {
    std::string t = in;
    TruncateIfTabsOrSpaces(t);
    EXPECT_EQ(t, want);
  }

  // The length is given because the literal holds a NUL. Each control byte becomes one space, so
  // the four after x give four spaces.
  EXPECT_EQ(OneLineText(std::string("a\r\nBcc: x\t\x01\x7f\0z\xE9", 15)), "a  Bcc: x    z\xE9");

  std::string l = "MiXeD 123 \xC4\xD6\xDC\xD7\x8A";
  lowerstring(l);
  EXPECT_EQ(l, "mixed 123 \xE4\xF6\xFC\xD7\x9A");

  char buf[6] = "abcde";
  resetval(buf, 3, 'x');
  EXPECT_STREQ(buf, "xxxde");
  resetval(buf, 0, 'y');
  resetval(buf, -4, 'y');
  EXPECT_STREQ(buf, "xxxde");
}

TEST(RemoveNonAlpha, Table) {
  struct C {
    std::string in;
    int count;
    std::string want;
  };
  // Dots in a run or a CR LF become one space, while "!" and a tab vanish without one.
  const std::vector<C> cases = {
      {"  Free...money!!", 16, "Free money"},
      {"a!b", 3, "ab"},
      {"a-b", 3, "a b"},
      {"x\r\ny\tz", 6, "x yz"},
      {"one, two; three", 15, "one two three"},
      {"abcdef", 3, "abc"},  // only the first count bytes
      {"ab", 0, ""},
      {"f\xFCr", 3, "f\xFCr"},  // ANSI letters stay
      {"a\xA7 b", 4, "a b"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(removenonalpha(s, c.count), static_cast<int>(c.want.size())) << c.in;
    EXPECT_EQ(s, c.want) << c.in;
  }
}

}  // namespace

}  // namespace px
