/*
 * Runs the header word functions on tables of input and expected output. The editing functions
 * change their argument in place, so the tests hand them a copy of each row and compare the whole
 * line afterwards. The rows fix the results for malformed input as well as for good input: open
 * comments, broken encoded words, missing apostrophes and null pointers. DecodeNameParameter
 * reports CJK charsets through a global flag, which the test of that flag has to reset itself.
 */
#include "engine/headerwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct EditCase {
  std::string in, out;
};

// The From and Subject rows show that a parenthesis after the colon leaves an ordinary field
// alone, while "X-Test(a): b" is edited because its comment stands before the colon. Blanks around
// a deleted comment are kept inside the line and trimmed only at its end, hence the two blanks in
// "a  d".
TEST(HeaderComments, StripTable) {
  const std::vector<EditCase> cases = {
      {"Content-Type: text/plain (comment)", "Content-Type: text/plain"},
      {"Mime-Version: 1.0 (produced by (nested) tool)", "Mime-Version: 1.0"},
      {"MIME-Version: 1.0 (a (b (c)))", "MIME-Version: 1.0"},
      {"From: (John Doe) <j@example.com>", "From: (John Doe) <j@example.com>"},
      {"Subject: hello (world)", "Subject: hello (world)"},
      {" (only a comment)", "\tdummy"},
      {"\t(only a comment)  ", "\tdummy"},
      {"Content-Type: text/plain; name=\"a.txt\" (unterminated", "Content-Type: text/plain; name=\"a.txt\""},
      {"Content-Type: text/plain; name=a\\(b.txt", "Content-Type: text/plain; name=ab.txt"},
      {"Content-Type: text/plain; name=a\\", "Content-Type: text/plain; name=a"},
      // A ")" that closes a comment of an earlier line.
      {" rest of comment) charset=x", "  charset=x"},
      {"Content-Type: still comment) text/plain", "Content-Type: text/plain"},
      {"Content-Type: x) y) text/plain", "Content-Type: text/plain"},
      {"Content) x: y", "Content) x: y"},  // the ")" stands before the ":": nothing to delete
      // A further ")" with no "(" before it closes the comment too.
      {"Content-Type: a (b) c) d", "Content-Type: a  d"},
      {"X-Test(a): b", "X-Test: b"},
      {"-boundary (x)", "-boundary"},
      {"Content-Transfer-Encoding: base64", "Content-Transfer-Encoding: base64"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // A copy, so that c.in can still name the row when a check fails.
    std::string line = c.in;
    StripHeaderComments(line);
    EXPECT_EQ(line, c.out) << c.in;
  }
}

TEST(HeaderComments, FindCommentEndAndQuotedPairs) {
  std::string t = "a (b) c) rest";
  // The index belongs to the shortened text: after "(b)" is gone the closing ")" stands at 4, not
  // at its old place 7.
  EXPECT_EQ(FindCommentEnd(t, 0), 4u);
  EXPECT_EQ(t, "a  c) rest");
  std::string open = "no end (here";
  EXPECT_EQ(FindCommentEnd(open, 0), std::string::npos);
  // 5000 opening and 5001 closing parentheses: every pair is deleted from the inside out, which
  // leaves the one extra ")" at index 0.
  std::string deep(5000, '(');
  deep += std::string(5000, ')') + ")";
  EXPECT_EQ(FindCommentEnd(deep, 0), 0u);  // deep nesting, no recursion
  EXPECT_EQ(deep, ")");

  std::string q = "a\\bc\\\\d\\";
  RemoveQuotedPairs(q);
  EXPECT_EQ(q, "acd");
}

// Option 1 is the file name mode. The same Base64 word gives "a_b_c" with option 1 and "a/b:c"
// with option 0, but a broken word gets its "_" even with option 0. In the "size=3" row the
// parameter after the value is swallowed, and the incomplete escape "=3" at its end is dropped by
// the decoder.
TEST(HeaderWords, DecodeNameParameterTable) {
  struct Case {
    std::string in;
    int option;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Content-Type: application/x; name*=iso-8859-1''a%20b.txt", 1,
       "Content-Type: application/x; name=\"a b.txt\""},
      {"Content-Disposition: attachment; FILENAME*=utf-8'en'x%2Fy%3a.txt", 1,
       "Content-Disposition: attachment; filename=\"x_y_.txt\""},
      {"filename*=utf-8'x.txt", 1, "filename*=utf-8'x.txt"},  // no second apostrophe
      {"name*=us-ascii''a.txt; size=3", 1, "name=\"a.txt; size\""},  // the rest is the value
      {"Subject: =?iso-8859-1?q?x_y=3F?= end", 0, "Subject: x_y? end"},
      {"name==?utf-8?B?YS9iOmM=?=", 1, "name=a_b_c"},
      {"Subject: =?utf-8?B?YS9iOmM=?=", 0, "Subject: a/b:c"},
      {"Subject: =?utf-8?X?abc?= tail", 0, "Subject: =_utf-8_X_abc_= tail"},
      {"Subject: =?utf-8?Q?abc", 0, "Subject: =_utf-8_Q_abc"},
      {"Subject: =?utf-8 *", 0, "Subject: =_utf-8 _"},
      {"Subject: =?a?Q?x?= =?a?Q?y?=", 0, "Subject: x =?a?Q?y?="},  // the first word only
      {"Subject: =?a?Q?x=00y?=!", 0, "Subject: x!"},
      {"name = \"x.txt\" ", 1, "name=\"x.txt\""},
      {"Subject: plain", 0, "Subject: plain"},
      {"name*=iso''a.txt", 0, "name*=iso''a.txt"},  // extended parameters only for names
  };
  for (const auto& c : cases) {
    std::string line = c.in;
    DecodeNameParameter(line, c.option);
    EXPECT_EQ(line, c.out) << c.in;
  }
}

// The charset is recognised by its beginning and in any case, and the text of the word need not be
// meaningful.
TEST(HeaderWords, CjkCharsetSeen) {
  struct Case {
    std::string line;
    bool cjk;
  };
  const std::vector<Case> cases = {
      {"Subject: =?GB2312?B?xxxx?=", true}, {"Subject: =?big5?Q?a?=", true},
      {"Subject: =?Ks_c_5601?Q?a?=", true}, {"Subject: =?euc-kr?Q?a?=", true},
      {"Subject: =?iso-8859-1?Q?a?=", false}, {"Subject: none", false},
  };
  for (const auto& c : cases) {
    // DecodeNameParameter only ever sets the flag, so without this reset every row after the first
    // would see true.
    CjkCharsetSeen = false;
    std::string line = c.line;
    DecodeNameParameter(line, 0);
    EXPECT_EQ(CjkCharsetSeen, c.cjk) << c.line;
  }
  // Leaves the flag clear for later tests in the same process.
  CjkCharsetSeen = false;
}

TEST(Wildcard, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    int result;
  };
  // In "a*c" on "abcbc" the star takes "b" and ends at the first "c"; the pattern is then used up
  // while "bc" remains, so there is no match. "a*" needs at least one character after the "a",
  // which is why it fails on "a" and matches "abc".
  const std::vector<Case> cases = {
      {"*.txt", "a.b.txt", 0},  // no backtracking
      {"*.txt", "a.txt", 1},
      {"*.exe", ".exe", 1},
      {"*.EXE", "a.exe", 1},
      {"*", "x", 1},
      {"*", "", 0},
      {"", "x", 0},
      {"#.doc", "CV.DOC", 1},
      {"a?c", "abc", 1},
      {"a?c", "ac", 0},
      {"a*", "a", 0},
      {"a*", "abc", 1},
      {"*@example.com", "joe@EXAMPLE.com", 1},
      {"*x", "ab", 0},
      {"abc", "abcd", 0},
      {"abcd", "abc", 0},
      {"*.t?t", "a.txt", 1},
      {"a*c", "abcbc", 0},
      {nullptr, "x", 0},
      {"x", nullptr, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.result)
        << (c.pattern ? c.pattern : "null") << " / " << (c.text ? c.text : "null");
}

}  // namespace
