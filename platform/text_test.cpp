#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(TextCase, Iequals) {
  EXPECT_TRUE(px::iequals("EXITSCAN.SEM", "exitscan.sem"));
  EXPECT_FALSE(px::iequals("a", "ab"));
  EXPECT_EQ(px::to_lower_ascii("Msg.MS$"), "msg.ms$");
}

TEST(TextCase, OnlyAsciiLettersFold) {
  // Bytes above 0x7F and the characters between the two letter ranges stay.
  EXPECT_FALSE(px::iequals("\xC4", "\xE4"));
  EXPECT_FALSE(px::iequals("[", "{"));
  EXPECT_EQ(px::to_upper_ascii("a\xE4z@"), "A\xE4Z@");
  EXPECT_TRUE(px::istarts_with("<HTML>text", "<html>"));
  EXPECT_FALSE(px::istarts_with("<htm", "<html>"));
  EXPECT_TRUE(px::iends_with("NAME.ATT", ".att"));
  EXPECT_FALSE(px::iends_with("att", ".att"));
}

TEST(TextCase, Ifind) {
  EXPECT_EQ(px::ifind("Content-Type: TEXT/plain", "text/"), 14u);
  EXPECT_EQ(px::ifind("name=a; NAME=b", "name=", 1), 8u);
  EXPECT_EQ(px::ifind("abc", "abcd"), std::string_view::npos);
  EXPECT_EQ(px::ifind("abc", "", 2), 2u);
  EXPECT_EQ(px::ifind("abc", "a", 4), std::string_view::npos);
  EXPECT_TRUE(px::icontains("multipart/MIXED", "mixed"));
  EXPECT_FALSE(px::icontains("mix", "mixed"));
}

TEST(TextTrim, Table) {
  struct Case {
    std::string in, blanks, out;
  } cases[] = {
      {"  a b \r\n", std::string(px::kLineBlanks), "a b"},
      {"\t\r\n ", std::string(px::kLineBlanks), ""},
      {"", std::string(px::kLineBlanks), ""},
      {"x", std::string(px::kLineBlanks), "x"},
      {"\r key \v", " \t\v\f\r", "key"},
      {"\nkey\n", " \t", "\nkey\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(px::trim(c.in, c.blanks), c.out) << c.in;
    EXPECT_EQ(px::trim_view(c.in, c.blanks), c.out) << c.in;
  }
}

TEST(TextNames, NoTrailingSlash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/var/spool/", "/var/spool"},
      {"C:\\Work\\\\", "C:\\Work"},
      {"/a//\\", "/a"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
      {"name", "name"},
  };
  for (const Case& c : cases) EXPECT_EQ(px::no_trailing_slash(c.in), c.out) << c.in;
}

// Windows-1252 and UTF-16 as the Windows "A" functions convert them: every
// byte is one character and comes back as it was; a character the code page
// has not is refused, with where it stands.
TEST(TextUtf16, Windows1252BothWays) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const bool big : {false, true}) {
    const std::string units = px::cp1252_to_utf16(all, big);
    ASSERT_EQ(units.size(), 512u);
    EXPECT_EQ(px::utf16_to_cp1252(units, big), all) << big;
  }
  struct Case {
    std::string le;  // UTF-16 little-endian units
    std::optional<std::string> cp1252;
    std::size_t offset;  // of the refused unit
  } cases[] = {
      {std::string("A\0=\0"
                   "1\0",
                   6),
       "A=1", 0},
      {std::string("\xAC\x20\xFC\0", 4), "\x80\xFC", 0},      // the euro sign, u with diaeresis
      {std::string("\x81\0\x9D\0", 4), "\x81\x9D", 0},        // bytes the code page leaves unassigned
      {std::string("x\0\x80\0", 4), std::nullopt, 2},         // U+0080 is no Windows-1252 character
      {std::string("x\0y\0\x2D\x4E", 6), std::nullopt, 4},    // U+4E2D
      {std::string("\x3D\xD8\x00\xDE", 4), std::nullopt, 0},  // a surrogate pair
  };
  for (const Case& c : cases) {
    std::size_t offset = 99;
    EXPECT_EQ(px::utf16_to_cp1252(c.le, false, &offset), c.cp1252) << testing::PrintToString(c.le);
    if (!c.cp1252) {
      EXPECT_EQ(offset, c.offset) << testing::PrintToString(c.le);
    }
  }
}

// A cut never falls inside a UTF-8 character; bytes that are no UTF-8 are
// cut where the limit falls, and a cut always takes something.
TEST(TextUtf8, CutBetweenCharacters) {
  const struct {
    std::string text;
    std::size_t max, want;
  } cases[] = {
      {"abc", 5, 3},
      {"abcdef", 4, 4},
      {"ab\xC3\xA9z", 3, 2},         // inside a two-byte character
      {"ab\xC3\xA9z", 4, 4},         // just after it
      {"a\xF0\x9F\x98\x80z", 2, 1},  // inside a four-byte character, at each byte
      {"a\xF0\x9F\x98\x80z", 4, 1},
      {"a\xF0\x9F\x98\x80z", 5, 5},
      {"a\xE2\x82\xAC", 3, 1},         // inside a three-byte character
      {std::string(6, '\x80'), 3, 3},  // continuation bytes without a first one
      {"\xE9\xE9\xE9\xE9", 2, 2},      // Latin-1, not UTF-8
      {"a\xC3\x80\x80\x80", 4, 4},     // a character already ended: no move back
      {"\xF0\x9F\x98\x80", 2, 2},      // the text's first character: cut where the limit falls
  };
  for (const auto& c : cases)
    EXPECT_EQ(px::utf8_cut(c.text, c.max), c.want) << testing::PrintToString(c.text) << " at " << c.max;
}

// A line of HTML is cut between characters and never inside a character
// reference.
TEST(TextUtf8, HtmlCutKeepsCharacterReferencesWhole) {
  const struct {
    std::string text;
    std::size_t max, want;
  } cases[] = {
      {"ab&amp;cd", 4, 2},  // inside "&amp;", at each of its bytes
      {"ab&amp;cd", 3, 2},
      {"ab&amp;cd", 6, 2},
      {"ab&amp;cd", 7, 7},  // just after it
      {"ab&amp;cd", 2, 2},  // just before it
      {"ab&#233;c", 5, 2},
      {"&amp;cd", 3, 3},                           // the text's first: cut where the limit falls
      {"AT&T, yes", 5, 5},                         // an "&" that starts no reference, cut after its word
      {"a&b c", 2, 1},                             // the "&" of a word is kept with it
      {"ab\xC3\xA9&lt;", 3, 2},                    // inside a character, before a reference
      {"x" + std::string(40, 'a') + ";", 30, 30},  // no "&" near enough: no reference
      {"abc", 5, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(px::html_cut(c.text, c.max), c.want) << testing::PrintToString(c.text) << " at " << c.max;
}
