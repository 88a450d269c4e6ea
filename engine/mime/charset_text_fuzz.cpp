// Fuzz target: a text decoded from UTF-7, UTF-16 or UTF-32 (the first byte
// picks the charset) gives the same text or the same refusal fed whole and
// byte by byte; the readings of a charset name never fail.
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
  return 0;
}
