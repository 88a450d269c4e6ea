#pragma once
// Reading an SMTP server's reply: its lines one by one from the bytes the
// server sends, up to the last line of the reply ("250 ok" after any number
// of "250-..." lines). No socket here: the caller hands the bytes in, one
// at a time, and decides how long it waits for them.
#include <cstddef>
#include <functional>
#include <string>

namespace px::engine {

// Bounds of one reply: a line keeps its first 1,023 characters (the rest
// is read and dropped), a line that runs past 64 KB without its end is a
// broken reply, and so is a reply of more than 512 lines.
inline constexpr std::size_t kSmtpReplyLineSize = 1024;
inline constexpr std::size_t kSmtpReplyMaxBytes = 64 * 1024;
inline constexpr int kSmtpReplyMaxLines = 512;

enum class SmtpReplyKind {
  kPositive,  // the last line begins with 1, 2 or 3
  kNegative,  // a line begins with anything else: the reply ends there
  kBroken,    // no whole reply came (the bytes ended, or a bound above was passed)
};

struct SmtpReply {
  SmtpReplyKind kind = SmtpReplyKind::kBroken;
  std::string line;  // the line that decided the reply (CR dropped, cut at 1,023 characters)
};

// The next byte the server sent; false when none came (in time) or the
// connection ended.
using SmtpByteSource = std::function<bool(char&)>;

SmtpReply ReadSmtpReply(const SmtpByteSource& next_byte);

}  // namespace px::engine
