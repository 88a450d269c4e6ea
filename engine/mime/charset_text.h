#pragma once
// Text parts in a charset that does not spell ASCII as ASCII (UTF-7,
// UTF-16, UTF-32): mail readers show them decoded, so what is looked for
// in their text is looked for in the decoded text. Decoding is glibc's
// iconv, to UTF-8, streamed so that a part of any size takes little memory.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace px::engine {

// The readings of a text part's bytes a mail reader may show for its
// charset parameter, as iconv names: none for a charset whose bytes are
// ASCII where they spell ASCII (an empty list), one for UTF-7 and the
// byte-ordered forms, and for UTF-16 or UTF-32 without a byte-order mark
// both byte orders (the standard big-endian one first; readers that follow
// Windows take little-endian).
std::vector<std::string> ReadingsOfCharset(std::string_view charset, std::string_view first_bytes);

// How much of the start of a part ReadingsOfCharset looks at (a byte-order
// mark).
inline constexpr std::size_t kCharsetMarkBytes = 4;

// One text decoded as it streams in. A decoder that could not be made
// (an unknown charset) fails at once.
class CharsetDecoder {
 public:
  explicit CharsetDecoder(const std::string& charset);
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;

  // Decodes `in` (whatever of a sequence it ends inside is kept for the
  // next call) and appends the UTF-8 text to `out`. False, for good, at a
  // byte sequence the charset does not have.
  bool Feed(std::string_view in, std::string& out);
  // The end of the text: false when a sequence was left incomplete or the
  // decoder failed before.
  bool Finish(std::string& out);
  // Why it failed ("" while it has not).
  const std::string& failure() const { return failure_; }

 private:
  void* cd_;                 // iconv_t
  std::string pending_;      // bytes of a sequence not yet complete
  std::size_t decoded_ = 0;  // bytes taken so far
  std::string failure_;
};

// A short text (a name) read in `charset`, as iconv names charsets, to
// UTF-8 as mail readers show it: a byte the charset does not have, or a
// character cut off at the end, becomes U+FFFD and the rest is read on.
// False when iconv knows no such charset.
bool TextInCharset(std::string_view charset, std::string_view bytes, std::string& utf8);

// Decodes the file `source` read in `charset` into the open `target`
// (UTF-8). "" when the whole file was read and decoded; otherwise why not,
// in words.
std::string DecodeCharsetFile(const std::string& source, const std::string& charset, std::FILE* target);

}  // namespace px::engine
