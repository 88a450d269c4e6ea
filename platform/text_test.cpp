#include "platform/text.h"

#include <gtest/gtest.h>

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
      {"/var/spool/", "/var/spool"}, {"C:\\Work\\\\", "C:\\Work"}, {"/a//\\", "/a"},
      {"/", "/"},                    {"///", "/"},                 {"", ""},
      {"name", "name"},
  };
  for (const Case& c : cases) EXPECT_EQ(px::no_trailing_slash(c.in), c.out) << c.in;
}
