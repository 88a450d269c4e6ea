// Splitter: the text of a mail forwarded inline (a message/rfc822 part
// without a name or a disposition), which the phrase search reads: its text
// parts are marked so, in a multipart or a mail forwarded in it too, and its
// Subject is kept as readers show it; one that came encoded is marked whole
// as it decodes; a mail forwarded as an attachment is not. Each message is read whole, through a one-byte read buffer
// and in small pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mime/mail_reader.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/split_test_support.h"
#include "engine/mime/splitter.h"

namespace px::engine {
namespace {

const std::string kHead = "X-Really-To: <bob@example.com>\r\nFrom: a@x.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
const std::string kInner =
    "From: e@y.example\r\nSubject: =?utf-8?Q?fw_?=\r\n =?utf-8?B?bm90ZQ==?=\r\nMIME-Version: 1.0\r\n";

std::string Forwarding(const std::string& part_fields, const std::string& inner) {
  return kHead + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n" +
         "--b\r\nContent-Type: message/rfc822\r\n" + part_fields + "\r\n" + inner + "--b--\r\n";
}

// The kept content files of the parts after the first body, each marked "F"
// when read as a forwarded mail's text, and the forwarded subjects.
std::string Marks(SplitBench& bench, const std::string& message, const MailReadSizes& sizes) {
  bench.set_read_sizes(sizes);
  const SplitResult r = bench.Split(message);
  std::string out = r.started ? "" : "not started ";
  for (const PartNode& n : part_list())
    if (n.kind == kPartAttachment) out += std::string(n.in_forwarded_mail ? "F" : "-") + (n.html ? "h " : "t ");
  for (const std::string& s : CurrentMessage().state.forwarded_subjects) out += "[" + s + "]";
  bench.set_read_sizes({});
  return out;
}

TEST(SplitterForwarded, TextOfMailsForwardedInline) {
  const std::string text = "Content-Type: text/plain\r\n\r\nbuy now\r\n";
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\nbuy\r\n"
      "--in\r\nContent-Type: text/html\r\n\r\n<p>buy</p>\r\n--in--\r\n";
  struct Case {
    const char* what;
    std::string message;
    std::string want;
  } cases[] = {
      {"inline, plain text", Forwarding("", kInner + text), "Ft [ fw note]"},
      {"inline, a multipart", Forwarding("", kInner + alternative), "Ft Fh [ fw note]"},
      {"inline in a mail forwarded inline",
       Forwarding("", kInner + "Content-Type: message/rfc822\r\n\r\n" + kInner + text), "Ft [ fw note][ fw note]"},
      {"inline, encoded", Forwarding("Content-Transfer-Encoding: base64\r\n", Base64(kInner + text)), "Ft "},
      {"as an attachment, encoded",
       Forwarding("Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n", Base64(kInner + text)),
       "-t "},
      {"as an attachment", Forwarding("Content-Disposition: attachment; filename=\"fw.eml\"\r\n", kInner + text),
       "-t "},
      {"with an inline disposition", Forwarding("Content-Disposition: inline\r\n", kInner + text), "-t "},
      {"an attachment of a mail forwarded inline",
       Forwarding("", kInner + "Content-Type: text/plain; name=\"a.txt\"\r\n\r\nbuy\r\n"), "-t [ fw note]"},
      {"a text part, no forwarded mail",
       kHead + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" + text + "--b\r\n" + text + "--b--\r\n",
       "-t "},
  };
  SplitBench bench("forwarded");
  const MailReadSizes odd[] = {{1, kMailPieceMax}, {1, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Marks(bench, c.message, {}), c.want);
    for (const MailReadSizes& sizes : odd) EXPECT_EQ(Marks(bench, c.message, sizes), c.want) << sizes.buffer;
  }
}

}  // namespace
}  // namespace px::engine
