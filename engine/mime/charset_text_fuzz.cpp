// Fuzz target: a text decoded from UTF-7, UTF-16 or UTF-32 (the first byte
// picks the charset) gives the same text or the same refusal fed whole and
// byte by byte; the readings of a charset name never fail. The same bytes
// as a name read in a charset a parameter or encoded word may name (the
// high bits of the first byte pick it): known charsets are read, the text
// is UTF-8 throughout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/mime/charset_text.h"

using namespace px::engine;

namespace {

bool Decode(const std::string& charset, std::string_view in, std::size_t step, std::string& out) {
  CharsetDecoder decoder(charset);
  for (std::size_t at = 0; at < in.size(); at += step)
    if (!decoder.Feed(in.substr(at, step), out)) return false;
  return decoder.Finish(out);
}

// Well-formed UTF-8: no stray or missing continuation byte, no surrogate,
// nothing above U+10FFFF, no longer form than needed.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80                ? 0
                          : c >= 0xC2 && c < 0xE0 ? 1
                          : c >= 0xE0 && c < 0xF0 ? 2
                          : c >= 0xF0 && c < 0xF5 ? 3
                                                  : 4;
    if (n == 4 || s.size() - i <= n) return false;
    std::uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kCharsets[] = {"UTF-7", "UTF-16", "UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"};
  const std::string charset = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string whole, bytewise;
  const bool a = Decode(charset, in, in.size() + 1, whole);
  const bool b = Decode(charset, in, 1, bytewise);
  if (a != b || (a && whole != bytewise)) std::abort();
  (void)ReadingsOfCharset(in, in);
  // Not UTF-8: a name in it keeps its bytes as they stand, and glibc's
  // UTF-8 reader lets through forms above U+10FFFF.
  static const char* const kNameCharsets[] = {
      "ISO-2022-JP", "UTF-7",        "IBM037", "UTF-16", "SHIFT_JIS", "GB18030", "BIG5-HKSCS",  "KOI8-R",
      "ISO-8859-1",  "WINDOWS-1252", "EUC-KR", "UTF-32", "TSCII",     "CP1255",  "ISO-2022-KR", "NO-SUCH-CHARSET"};
  const std::string name_charset = kNameCharsets[data[0] >> 4];
  std::string name;
  if (TextInCharset(name_charset, in, name) != (name_charset != "NO-SUCH-CHARSET") || !IsUtf8(name)) std::abort();
  return 0;
}
