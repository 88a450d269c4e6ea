#include "engine/notices/smtp_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace px::engine {
namespace {

// The reply read from `bytes`, and how many of them were read.
SmtpReply Read(const std::string& bytes, std::size_t& used) {
  used = 0;
  return ReadSmtpReply([&](char& c) {
    if (used == bytes.size()) return false;
    c = bytes[used++];
    return true;
  });
}

TEST(SmtpReply, LinesUpToTheDecidingOne) {
  struct Case {
    std::string bytes;
    SmtpReplyKind kind;
    std::string line;
    std::size_t used;  // bytes read
  };
  const std::string long_line = "250 " + std::string(2000, 'x') + "\r\n";
  const Case cases[] = {
      {"220 ready\r\n", SmtpReplyKind::kPositive, "220 ready", 11},
      {"250-one\r\n250-two\r\n250 three\r\n221 next\r\n", SmtpReplyKind::kPositive, "250 three", 29},
      {"354\n", SmtpReplyKind::kPositive, "354", 4},
      {"250-one\r\n550 no\r\n", SmtpReplyKind::kNegative, "550 no", 17},
      {"\r\n250 ok\r\n", SmtpReplyKind::kNegative, "", 2},
      {"250-one\r\n250 two", SmtpReplyKind::kBroken, "250 two", 16},
      {"", SmtpReplyKind::kBroken, "", 0},
      // A long line keeps its first 1,023 characters and is read to its end.
      {long_line, SmtpReplyKind::kPositive, long_line.substr(0, kSmtpReplyLineSize - 1), long_line.size()},
      // A line that never ends is given up on at its bound.
      {std::string(kSmtpReplyMaxBytes + 10, 'x'), SmtpReplyKind::kBroken, std::string(kSmtpReplyLineSize - 1, 'x'),
       kSmtpReplyMaxBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    std::size_t used = 0;
    const SmtpReply reply = Read(c.bytes, used);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.line, c.line);
    EXPECT_EQ(used, c.used);
  }
}

TEST(SmtpReply, EndlessContinuationIsBroken) {
  std::string lines;
  for (int i = 0; i < kSmtpReplyMaxLines; ++i) lines += "250-more\r\n";
  std::size_t used = 0;
  EXPECT_EQ(Read(lines + "250 end\r\n", used).kind, SmtpReplyKind::kBroken);
  EXPECT_EQ(used, lines.size());
  lines.resize(lines.size() - 10);
  EXPECT_EQ(Read(lines + "250 end\r\n", used).kind, SmtpReplyKind::kPositive);
}

}  // namespace
}  // namespace px::engine
