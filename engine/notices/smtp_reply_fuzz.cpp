// libFuzzer target: an SMTP server's reply as the notice sender reads it.
// Input: the bytes the server sends. A reply ends at the LF of its deciding
// line and never reads past it; the line kept has no CR or LF and stays
// within its bound; a positive reply's line is a last line of 1xx to 3xx.
#include <cstddef>
#include <cstdint>

#include "engine/notices/smtp_reply.h"
#include "platform/fuzz_check.h"

using namespace px::engine;

using px::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const SmtpReply reply = ReadSmtpReply([&](char& c) {
    if (at == size) return false;
    c = static_cast<char>(data[at++]);
    return true;
  });
  check(reply.line.size() < kSmtpReplyLineSize);
  check(reply.line.find_first_of("\r\n") == std::string::npos);
  if (reply.kind != SmtpReplyKind::kBroken) check(at > 0 && data[at - 1] == '\n');
  if (reply.kind == SmtpReplyKind::kPositive) {
    check(!reply.line.empty() && reply.line[0] >= '1' && reply.line[0] <= '3');
    check(reply.line.size() < 4 || reply.line[3] == ' ');
  }
  if (reply.kind == SmtpReplyKind::kNegative) check(reply.line.empty() || reply.line[0] < '1' || reply.line[0] > '3');
  return 0;
}
