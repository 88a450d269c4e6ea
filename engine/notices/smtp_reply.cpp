#include "engine/notices/smtp_reply.h"

namespace px::engine {

namespace {

// One line without its CR and LF; false when the bytes ended before its LF
// or the line ran past its bound.
bool ReadReplyLine(const SmtpByteSource& next_byte, std::string& line) {
  line.clear();
  for (std::size_t read = 0;; ++read) {
    // A server that never ends its line gets no more than this.
    if (read >= kSmtpReplyMaxBytes) return false;
    char c = 0;
    if (!next_byte(c)) return false;
    if (c == '\r') continue;
    if (c == '\n') return true;
    if (line.size() < kSmtpReplyLineSize - 1) line += c;
  }
}

}  // namespace

SmtpReply ReadSmtpReply(const SmtpByteSource& next_byte) {
  SmtpReply reply;
  for (int lines = 0;; ++lines) {
    // Nor an endless run of continuation lines.
    if (lines >= kSmtpReplyMaxLines || !ReadReplyLine(next_byte, reply.line)) {
      reply.kind = SmtpReplyKind::kBroken;
      return reply;
    }
    const std::string& line = reply.line;
    if (!line.empty() && (line[0] == '1' || line[0] == '2' || line[0] == '3')) {
      if (line.size() < 4 || line[3] == ' ') {
        reply.kind = SmtpReplyKind::kPositive;
        return reply;
      }
      continue;
    }
    reply.kind = SmtpReplyKind::kNegative;
    return reply;
  }
}

}  // namespace px::engine
