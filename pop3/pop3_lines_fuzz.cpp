// The POP3 reply reader: received bytes cut into chunks by the fuzzer's
// first byte, split into lines and read as listings and dot-stuffed lines.
// Every line must be what splitting the bytes at LF (one CR before it
// dropped) gives, never longer than the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pop3/pop3_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  px::pop3::LineSplitter splitter;
  std::size_t expected_from = 0;
  std::string line;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    splitter.Append(input.substr(at, chunk));
    for (;;) {
      const auto r = splitter.Next(&line);
      if (r != px::pop3::LineSplitter::Result::kLine) break;
      const std::size_t lf = input.find('\n', expected_from);
      if (lf == std::string_view::npos) std::abort();
      std::string_view want = input.substr(expected_from, lf - expected_from);
      if (!want.empty() && want.back() == '\r') want.remove_suffix(1);
      if (line != want || line.size() > px::pop3::kMaxLine) std::abort();
      expected_from = lf + 1;
      const auto listing = px::pop3::ParseListLine(line);
      const auto uidl = px::pop3::ParseUidlLine(line);
      if (listing.number < 0 || listing.size < 0 || uidl.number < 0) std::abort();
      for (char c : uidl.uid)
        if (c < '!' || c > '~') std::abort();
      const std::string_view body = px::pop3::Unstuff(line, false);
      if (body.size() + 1 < line.size()) std::abort();
    }
  }
  return 0;
}
