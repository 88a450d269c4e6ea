#include "engine/mime/header_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace px::engine {

namespace {

struct EditCase {
  std::string in, out;
};

TEST(HeaderComments, StripTable) {
  const std::vector<EditCase> cases = {
      {"Content-Type: text/plain (comment)", "Content-Type: text/plain"},
      {"Mime-Version: 1.0 (produced by (nested) tool)", "Mime-Version: 1.0"},
      {"MIME-Version: 1.0 (a (b (c)))", "MIME-Version: 1.0"},
      // Other fields keep their comments: they are written back as they came.
      {"From: (John Doe) <j@example.com>", "From: (John Doe) <j@example.com>"},
      {"Subject: hello (world", "Subject: hello (world"},
      {"X-Test(a): b", "X-Test(a): b"},
      // A comment folded over lines is one comment in the unfolded field.
      {"Content-Type: text/plain (a\r\n long) ; name=x", "Content-Type: text/plain  ; name=x"},
      {"Content-Type: text/plain; name=\"a.txt\" (unterminated", "Content-Type: text/plain; name=\"a.txt\""},
      // Parentheses inside quoted strings are text.
      {"Content-Type: text/plain; name=\"update(.vbs\"", "Content-Type: text/plain; name=\"update(.vbs\""},
      {"Content-Type: x; boundary=\"Boundary_(ID_x)\" (c)", "Content-Type: x; boundary=\"Boundary_(ID_x)\""},
      {"Content-Type: x; name=\"a\\\"(b).txt\"", "Content-Type: x; name=\"a\\\"(b).txt\""},
      // An escaped parenthesis opens no comment; in a comment it is passed over.
      {"Content-Type: x; name=a\\(b.txt", "Content-Type: x; name=a\\(b.txt"},
      {"Content-Type: x (a \\) b) y", "Content-Type: x  y"},
      {"Content-Transfer-Encoding: base64", "Content-Transfer-Encoding: base64"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string line = c.in;
    StripHeaderComments(line);
    EXPECT_EQ(line, c.out) << c.in;
  }
}

TEST(HeaderLines, ClassifyAndFieldNames) {
  struct Case {
    std::string line;
    HeaderLine kind;
  };
  const std::vector<Case> cases = {
      {"Subject: x", HeaderLine::kField},
      {"Subject : x", HeaderLine::kField},
      {"X-a.b!c: x", HeaderLine::kField},
      {": x", HeaderLine::kField},
      {"From someone", HeaderLine::kField},
      {" folded", HeaderLine::kContinuation},
      {"\t", HeaderLine::kContinuation},
      {"", HeaderLine::kOther},
      {"no colon here", HeaderLine::kOther},
      {"bad name: x", HeaderLine::kOther},
      {"WDVPIVAlQEFQWzRcUFpYNTQo", HeaderLine::kOther},
      {"N\xE4me: x", HeaderLine::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyHeaderLine(c.line), c.kind) << c.line;
  EXPECT_EQ(FieldNameFit("content-type: x", "Content-Type"), 2);
  EXPECT_EQ(FieldNameFit("Content-Type \t: x", "Content-Type"), 1);
  EXPECT_EQ(FieldNameFit("Content-Types: x", "Content-Type"), 0);
  EXPECT_EQ(FieldNameFit("Content-Type x: y", "Content-Type"), 0);
}

TEST(HeaderWords, MimeParametersTable) {
  struct Case {
    std::string value, parameter;
    std::vector<std::string> values;
    std::string token;
  };
  const std::vector<Case> cases = {
      {" text/Plain ; name=\"a;b.txt\"", "name", {"a;b.txt"}, "text/plain"},
      {"attachment; xfilename=fake.txt; filename=real.vbs", "filename", {"real.vbs"}, "attachment"},
      // Text after the closing quote: the quoted value, and the value as
      // written for readers that unquote only a value quoted whole.
      {"x; Name = \"a\\\"b\\\\c\" tail", "name", {"a\"b\\c", "\"a\\\"b\\\\c\" tail"}, "x"},
      {"x; name=plain token.txt", "name", {"plain token.txt"}, "x"},
      // RFC 2231: sections in order, %XX decoded where the section is
      // encoded, charset and language dropped; plain form first.
      {"attachment; filename*1=\"date.vbs\"; filename*0*=utf-8''up", "filename", {"update.vbs"}, "attachment"},
      {"attachment; filename*=iso-8859-1'en'a%20b%2Fc.txt; filename=x.txt",
       "filename",
       {"x.txt", "a b/c.txt"},
       "attachment"},
      {"multipart/mixed; boundary*=''b%7E1", "boundary", {"b~1"}, "multipart/mixed"},
      // UTF-7 is decoded, as readers decode it ("+-" is "+").
      {"x; name*=UTF-7''evil+AC4-vbs", "name", {"evil.vbs"}, "x"},
      {"x; a*0*=utf-7'en'x+-; a*1=y+AOk", "a", {"x+y\xC3\xA9"}, "x"},
      {"x; name*0=a; name*2=c; name*1=b", "name", {"abc"}, "x"},
      {"x; name", "name", {""}, "x"},  // given, with no value
      {"x; name*4", "name", {""}, "x"},
      {"x; ; =a", "name", {}, "x"},
      {"x; filename=a\\\"b; name=\"c.exe\"", "name", {"c.exe"}, "x"},
      {"x; name=\"a\\", "name", {"a\\", "\"a\\"}, "x"},  // a backslash ends the value
      {"", "name", {}, ""},
  };
  for (const auto& c : cases) {
    const MimeValue v = ParseMimeValue(c.value);
    EXPECT_EQ(v.token, c.token) << c.value;
    EXPECT_EQ(ParameterValues(v, c.parameter), c.values) << c.value;
  }
}

// An RFC 2231 value also read in its charset, as readers that convert
// every charset show it; kept only where that reads otherwise.
TEST(HeaderWords, ParameterReadInItsCharset) {
  struct Case {
    std::string value, in_charset;
  };
  const std::vector<Case> cases = {
      {"x; name*=iso-2022-jp''invoice.ex%1B%28Be", "invoice.exe"},
      {"x; name*0*=cp037''%89%95%A5%96%89%83%85%4B; name*1*=%85%A7%85", "invoice.exe"},
      {"x; name*=iso-8859-1''caf%E9.doc", "caf\xC3\xA9.doc"},
      {"x; name*=utf-8''invoice%2Eexe", ""},    // reads the same
      {"x; name*=x-none''invoice.ex%1Be", ""},  // a charset iconv does not know
      {"x; name*=utf-7''evil+AC4-vbs", ""},     // decoded as its value already
      {"x; name*0=a; name*1=b", ""},            // no charset
  };
  for (const auto& c : cases) {
    const MimeValue v = ParseMimeValue(c.value);
    ASSERT_EQ(v.params.size(), 1u) << c.value;
    EXPECT_EQ(v.params[0].in_charset, c.in_charset) << c.value;
  }
}

// A parameter read where it stands without a ";" before it, as lenient
// readers read it; never inside a quoted string or as the end of another
// parameter's name (those after a ";" every reader reads).
TEST(HeaderWords, LenientParameterValuesTable) {
  std::string many;
  for (int i = 0; i < 20; ++i) many += " name=n" + std::to_string(i);
  std::vector<std::string> first16;
  for (int i = 0; i < 16; ++i) first16.push_back("n" + std::to_string(i));
  struct Case {
    std::string value, parameter;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {" attachment filename=\"evil.vbs\"", "filename", {"evil.vbs"}},
      {" attachment filename=evil.vbs size=12", "filename", {"evil.vbs"}},
      {" attachment FileName = evil.vbs;size=12", "filename", {"evil.vbs"}},
      {" attachment name=a b.txt", "name", {"a b.txt"}},
      {"filename=evil.vbs", "filename", {"evil.vbs"}},
      {" attachment; filename=a.vbs", "filename", {}},
      {" attachment; filename*0*=utf-8''a; filename*1=b.vbs", "filename", {}},
      {" inline filename*=utf-8''evil%2Evbs", "filename", {"evil.vbs"}},
      {" application/x name=\"a.vbs\" filename=b.vbs", "name", {"a.vbs"}},
      {" attachment filename=", "filename", {""}},
      {" attachment x-filename=a.vbs", "filename", {}},
      {" attachment filename=a.vbs", "name", {}},
      {" attachment; note=\"filename=a.vbs\"", "filename", {}},
      {" attachment; note=\"a\\\" filename=a.vbs\"", "filename", {}},
      {" attachment filename", "filename", {}},
      {many, "name", first16},
      {"", "filename", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LenientParameterValues(c.value, c.parameter), c.values) << c.value;
}

// The media type as readers that read the type and subtype as tokens
// (GMime) read it; "" where they read none and fall back to
// application/octet-stream.
TEST(HeaderWords, TokenMediaTypeTable) {
  using namespace std::string_literals;
  struct Case {
    std::string value, type;
  };
  const std::vector<Case> cases = {
      {" text/plain; charset=us-ascii", "text/plain"},
      {" Message/RFC822", "message/rfc822"},
      {" (c) message / (d) rfc822 (e)", "message/rfc822"},
      {"\r\n\tmessage/rfc822", "message/rfc822"},
      {" text/pl ain", "text/pl"},
      {" multipart/mix\x01"
       "ed; boundary=b",
       "multipart/mix"},
      {" message/r\x9d"
       "fc822",
       "message/r\x9d"
       "fc822"},
      {" text/p.l+a_i~n{x}", "text/p.l+a_i~n{x}"},
      {" text/pl"s + '\0' + "ain", "text/pl"},
      {" text", ""},
      {" text/", ""},
      {" text/:plain", ""},
      {" multipart/[mixed]; boundary=b", ""},
      {" text/\x01plain", ""},
      {" \"text\"/plain", ""},
      {" te(c)xt/plain", ""},
      {" (unclosed text/plain", ""},
      {"", ""},
      {" multipart/mixed; boundary=b", "multipart/mixed"},
      {"multipart/; boundary=b", ""},
      {"multipart/(none); boundary=b", ""},
      {" ( a (nested) \\) c ) multipart / mixed", "multipart/mixed"},
      {"multipart//mixed", ""},
      {"\x01multipart/mixed", ""},
      {"multipart/mixed\0"s, "multipart/mixed"},
      {"(a\0b) multipart/mixed"s, ""},  // the value ends at the NUL, in the comment
      {"multipart/\xe9", "multipart/\xe9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenMediaType(c.value), c.type) << c.value;
}

TEST(HeaderWords, EncodedWordsAndHeaderSafeText) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"=?utf-8?B?dXBkYXRlLnZicw==?=", "update.vbs"},
      {"=?iso-8859-1?Q?my_file=2Etxt?= =?utf-8?Q?_2?=", "my file.txt 2"},
      {"a =?x?Q?b?= c", "a b c"},
      {"=?x?Z?b?= =?bad", "=?x?Z?b?= =?bad"},
      {"=?utf-8?B?YQBi?=", "a"},
      {"=?utf-8?q?wire_th?= =?utf-8?q?e_funds?=", "wire the funds"},
      {"=?utf-8?q?wire_th?= \t =?utf-8?q?e_funds?= x", "wire the funds x"},
      {"=?utf-8?Q?wire_the_?= =?utf-8?Q?funds?=", "wire the funds"},  // a blank ending a word stays
      {"=?utf-8?Q?wire__?=x", "wire  x"},
      {"=?a?Q?x?= y =?a?Q?z?=", "x y z"},
      {"=?a?Q?x?= =?a?Z?y?= =?a?Q?z?=", "x =?a?Z?y?= z"},
      {"=?utf-7?Q?evil+AC4-vbs?=", "evil.vbs"},
      {"=?UTF-7*en?B?ZXZpbCtBQzQtdmJz?=", "evil.vbs"},
      {"=?utf-7?Q?+2D3eAA-x+-1?=", "\xF0\x9F\x98\x80x+1"},
      {"=?utf-8?B?aW52b2ljZS5leGU?=", "invoice.exe"},  // without its padding
      {"=?utf-8?B?aW52b2ljZS5leA?=", "invoice.ex"},
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    DecodeEncodedWords(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
  // Each word read in its charset, as readers that convert every charset
  // show it; a charset iconv does not know leaves the bytes.
  const std::vector<Case> in_charset = {
      {"=?iso-2022-jp?Q?invoice.ex=1B(Be?=", "invoice.exe"},
      {"=?iso-8859-1?Q?caf=E9?= =?utf-8?Q?.doc?=", "caf\xC3\xA9.doc"},
      {"a =?x-none?Q?b=1B?= c", "a b\x1B c"},
      {"=?utf-7?Q?evil+AC4-vbs?=", "evil.vbs"},
      {std::string("=?utf-8?Q?a=00b?=", 17), std::string("a\0b", 3)},  // NULs kept
  };
  for (const auto& c : in_charset) {
    std::string t = c.in;
    DecodeEncodedWordsInCharset(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
  EXPECT_EQ(HeaderSafeText("a\r\nBcc: b\x01", ""), "a  Bcc: b ");
  EXPECT_EQ(HeaderSafeText("caf\xE9", "iso-8859-1"), "=?iso-8859-1?B?Y2Fm6Q==?=");
  EXPECT_EQ(HeaderSafeText(std::string(50, '\xE9'), "x").find("?=\r\n =?x?B?"), 66u);
  EXPECT_EQ(FirstEncodedWordCharset("re: =?UTF-8*en?Q?x?="), "UTF-8");
  EXPECT_EQ(FirstEncodedWordCharset("=?a\r\nb?Q?x?="), "");
}

TEST(HeaderWords, DecodeNameParameterTable) {
  struct Case {
    std::string in;
    int option;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Content-Type: application/x; name*=iso-8859-1''a%20b.txt", 1, "Content-Type: application/x; name=\"a b.txt\""},
      {"Content-Disposition: attachment; FILENAME*=utf-8'en'x%2Fy%3a.txt", 1,
       "Content-Disposition: attachment; filename=\"x_y_.txt\""},
      {"filename*=utf-8'x.txt", 1, "filename*=utf-8'x.txt"},             // no second apostrophe
      {"name*=us-ascii''a.txt; size=3", 1, "name=\"a.txt; size=3\""},    // the rest is the value
      {"Subject: =?iso-8859-1?q?x_y=3F?= end", 0, "Subject: x y? end"},  // "_" is a blank
      {"Subject: =?utf-8?q?wire_the_funds=5F?=", 0, "Subject: wire the funds_"},
      {"name==?utf-8?Q?my_file.vbs?=", 1, "name=my file.vbs"},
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

TEST(HeaderWords, CjkCharsetSeen) {
  struct Case {
    std::string line;
    bool cjk;
  };
  const std::vector<Case> cases = {
      {"Subject: =?GB2312?B?xxxx?=", true},   {"Subject: =?big5?Q?a?=", true},
      {"Subject: =?Ks_c_5601?Q?a?=", true},   {"Subject: =?euc-kr?Q?a?=", true},
      {"Subject: =?iso-8859-1?Q?a?=", false}, {"Subject: none", false},
  };
  for (const auto& c : cases) {
    bool seen = false;
    std::string line = c.line;
    DecodeNameParameter(line, 0, &seen);
    EXPECT_EQ(seen, c.cjk) << c.line;
  }
}

TEST(Wildcard, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    int result;
  };
  const std::vector<Case> cases = {
      {"*.txt", "a.b.txt", 0},  // no backtracking
      {"*.txt", "a.txt", 1},   {"*.exe", ".exe", 1}, {"*.EXE", "a.exe", 1},
      {"*", "x", 1},           {"*", "", 0},         {"", "x", 0},
      {"#.doc", "CV.DOC", 1},  {"a?c", "abc", 1},    {"a?c", "ac", 0},
      {"a*", "a", 0},          {"a*", "abc", 1},     {"*@example.com", "joe@EXAMPLE.com", 1},
      {"*x", "ab", 0},         {"abc", "abcd", 0},   {"abcd", "abc", 0},
      {"*.t?t", "a.txt", 1},   {"a*c", "abcbc", 0},  {nullptr, "x", 0},
      {"x", nullptr, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.result)
        << (c.pattern ? c.pattern : "null") << " / " << (c.text ? c.text : "null");
}

}  // namespace

}  // namespace px::engine
