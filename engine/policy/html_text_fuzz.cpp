// libFuzzer target: the text a mail reader shows of hostile HTML, for the
// phrase search. Seeds: engine/testdata/htmltext (scripts/fuzz.sh).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/policy/html_text.h"

using namespace px::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::string text = in;
  StripHtmlTags(text);
  // Never longer; without markup or references, left as it is; without
  // references, no tag is left over.
  if (text.size() > in.size()) __builtin_trap();
  const bool markup = in.find('<') != std::string::npos, references = in.find('&') != std::string::npos;
  if (!markup && !references && text != in) __builtin_trap();
  if (!references && text.find('<') != std::string::npos) __builtin_trap();
  // The buffer form gives the same text and clears what is left of it.
  std::vector<char> buffer(in.begin(), in.end());
  std::size_t length = buffer.size();
  StripHtmlTags(buffer.data(), length);
  if (std::string(buffer.data(), length) != text) __builtin_trap();
  for (std::size_t i = length; i < buffer.size(); ++i)
    if (buffer[i] != '\0') __builtin_trap();
  return 0;
}
