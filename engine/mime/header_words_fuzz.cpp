// Fuzz target: header comment removal, encoded words and parameters (read
// as standard and as lenient readers read them), names read in the charset
// their encoded word or RFC 2231 value names, and the wildcard match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/mime/header_words.h"

using namespace px::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string a = in;
  StripHeaderComments(a);
  if (a.size() > std::max<size_t>(in.size(), 6)) std::abort();
  for (int option = 0; option < 2; ++option) {
    std::string b = in;
    DecodeNameParameter(b, option);
    if (b.size() > in.size() + 2) std::abort();
    if (option == 1 && in.find("=?") == std::string::npos && in.find("*=") == std::string::npos && b.size() > in.size())
      std::abort();
  }
  for (const char* parameter : {"filename", "name"})
    for (const std::string& v : LenientParameterValues(in, parameter))
      if (v.size() > in.size()) std::abort();
  // Names in their charsets: encoded words, and RFC 2231 values of a
  // parsed field; parameter names come lower-cased.
  {
    std::string w = in;
    DecodeEncodedWordsInCharset(w);
    const MimeValue value = ParseMimeValue(in);
    for (const MimeParameter& p : value.params)
      for (const char c : p.name)
        if (c >= 'A' && c <= 'Z') std::abort();
    (void)ParameterValues(value, "filename");
  }
  size_t cut = in.find('\0');
  std::string pattern = in.substr(0, cut);
  std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  int m = WildcardMatch(pattern.c_str(), text.c_str());
  if (m != 0 && m != 1) std::abort();
  return 0;
}
