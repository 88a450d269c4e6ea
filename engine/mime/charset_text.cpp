// Text parts decoded from UTF-7, UTF-16 and UTF-32 through glibc's iconv.
#include "engine/mime/charset_text.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/group_files.h"

namespace px::engine {

namespace {

// The charset parameter's name, lower-cased, without blanks, quotes or "_"
// (readers take "UTF_16" and "utf16" alike).
std::string CharsetKey(std::string_view charset) {
  // Hyphens and single quotes go too, so "UTF-16_LE" in quotes becomes utf16le. The names compared
  // with a key must therefore be written in lower case without any of these characters.
  std::string key;
  for (char c : charset) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '-' || c == '_') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

// substr stops at the end of `bytes`, so a text shorter than the mark compares unequal and needs
// no length check.
bool Starts(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

}  // namespace

// A name that states its byte order wins over a mark: "utf16le" gives UTF-16LE whatever the first
// bytes are. `first_bytes` counts only for names that leave the order open.
std::vector<std::string> ReadingsOfCharset(std::string_view charset, std::string_view first_bytes) {
  const std::string key = CharsetKey(charset);
  if (key == "utf7" || key == "unicode11utf7" || key == "csunicode11utf7") return {"UTF-7"};
  if (key == "utf16be" || key == "unicodefffe") return {"UTF-16BE"};
  if (key == "utf16le") return {"UTF-16LE"};
  if (key == "utf32be") return {"UTF-32BE"};
  if (key == "utf32le") return {"UTF-32LE"};
  if (key == "utf16" || key == "unicode" || key == "csunicode" || key == "ucs2") {
    // With a byte-order mark every reader takes its order (iconv's UTF-16
    // reads and drops it).
    if (Starts(first_bytes, "\xfe\xff") || Starts(first_bytes, "\xff\xfe")) return {"UTF-16"};
    return {"UTF-16BE", "UTF-16LE"};
  }
  if (key == "utf32" || key == "ucs4") {
    // The length 4 is needed because of the NULs: taken as a C string, "\0\0\xfe\xff" would be
    // empty, and an empty mark matches every text.
    if (Starts(first_bytes, std::string_view("\0\0\xfe\xff", 4)) ||
        Starts(first_bytes, std::string_view("\xff\xfe\0\0", 4)))
      return {"UTF-32"};
    return {"UTF-32BE", "UTF-32LE"};
  }
  return {};
}

CharsetDecoder::CharsetDecoder(const std::string& charset) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  // iconv_open reports failure as -1, not null. Turned into null here, it lets the destructor test
  // the pointer, while the failure text keeps Feed and Finish from using it.
  cd_ = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
  if (!cd_) failure_ = "the charset " + charset + " has no decoder here: " + std::strerror(errno);
}

CharsetDecoder::~CharsetDecoder() {
  if (cd_) ::iconv_close(static_cast<iconv_t>(cd_));
}

bool CharsetDecoder::Feed(std::string_view in, std::string& out) {
  if (!failure_.empty()) return false;
  // Joined to what the last call left over, so that a split sequence lies in one piece. In
  // UTF-16LE a lone "w" byte yields nothing and waits; the 0 byte of the next call completes it.
  pending_.append(in);
  // Points into pending_, which must not change until the loop is done.
  char* from = pending_.data();
  std::size_t from_left = pending_.size();
  char chunk[4096];
  while (from_left > 0) {
    char* to = chunk;
    std::size_t to_left = sizeof chunk;
    const std::size_t r = ::iconv(static_cast<iconv_t>(cd_), &from, &from_left, &to, &to_left);
    // Taken before the result is looked at, since iconv may have written text before it stopped.
    // So `out` can have grown even when this returns false.
    out.append(chunk, sizeof chunk - to_left);
    if (r != static_cast<std::size_t>(-1)) continue;
    // The chunk is full. iconv has moved `from` past what it used, so the next turn goes on with
    // an empty chunk.
    if (errno == E2BIG) continue;
    if (errno == EINVAL) break;  // a sequence the next piece finishes
    // The offset counts from 0 over the whole text: bytes used up by earlier calls plus the place
    // in pending_. A bad sequence after two good UTF-16 characters is at byte 4, however the text
    // was cut.
    failure_ = "a byte sequence at its byte " +
               std::to_string(decoded_ + static_cast<std::size_t>(from - pending_.data())) + " is not in its charset";
    return false;
  }
  // Must come before the erase, which changes the size that both lines work from.
  decoded_ += pending_.size() - from_left;
  pending_.erase(0, pending_.size() - from_left);
  return true;
}

bool CharsetDecoder::Finish(std::string& out) {
  if (!failure_.empty()) return false;
  if (!pending_.empty()) {
    failure_ = "it ends inside a character";
    return false;
  }
  // A stateful charset (UTF-7) may still hold bits of a shifted sequence.
  char chunk[64];
  char* to = chunk;
  std::size_t to_left = sizeof chunk;
  // Without input, iconv writes out what it still holds and goes back to its initial state.
  if (::iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, &to, &to_left) == static_cast<std::size_t>(-1)) {
    failure_ = std::string("its end cannot be decoded: ") + std::strerror(errno);
    return false;
  }
  out.append(chunk, sizeof chunk - to_left);
  return true;
}

bool TextInCharset(std::string_view charset, std::string_view bytes, std::string& utf8) {
  // Cleared first, so an unknown charset leaves an empty text and not the caller's old one.
  utf8.clear();
  const iconv_t cd = ::iconv_open("UTF-8", std::string(charset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD
  std::string in(bytes);
  char* from = in.data();
  std::size_t from_left = in.size();
  char chunk[1024];
  // Reads the input until none is left, then flushes; only a flushing turn leaves the loop. An
  // empty text goes straight to the flush.
  for (;;) {
    char* to = chunk;
    std::size_t to_left = sizeof chunk;
    // The input read, a stateful charset (UTF-7, ISO-2022-JP) gives up
    // what its shift state still holds.
    const bool flushing = from_left == 0;
    const std::size_t r =
        flushing ? ::iconv(cd, nullptr, nullptr, &to, &to_left) : ::iconv(cd, &from, &from_left, &to, &to_left);
    // Saved at once, because the append may allocate and change errno.
    const int error = errno;
    utf8.append(chunk, sizeof chunk - to_left);
    if (r != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      continue;
    }
    if (error == E2BIG) continue;
    // Held bits that cannot be converted are dropped without a replacement character.
    if (flushing) break;
    utf8 += kReplacement;
    if (error == EINVAL) {  // a character cut off at the end
      // What remains is one unfinished character, so it gets a single U+FFFD, and the next turn
      // flushes.
      from_left = 0;
      continue;
    }
    // Only one byte is skipped and reading resumes right after it: "a\xFF.exe" in UTF-8 keeps its
    // ".exe".
    ++from;  // a byte the charset does not have
    --from_left;
  }
  ::iconv_close(cd);
  return true;
}

// `target` is neither flushed nor closed here, and after a failure it may already hold the text of
// earlier blocks.
std::string DecodeCharsetFile(const std::string& source, const std::string& charset, std::FILE* target) {
  CharsetDecoder decoder(charset);
  if (!decoder.failure().empty()) return decoder.failure();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(px::fopen_group(source, "rb"), &std::fclose);
  if (!in) return "it cannot be read: " + std::string(std::strerror(errno));
  std::string out;
  char block[65536];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, in.get());
    if (n > 0 && !decoder.Feed(std::string_view(block, n), out)) return decoder.failure();
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), target) != out.size())
      return "its decoded text cannot be written: " + std::string(std::strerror(errno));
    // Feed appends, so without this each block would be written again with the next; it also keeps
    // memory to one block's text.
    out.clear();
    // A short read means the end or an error, which ferror tells apart below.
    if (n < sizeof block) break;
  }
  if (std::ferror(in.get())) return "it cannot be read to its end: " + std::string(std::strerror(errno));
  // Comes after the ferror check, so a failed read is not reported as a text that ends inside a
  // character.
  if (!decoder.Finish(out)) return decoder.failure();
  if (!out.empty() && std::fwrite(out.data(), 1, out.size(), target) != out.size())
    return "its decoded text cannot be written: " + std::string(std::strerror(errno));
  return "";
}

}  // namespace px::engine
