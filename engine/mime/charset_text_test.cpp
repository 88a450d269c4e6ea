// Texts in UTF-7, UTF-16 and UTF-32 decoded as mail readers show them, fed
// whole and byte by byte.
#include "engine/mime/charset_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace px::engine {
namespace {

std::string Utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// Decodes `in` fed in pieces of `step` bytes: the text, or "!" and why not.
std::string Decode(const std::string& charset, const std::string& in, std::size_t step) {
  CharsetDecoder decoder(charset);
  std::string out;
  for (std::size_t at = 0; at < in.size(); at += step)
    if (!decoder.Feed(std::string_view(in).substr(at, step), out)) return "!" + decoder.failure();
  if (!decoder.Finish(out)) return "!" + decoder.failure();
  return out;
}

TEST(CharsetText, DecodedWholeAndByteByByte) {
  struct Case {
    const char* what;
    std::string charset;
    std::string in;
    std::string out;  // "!" and a piece of why: cannot be decoded whole
  } cases[] = {
      {"UTF-7 shifted letters", "UTF-7", "Please +AHcAaQByAGU- the funds", "Please wire the funds"},
      {"UTF-7 umlauts", "UTF-7", "Gr+APw-+AN8-e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"UTF-7 plus", "UTF-7", "1 +- 1", "1 + 1"},
      {"UTF-7 a byte over 127", "UTF-7", "a +AHc\x80 b", "!not in its charset"},
      {"UTF-16 mark little-endian", "UTF-16", "\xff\xfe" + Utf16("wire", true), "wire"},
      {"UTF-16 mark big-endian", "UTF-16", "\xfe\xff" + Utf16("wire", false), "wire"},
      {"UTF-16BE", "UTF-16BE", Utf16("wire", false), "wire"},
      {"UTF-16LE", "UTF-16LE", Utf16("wire", true), "wire"},
      {"UTF-16LE a pair", "UTF-16LE", std::string("\x3d\xd8\x00\xde", 4), "\xF0\x9F\x98\x80"},
      {"UTF-16 cut inside a character", "UTF-16LE", Utf16("wire", true) + "w", "!ends inside a character"},
      {"UTF-16 a lone surrogate", "UTF-16LE", Utf16("wi", true) + std::string("\x00\xd8", 2) + Utf16("re", true),
       "!not in its charset"},
      {"UTF-32BE", "UTF-32BE", std::string("\0\0\0w\0\0\0i", 8), "wi"},
      {"empty", "UTF-16", "", ""},
      {"no such charset", "X-NO-SUCH-CHARSET", "a", "!has no decoder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t step : {c.in.size() + 1, std::size_t{1}}) {
      SCOPED_TRACE(step);
      const std::string got = Decode(c.charset, c.in, step);
      if (c.out.rfind('!', 0) == 0) {
        ASSERT_EQ(got.rfind('!', 0), 0u) << got;
        EXPECT_NE(got.find(c.out.substr(1)), std::string::npos) << got;
      } else {
        EXPECT_EQ(got, c.out);
      }
    }
  }
}

TEST(CharsetText, ReadingsOfCharset) {
  struct Case {
    std::string charset;
    std::string first;
    std::vector<std::string> readings;
  } cases[] = {
      {"us-ascii", "", {}},
      {"utf-8", "", {}},
      {"iso-8859-1", "", {}},
      {"UTF-7", "", {"UTF-7"}},
      {"\"utf-7\"", "", {"UTF-7"}},
      {"utf-16", "\xff\xfe", {"UTF-16"}},
      {"UTF_16", "\xfe\xff", {"UTF-16"}},
      {"utf-16", "ab", {"UTF-16BE", "UTF-16LE"}},
      {"utf16le", "\xff\xfe", {"UTF-16LE"}},
      {"UTF-16BE", "", {"UTF-16BE"}},
      {"utf-32", std::string("\xff\xfe\0\0", 4), {"UTF-32"}},
      {"utf-32", "abcd", {"UTF-32BE", "UTF-32LE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadingsOfCharset(c.charset, c.first), c.readings) << c.charset;
}

// A name read in the charset the mail gives it: a byte the charset does
// not have, or a character cut off at the end, is U+FFFD and the rest is
// read on, as readers replace it.
TEST(CharsetText, TextInCharset) {
  struct Case {
    std::string charset, in;
    bool known;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"iso-2022-jp", "invoice.ex\x1B(Be", true, "invoice.exe"},
      {"UTF-7", "invoice+AC4-exe", true, "invoice.exe"},
      {"cp037", "\x89\x95\xA5\x4B\x85\xA7\x85", true, "inv.exe"},
      {"utf-8", "a\xFF.exe", true, "a\xEF\xBF\xBD.exe"},
      {"utf-8", "a.ex\xC3", true, "a.ex\xEF\xBF\xBD"},
      {"utf-16le", Utf16("a.exe", true), true, "a.exe"},
      {"utf-8", "", true, ""},
      {"x-none", "a.exe", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(TextInCharset(c.charset, c.in, out), c.known) << c.charset;
    EXPECT_EQ(out, c.out) << c.charset;
  }
}

}  // namespace
}  // namespace px::engine
