#include "engine/notices/smtp_send.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "engine/base/engine_test_support.h"
#include "engine/base/own_mail.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/base64_uu.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "engine/notices/transport.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace px::engine {

namespace {

// A listening socket on a free loopback port (for relays the test plays
// itself) with room for `backlog` connections not yet accepted; -1 on
// failure.
int LoopbackListener(int* port, int backlog = 1) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return listener;
}

class SmtpSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetSmtpTimings().resolve_retry_ms = 0;
    GetSmtpTimings().resolve_retries = 2;
    GetTransportTimings().receive_wait_ms = 10000;
  }
  void TearDown() override {
    GetSmtpTimings() = SmtpTimings{};
    GetTransportTimings() = TransportTimings{};
  }

  void UseRelay(int port, const std::string& extra_general = "") {
    inst.write("PARCELOX.INI", "[General]\n" + extra_general +
                                   "\n[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(port) + "\n");
  }
  std::string Body(const std::string& name, const std::string& text) {
    std::string path = inst.dir() + name;
    inst.write(name, text);
    return path;
  }
  std::string Log() const { return TempInstall::read(log); }

  int Send(const char* from, const char* to, const char* subject, const std::string& body,
           const std::string& attachments = "") {
    return SendSmtpMail(inst.dir(), from, to, subject, body.c_str(), log.c_str(), attachments.c_str(), nullptr, pass);
  }

  NoticePass pass;  // the notices of a test are one pass
  TempInstall inst{"smtp"};
  std::string log = inst.dir() + "REPORT.LOG";
  std::string sink_dir = inst.root() + "/sink";
};

TEST(NoticeArgumentLine, SplitsOnBlankRunsAndQuotedFields) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"a@x  b@y,c@z \"Virus found  here\" /t/w.WAR /l/R.LOG",
       {"a@x", "b@y,c@z", "Virus found  here", "/t/w.WAR", "/l/R.LOG"}},
      {"a b \"\" d e f", {"a", "b", "", "d", "e", "f"}},
      {"  \"unterminated subject", {"unterminated subject"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitNoticeArgumentLine(c.line), c.fields) << c.line;
}

// The notice's log is the report log, which another engine appends to at
// the same time: every line of both writers is there whole, none written
// over. A log that does not end in a line end gets one before the line.
TEST_F(SmtpSendTest, LogLinesGoAtTheEndBesideAnotherWriter) {
  const std::string body = Body("b.txt", "x\n");
  inst.write("REPORT.LOG", "a line cut short");
  EXPECT_EQ(SendSmtpMail(inst.dir(), "", "", "S", body.c_str(), log.c_str(), ""), 0);
  EXPECT_EQ(Log().rfind("a line cut short\r\n", 0), 0u) << Log();
  EXPECT_NE(Log().find(" => Both from and to are blank!\r\n"), std::string::npos) << Log();

  px::delete_file(log);
  constexpr int kLines = 2000;
  std::thread other([&] {
    for (int i = 0; i < kLines; ++i) AppendReportLog(log, "[1] => another engine's line\n");
  });
  for (int i = 0; i < kLines; ++i) SendSmtpMail(inst.dir(), "", "", "S", body.c_str(), log.c_str(), "");
  other.join();
  const std::string text = Log();
  EXPECT_EQ(px::test::count_of(text, "[1] => another engine's line\r\n"), std::size_t(kLines));
  EXPECT_EQ(px::test::count_of(text, " => Both from and to are blank!\r\n"), std::size_t(kLines));
  EXPECT_EQ(px::test::count_of(text, "\n"), std::size_t(2 * kLines));
}

// The notices of a pass keep their log open from one to the next, and
// each line still goes into the file the log's path names then: a log
// moved away (as the report log is when it is rotated) keeps what went
// before, and a notice that names another log writes there.
TEST_F(SmtpSendTest, APassesNoticesWriteWhereTheirLogsPathLeads) {
  const std::string body = Body("b.txt", "x\n");
  const std::string other = inst.dir() + "OTHER.LOG", line = " => Both from and to are blank!\r\n";
  EXPECT_EQ(Send("", "", "S", body), 0);
  ASSERT_TRUE(px::move_file(log, log + ".OLD"));
  EXPECT_EQ(Send("", "", "S", body), 0);
  EXPECT_EQ(SendSmtpMail(inst.dir(), "", "", "S", body.c_str(), other.c_str(), "", nullptr, pass), 0);
  EXPECT_EQ(Send("", "", "S", body), 0);
  EXPECT_EQ(px::test::count_of(TempInstall::read(log + ".OLD"), line), 1u);
  EXPECT_EQ(px::test::count_of(Log(), line), 2u) << Log();
  EXPECT_EQ(px::test::count_of(TempInstall::read(other), line), 1u);
}

TEST_F(SmtpSendTest, FourFieldsSendNothingAndLogNothing) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  EXPECT_EQ(DeliverMessage(inst.dir(), "a@x.com b@y.com \"S\" " + Body("b.txt", "hi\n")), 0);
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(SmtpSendTest, DeliversHeadersRecipientsAndBodyToARealServer) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port(), "ParceloxID=site-7");
  const std::string body = Body("body.txt", "First line\n.\n.hidden\n..two\nlast\n");
  ASSERT_EQ(
      DeliverMessage(inst.dir(), "warn@corp.example a@x.example,b@y.example \"Virus  warning\" " + body + " " + log),
      1);
  auto msgs = sink.messages();
  ASSERT_EQ(msgs.size(), 1u);
  // Each notice draws a boundary of its own.
  const std::string boundary = NoticeBoundary(msgs[0].data);
  EXPECT_EQ(boundary.size(), 16u + 1 + 24) << boundary;
  EXPECT_EQ(boundary.rfind("ParceloxBoundary_", 0), 0u) << boundary;
  EXPECT_NE(boundary, NewNoticeBoundary());
  msgs[0].data = WithFixedNoticeBoundary(msgs[0].data);
  const SinkMessage& m = msgs[0];
  EXPECT_EQ(m.helo, "corp.example");
  EXPECT_EQ(m.mail_from, "warn@corp.example");
  EXPECT_EQ(m.rcpt, (std::vector<std::string>{"a@x.example", "b@y.example"}));
  EXPECT_EQ(m.data_arg, "");

  auto headers = HeaderLines(m.data);
  ASSERT_GE(headers.size(), 12u);
  EXPECT_EQ(headers[0], "X-Originator: Parcelox");
  EXPECT_EQ(HeaderValue(m.data, "X-Parcelox"), "site-7");
  EXPECT_EQ(HeaderValue(m.data, "Return-Path"), "<>");
  EXPECT_EQ(HeaderValue(m.data, "From"), "warn@corp.example");
  EXPECT_EQ(HeaderValue(m.data, "To"), "a@x.example,b@y.example");
  EXPECT_EQ(HeaderValue(m.data, "Subject"), "Virus  warning");
  EXPECT_EQ(HeaderValue(m.data, "Content-Type"), "multipart/mixed; boundary=\"ParceloxBoundary0\"");
  const std::string id = HeaderValue(m.data, "Message-id");
  EXPECT_EQ(id.front(), '<');
  EXPECT_NE(id.find("@corp.example>"), std::string::npos);
  EXPECT_TRUE(IsOwnMail(id, HeaderValue(m.data, kOwnMailProofHeader)));

  EXPECT_NE(m.data.find("\r\n\r\n--ParceloxBoundary0\r\nContent-type: text/plain;\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\n"
                        "First line\r\n.\r\n.hidden\r\n..two\r\nlast\r\n--ParceloxBoundary0--\r\n"),
            std::string::npos)
      << m.data;
  EXPECT_NE(Log().find("SMTP Message sent successfully to a@x.example,b@y.example."), std::string::npos);
}

// A body line longer than a mail line may be goes out as several lines of
// at most 989 bytes, none cut inside a UTF-8 character (bytes that are no
// UTF-8 there are cut where the limit falls); nothing of it is lost.
TEST_F(SmtpSendTest, LongBodyLinesAreCutBetweenCharacters) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  const std::string a988(988, 'a'), a989(989, 'a');
  const struct {
    const char* what;
    std::string line;
    std::vector<std::string> sent;
  } cases[] = {
      {"two bytes over the limit",
       a988 + "\xC3\xA9" + "bb",
       {a988,
        "\xC3\xA9"
        "bb"}},
      {"four bytes over the limit",
       std::string(987, 'a') + "\xF0\x9F\x98\x80" + "z",
       {std::string(987, 'a'),
        "\xF0\x9F\x98\x80"
        "z"}},
      {"a character that ends at the limit", std::string(987, 'a') + "\xC3\xA9", {std::string(987, 'a') + "\xC3\xA9"}},
      {"as long as the limit", a989, {a989}},
      {"three lines of text", std::string(2000, 'a'), {a989, a989, std::string(22, 'a')}},
      {"no UTF-8", std::string(1000, '\x80'), {std::string(989, '\x80'), std::string(11, '\x80')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = Body("long.txt", c.line + "\nend\n");
    ASSERT_EQ(Send("warn@corp.example", "a@x.example", "Long", body), 1);
    const auto msgs = sink.messages();
    ASSERT_FALSE(msgs.empty());
    std::string want = "Content-Transfer-Encoding: 7bit\r\n\r\n";
    for (const auto& line : c.sent) want += line + "\r\n";
    want += "end\r\n--";
    EXPECT_NE(msgs.back().data.find(want), std::string::npos) << msgs.back().data;
  }
}

TEST_F(SmtpSendTest, SenderWithoutDomainTakesTheRecipientsDomain) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port(), "SetNullReturnPath=0\nMaskFromAddress=1");
  ASSERT_EQ(Send("postmaster", "u1@dom.example,u2@dom.example", "S", Body("b.txt", "x\n")), 1);
  auto m = sink.messages().at(0);
  EXPECT_EQ(m.helo, "dom.example");
  EXPECT_EQ(m.mail_from, "postmaster@dom.example");
  EXPECT_NE(HeaderValue(m.data, "Message-id").find("@dom.example>"), std::string::npos);
  EXPECT_EQ(HeaderValue(m.data, "Return-Path"), "");
  EXPECT_EQ(HeaderValue(m.data, "From"), "");
}

TEST_F(SmtpSendTest, HostileAddressesAndSubjectCannotAddCommandsOrHeaders) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  const char* to =
      "ok@x.example,victim@x.example>\r\nRCPT TO:<evil@y.example,<boss@x.example>,\"q\"@x.example,a b@x.example";
  ASSERT_EQ(Send("warn@corp.example", to, "Hi\r\nBcc: evil@y.example\r\n.\r\nQUIT", Body("b.txt", "x\n")), 1);
  auto msgs = sink.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].rcpt, (std::vector<std::string>{"ok@x.example", "boss@x.example"}));
  EXPECT_EQ(HeaderValue(msgs[0].data, "To"), "ok@x.example,boss@x.example");
  EXPECT_EQ(HeaderValue(msgs[0].data, "Subject"), "Hi  Bcc: evil@y.example  .  QUIT");
  EXPECT_EQ(HeaderValue(msgs[0].data, "Bcc"), "");
  EXPECT_NE(Log().find("Refusing recipient address victim@x.exampleRCPT TO:evil@y.example"), std::string::npos);

  // A sender that is not a plain address sends nothing.
  EXPECT_EQ(Send("a\"b@corp.example", "ok@x.example", "S", Body("b.txt", "x\n")), 0);
  EXPECT_EQ(sink.messages().size(), 1u);
}

TEST_F(SmtpSendTest, BodyTypeFollowsTheFileExtension) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"w.htm", "text/HTML;"}, {"w.HTM", "text/HTML;"}, {"w.html", "text/plain;"}, {"w.txt", "text/plain;"}};
  for (const auto& c : cases) ASSERT_EQ(Send("a@corp.example", "b@x.example", "S", Body(c.name, "<b>x</b>\n")), 1);
  auto msgs = sink.messages();
  ASSERT_EQ(msgs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NE(msgs[i].data.find(std::string("Content-type: ") + cases[i].type + "\r\n"), std::string::npos)
        << cases[i].name;

  // A body file that is missing: logged, one empty line instead.
  ASSERT_EQ(Send("a@corp.example", "b@x.example", "S", inst.dir() + "missing.txt"), 1);
  EXPECT_NE(Log().find("Unable to open body file " + inst.dir() + "missing.txt!"), std::string::npos);
  EXPECT_NE(WithFixedNoticeBoundary(sink.messages().back().data).find("7bit\r\n\r\n\r\n--ParceloxBoundary0--"),
            std::string::npos);
}

TEST_F(SmtpSendTest, AttachmentsAreBase64PartsNamedLikeWorkFiles) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  const std::string att = inst.dir() + "my.report.txt";
  { std::ofstream(att, std::ios::binary) << bytes; }
  ASSERT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n"), att + "," + inst.dir() + "nope.bin"), 1);
  const std::string data = WithFixedNoticeBoundary(sink.messages().at(0).data);
  const std::string head =
      "--ParceloxBoundary0\r\nContent-Type: application/x-unknown-content-type-comfile;\r\n"
      "\tname=\"MY_REPORT.TXT\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
      "\tfilename=\"MY_REPORT.TXT\"\r\n\r\n";
  auto at = data.find(head);
  ASSERT_NE(at, std::string::npos) << data;
  std::string encoded = data.substr(at + head.size(), data.find("--ParceloxBoundary0--") - at - head.size());
  std::string joined;
  std::size_t pos = 0;
  while (pos < encoded.size()) {
    auto end = encoded.find("\r\n", pos);
    std::string line = encoded.substr(pos, end - pos);
    EXPECT_LE(line.size(), 76u);
    joined += line;
    pos = end + 2;
  }
  std::string decoded;
  Base64DecodeBuffer(joined.data(), static_cast<int>(joined.size()), decoded);
  EXPECT_EQ(decoded.substr(0, bytes.size()), bytes);
  EXPECT_NE(Log().find("Sending Attachment: " + att), std::string::npos);
  EXPECT_EQ(Log().find("nope.bin"), std::string::npos);
}

TEST_F(SmtpSendTest, RefusedRecipientEndsTheDialogueAndIsLogged) {
  SmtpSink sink(sink_dir, "refuse-rcpt");
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 0);
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_NE(Log().find("Command Given: RCPT TO:<b@x.example>"), std::string::npos);
  EXPECT_NE(Log().find("Error Reply: 550-No such user here"), std::string::npos);
  EXPECT_EQ(Log().find("sent successfully"), std::string::npos);
}

TEST_F(SmtpSendTest, DroppedConnectionAndMissingServerAreLogged) {
  {
    SmtpSink sink(sink_dir, "drop-data");
    ASSERT_TRUE(sink.ok());
    UseRelay(sink.port());
    EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 0);
    EXPECT_NE(Log().find("Error receiving line from lower layer for command [DATA]!"), std::string::npos);
  }
  // A port nobody listens on: a socket bound and closed again.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  UseRelay(ntohs(a.sin_port));
  EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 0);
  EXPECT_NE(Log().find("SMTPSender: EstablishConnection with 127.0.0.1 failed!"), std::string::npos);
}

// A relay that greets with an endless reply: endless continuation lines, or
// one line that never ends. The sender gives up instead of reading forever.
TEST_F(SmtpSendTest, EndlessGreetingIsRefused) {
  for (const std::string& chunk : {std::string("220-still greeting\r\n"), std::string(4096, 'x')}) {
    int port = 0;
    int listener = LoopbackListener(&port);
    ASSERT_GE(listener, 0);
    std::thread relay([listener, chunk] {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      // Until the client hangs up (bounded, so a broken client cannot keep the test alive).
      for (int i = 0; i < 200000; ++i)
        if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
      ::close(c);
    });
    UseRelay(port);
    EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 0);
    ::shutdown(listener, SHUT_RDWR);
    relay.join();
    ::close(listener);
  }
}

// A real relay that hangs (the sink stops itself at one point of the
// dialogue): the sender gives up within its bounds, says so in its log, and
// the notice counts as sent only when the relay had accepted it before it
// hung (at QUIT). A relay hung inside the message stops taking it: the
// send gives up too. Nothing is accepted twice.
TEST_F(SmtpSendTest, FrozenRelayIsGivenUpOnAtEachStep) {
  GetTransportTimings().receive_wait_ms = 400;
  GetTransportTimings().send_wait_ms = 400;
  GetSmtpTimings().quit_reply_wait_ms = 200;
  // More than the socket buffers of both ends hold, so a relay that stops
  // reading stops the send.
  const std::string big = inst.dir() + "BIG.DAT";
  inst.write("BIG.DAT", std::string(24 << 20, 'b'));
  const struct {
    const char* stage;
    int sent;
    const char* logged;
    bool big;
  } cases[] = {
      {"greeting", 0, "Unable to Connect to 127.0.0.1:", false},
      {"ehlo", 0, "Error receiving line from lower layer for command [EHLO corp.example]!", false},
      {"mail", 0, "Error receiving line from lower layer for command [MAIL FROM:<a@corp.example>]!", false},
      {"data", 0, "Error writing to port!", true},
      {"dot", 0, "Error receiving line from lower layer for terminating DOT command!", false},
      {"quit", 1, "SMTP Message sent successfully to b@x.example.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    px::delete_file(log);
    SmtpSink sink(sink_dir + "-" + c.stage, "accept", "ABCDEFGHIJKLM", c.stage);
    ASSERT_TRUE(sink.ok());
    UseRelay(sink.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n"), c.big ? big : ""), c.sent) << Log();
    // Bounded by the waits (a little over a second in all here), not by
    // the relay; generous for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(px::test::wait_for([&] { return sink.frozen(); }));
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_EQ(sink.messages().size(), std::size_t(c.sent));
    if (!c.sent) {
      // A dialogue given up for a wait that ran out ends there, without a
      // QUIT that could only wait or land inside the message.
      EXPECT_EQ(Log().find("[QUIT]"), std::string::npos) << Log();
      EXPECT_NE(Log().find("gave no answer in time; no further notice goes to it in this pass!"), std::string::npos)
          << Log();
    }
  }
}

// A relay that lets a wait run out is waited for once in a pass: each
// further notice for it is not sent, says why and waits for nothing, until
// the next pass begins. A relay that answers, if only to refuse, one that
// is not there, and one slow only to answer QUIT (the notice went) are
// tried at every notice.
TEST_F(SmtpSendTest, SilentRelayIsWaitedForOnceAPass) {
  GetTransportTimings().receive_wait_ms = 400;
  GetSmtpTimings().quit_reply_wait_ms = 200;
  const std::string given_up = "gave no answer in time; no further notice goes to it in this pass!";
  const std::string not_sent = "gave no answer in time earlier in this pass; notice not sent!";
  auto send = [&] { return Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")); };
  {
    SmtpSink sink(sink_dir + "-silent", "accept", "ABCDEFGHIJKLM", "greeting");
    ASSERT_TRUE(sink.ok());
    UseRelay(sink.port());
    const std::string relay = "SMTPSender: 127.0.0.1:" + std::to_string(sink.port()) + " ";
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(px::test::count_of(Log(), "Unable to Connect to 127.0.0.1:"), 1u) << Log();
    EXPECT_EQ(px::test::count_of(Log(), relay + given_up), 1u) << Log();
    EXPECT_EQ(px::test::count_of(Log(), relay + not_sent), 2u) << Log();
    // The next pass waits for it again, once.
    pass = NoticePass{};
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(px::test::count_of(Log(), "Unable to Connect to 127.0.0.1:"), 2u) << Log();
    EXPECT_EQ(px::test::count_of(Log(), relay + not_sent), 3u) << Log();
  }
  {
    // A relay that never takes the connection: its queue of connections is
    // full, so the connect runs out of its wait.
    GetTransportTimings().connect_timeout_ms = 400;
    px::delete_file(log);
    int port = 0;
    const int listener = LoopbackListener(&port, 0);
    ASSERT_GE(listener, 0);
    std::vector<int> waiting;
    for (int i = 0; i < 2; ++i) {
      waiting.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      ::connect(waiting.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    UseRelay(port);
    const std::string relay = "SMTPSender: 127.0.0.1:" + std::to_string(port) + " ";
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(px::test::count_of(Log(), "SMTPSender: EstablishConnection with 127.0.0.1 failed!"), 1u) << Log();
    EXPECT_EQ(px::test::count_of(Log(), relay + given_up), 1u) << Log();
    EXPECT_EQ(px::test::count_of(Log(), relay + not_sent), 1u) << Log();
    for (int fd : waiting) ::close(fd);
    ::close(listener);
  }
  const struct {
    const char* name;
    const char* mode;
    const char* freeze_at;
    int first_sent;
    const char* second_logged;  // the second notice was tried
  } answering[] = {
      {"refusing", "refuse-rcpt", "", 0, "Error Reply: 550-No such user here"},
      {"slow to quit", "accept", "quit", 1, "Unable to Connect to 127.0.0.1:"},
      {"not there", "", "", 0, "SMTPSender: EstablishConnection with 127.0.0.1 failed!"},
  };
  for (const auto& c : answering) {
    SCOPED_TRACE(c.name);
    px::delete_file(log);
    std::optional<SmtpSink> sink;
    if (*c.mode) {
      sink.emplace(sink_dir + "-" + c.mode, c.mode, "ABCDEFGHIJKLM", c.freeze_at);
      ASSERT_TRUE(sink->ok());
    }
    UseRelay(sink ? sink->port() : px::test::free_loopback_port());
    EXPECT_EQ(send(), c.first_sent) << Log();
    const std::size_t before = px::test::count_of(Log(), c.second_logged);
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(px::test::count_of(Log(), c.second_logged), before + 1) << Log();
    EXPECT_EQ(Log().find(not_sent), std::string::npos) << Log();
  }
}

// What a pass knows of a silent relay is the pass's own: a notice sent
// through the argument line, or without a pass, is a pass of its own and
// waits for the relay again; notices given the same pass wait once, and
// another pass does not learn from them.
TEST_F(SmtpSendTest, SilentRelayIsKnownToItsOwnPassOnly) {
  GetTransportTimings().receive_wait_ms = 300;
  SmtpSink sink(sink_dir, "accept", "ABCDEFGHIJKLM", "greeting");
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  const std::string waited = "Unable to Connect to 127.0.0.1:";
  const std::string not_sent = "gave no answer in time earlier in this pass; notice not sent!";
  NoticeArguments notice{"a@corp.example", "b@x.example", "S", "", log, "", ""};
  auto line = [&] { return "a@corp.example b@x.example \"S\" " + Body("b.txt", "x\n") + " " + log; };
  EXPECT_EQ(DeliverMessage(inst.dir(), line()), 0);
  EXPECT_EQ(DeliverMessage(inst.dir(), line()), 0);
  notice.body_file = Body("b.txt", "x\n");
  EXPECT_EQ(DeliverNotice(inst.dir(), notice), 0);
  EXPECT_EQ(px::test::count_of(Log(), waited), 3u) << Log();
  EXPECT_EQ(Log().find(not_sent), std::string::npos) << Log();
  NoticePass first, second;
  EXPECT_EQ(DeliverNotice(inst.dir(), notice, first), 0);
  EXPECT_EQ(DeliverNotice(inst.dir(), notice, first), 0);
  EXPECT_TRUE(first.IsSilent("127.0.0.1:" + std::to_string(sink.port())));
  EXPECT_EQ(px::test::count_of(Log(), waited), 4u) << Log();
  EXPECT_EQ(px::test::count_of(Log(), not_sent), 1u) << Log();
  EXPECT_EQ(DeliverNotice(inst.dir(), notice, second), 0);
  EXPECT_EQ(px::test::count_of(Log(), waited), 5u) << Log();
  EXPECT_TRUE(sink.messages().empty());
}

// A relay that answers one byte at a time, every byte in time for the
// wait: the whole reply still has to come within that wait.
TEST_F(SmtpSendTest, TricklingGreetingEndsAtTheReplyBound) {
  GetTransportTimings().receive_wait_ms = 300;
  int port = 0;
  int listener = LoopbackListener(&port);
  ASSERT_GE(listener, 0);
  std::atomic<bool> done{false};
  std::thread relay([listener, &done] {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    const std::string greeting = "220 a greeting that takes its time to arrive\r\n";
    for (std::size_t i = 0; !done && ::send(c, greeting.data() + i % greeting.size(), 1, MSG_NOSIGNAL) == 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(c);
  });
  UseRelay(port);
  EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 0);
  EXPECT_NE(Log().find("Unable to Connect to 127.0.0.1:"), std::string::npos) << Log();
  done = true;
  ::shutdown(listener, SHUT_RDWR);
  relay.join();
  ::close(listener);
}

// A relay the test plays itself, for one connection: it greets, answers
// every command with 250 and DATA with 354, takes the message to its
// end-of-data line (answering `data_reply`) and answers QUIT with 221, or
// with nothing when `answer_quit` is false (it then waits for the client to
// hang up). `on_data` runs after the 354, before the relay reads the
// message; `on_quit` when QUIT has come, before it is answered.
struct ScriptedRelay {
  int port = 0;
  bool answer_quit = true;
  std::string data_reply = "250 queued\r\n";
  std::function<void()> on_data, on_quit;
  bool client_hung_up = false;  // the client closed while QUIT had no answer

  ScriptedRelay() : listener_(LoopbackListener(&port)) {}
  ~ScriptedRelay() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return listener_ >= 0; }
  void Start() {
    thread_ = std::thread([this] { Serve(); });
  }
  void Join() { thread_.join(); }

 private:
  void Serve() {
    int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    auto say = [c](const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
    say("220 relay\r\n");
    std::string in;
    char buf[65536];
    bool data = false;
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;  // bounded: a broken client cannot hold the test
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      if (data) {
        if (in.size() < 5 || in.compare(in.size() - 5, 5, "\r\n.\r\n") != 0) continue;
        data = false;
        in.clear();
        say(data_reply);
        continue;
      }
      for (std::size_t eol; (eol = in.find("\r\n")) != std::string::npos;) {
        const std::string cmd = in.substr(0, eol);
        in.erase(0, eol + 2);
        if (cmd.rfind("DATA", 0) == 0) {
          say("354 go on\r\n");
          if (on_data) on_data();
          data = true;
          break;
        }
        if (cmd.rfind("QUIT", 0) == 0 && on_quit) on_quit();
        if (cmd.rfind("QUIT", 0) == 0 && !answer_quit) {
          pollfd q{c, POLLIN, 0};
          client_hung_up = ::poll(&q, 1, 30000) > 0 && ::recv(c, buf, sizeof buf, 0) == 0;
          ::close(c);
          return;
        }
        say(cmd.rfind("QUIT", 0) == 0 ? "221 bye\r\n" : "250 ok\r\n");
      }
    }
    ::close(c);
  }

  int listener_;
  std::thread thread_;
};

// The direct-mode buffer holds the whole notice until it is sent: nobody
// but this process may read it. The relay looks at the temporary folder
// before it reads the message, which is larger than the connection holds
// unread, so the sender is still sending from the file.
TEST_F(SmtpSendTest, MessageBufferFileIsPrivate) {
  const std::string tmp = inst.root() + "/tmp";
  std::filesystem::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // More than the largest send buffer the system gives a socket.
  std::size_t wmem_max = 4 << 20;
  {
    std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t low = 0, mid = 0, high = 0;
    if (wmem >> low >> mid >> high) wmem_max = std::max(wmem_max, high);
  }

  ScriptedRelay relay;
  ASSERT_TRUE(relay.ok());
  std::vector<unsigned> modes;
  relay.on_data = [&] {
    // Until the buffer file shows up (bounded).
    for (int i = 0; i < 3000 && modes.empty(); ++i) {
      for (auto& e : std::filesystem::directory_iterator(tmp)) {
        struct stat st {};
        if (e.path().filename().string().rfind("TAR", 0) == 0 && ::stat(e.path().c_str(), &st) == 0)
          modes.push_back(st.st_mode & 0777);
      }
      if (modes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  relay.Start();
  UseRelay(relay.port);
  std::string text;
  while (text.size() < wmem_max + (2 << 20)) text += std::string(75, 'x') + "\n";
  EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", text)), 1) << Log();
  relay.Join();
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0], 0600u);
}

// Once the message is accepted, QUIT ends the dialogue whatever its reply:
// a relay that never answers it holds the sender only as long as the bound
// on that reply (not the far longer wait for any other reply: the relay
// gives up on the client long before that), and the notice counts as sent.
TEST_F(SmtpSendTest, UnansweredQuitIsWaitedForOnlyToItsBound) {
  GetSmtpTimings().quit_reply_wait_ms = 100;
  GetTransportTimings().receive_wait_ms = 600000;
  ScriptedRelay relay;
  ASSERT_TRUE(relay.ok());
  relay.answer_quit = false;
  relay.Start();
  UseRelay(relay.port);
  EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 1) << Log();
  relay.Join();
  EXPECT_TRUE(relay.client_hung_up);
  EXPECT_NE(Log().find("SMTP Message sent successfully to b@x.example."), std::string::npos) << Log();
}

// The message buffer file of a notice too large to be held in memory
// cannot be written whole (the file size limit is reached): the notice is
// not sent cut short.
TEST_F(SmtpSendTest, BufferNotWrittenWholeIsNotSent) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  const std::string body = Body("b.txt", std::string(2 << 20, 'x') + "\n");
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const rlimit limit{8192, old_limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int sent = Send("a@corp.example", "b@x.example", "S", body);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &old_action, nullptr), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_NE(Log().find("Error writing the message buffer "), std::string::npos) << Log();
}

// A body or an attachment that opens but cannot be read whole is not sent
// cut short: /proc/self/mem is a regular file whose first bytes (an address
// nothing is mapped at) cannot be read. Nor does a notice go without the
// body that is there but does not open (a directory in its place). A body
// is read before anything is said to the relay: such a notice is not begun
// (a connection it opened ends before the greeting is answered).
TEST_F(SmtpSendTest, FileNotReadWholeIsNotSent) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  const std::string folder = inst.dir() + "folder.txt";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string body, attachments, logged;
    bool begun;  // the relay was reached
  } cases[] = {
      {"/proc/self/mem", "", "Error reading the body file /proc/self/mem!", false},
      {Body("b.txt", "x\n"), "/proc/self/mem", "Error reading the attachment /proc/self/mem!", true},
      {folder, "", "Unable to open body file " + folder + "!", false},
  };
  const auto begun = [this] {
    std::size_t n = 0;
    const std::string log = Log();
    for (std::size_t at = 0; (at = log.find("Sending SMTP message to ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (const auto& c : cases) {
    const std::size_t before = begun();
    EXPECT_EQ(Send("a@corp.example", "b@x.example", "S", c.body, c.attachments), 0) << c.logged;
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_EQ(begun() > before, c.begun) << c.logged << "\n" << Log();
  }
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_EQ(Log().find("sent successfully"), std::string::npos) << Log();
}

TEST_F(SmtpSendTest, PeerOfTheSameProductGetsAProofTokenWithData) {
  SmtpSink sink(sink_dir, "proof", "K3yChallenge9");
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  ASSERT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 1);
  const std::string token = sink.messages().at(0).data_arg;
  ASSERT_EQ(token.size(), 32u);
  for (char c : token) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  EXPECT_EQ(token, MakeDataToken(inst.dir(), "K3yChallenge9"));
  EXPECT_TRUE(CheckDataToken(inst.dir(), "K3yChallenge9", token));
  EXPECT_FALSE(CheckDataToken(inst.dir(), "K3yChallenge8", token));
  // The key is a setting.
  inst.write("PARCELOX.INI", "[smtpsend]\nPeerProofKey=other\n");
  EXPECT_NE(MakeDataToken(inst.dir(), "K3yChallenge9"), token);
}

TEST_F(SmtpSendTest, SpoolerJobIsWrittenAndRenamedWithoutASocket) {
  inst.write("spooler", "#!/bin/sh\n");
  ::chmod((inst.dir() + "spooler").c_str(), 0755);
  std::filesystem::create_directories(inst.dir() + "SPOOLOUT");
  inst.write("PARCELOX.INI", "[smtpsend]\nsmtp_server=localhost\nsmtp_port=2525\n");
  const std::string body = Body("b.txt", "line\n.\n");
  ASSERT_EQ(Send("warn@corp.example", "b@x.example,c@y.example", "S", body), 1);

  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(inst.dir() + "SPOOLOUT"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  const std::string base = names[0].substr(0, names[0].size() - 4);
  EXPECT_EQ(base.substr(0, 3), "PXL");
  EXPECT_EQ(names, (std::vector<std::string>{base + ".CMD", base + ".MSG", base + ".TMP"}));
  EXPECT_EQ(TempInstall::read(inst.dir() + "SPOOLOUT/" + base + ".CMD"),
            "@127.0.0.1\r\n2525\r\nEHLO corp.example\r\nMAIL FROM:<warn@corp.example>\r\n"
            "RCPT TO:<b@x.example>\r\nRCPT TO:<c@y.example>");
  const std::string msg = WithFixedNoticeBoundary(TempInstall::read(inst.dir() + "SPOOLOUT/" + base + ".MSG"));
  EXPECT_EQ(msg.rfind("X-Originator: Parcelox\r\n", 0), 0u);
  EXPECT_NE(msg.find("\r\nline\r\n..\r\n--ParceloxBoundary0--\r\n"), std::string::npos);  // dot-stuffed
  EXPECT_EQ(msg.size() - msg.rfind("--ParceloxBoundary0--\r\n"), 23u);                    // no end-of-data line
  EXPECT_NE(Log().find("SMTP Message spooled successfully."), std::string::npos);
}

// Whether the outside spooler is installed is looked up by a pass's first
// notice: one installed during the pass takes the notices of the next.
TEST_F(SmtpSendTest, SpoolerInstalledDuringAPassTakesTheNextPasssNotices) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  ASSERT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 1) << Log();
  inst.write("spooler", "#!/bin/sh\n");
  ::chmod((inst.dir() + "spooler").c_str(), 0755);
  const std::string spoolout = inst.dir() + "SPOOLOUT";
  std::filesystem::create_directories(spoolout);
  ASSERT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", "x\n")), 1) << Log();
  EXPECT_EQ(sink.messages().size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(spoolout));

  NoticePass next;
  const std::string body = Body("b.txt", "x\n");
  ASSERT_EQ(
      SendSmtpMail(inst.dir(), "a@corp.example", "b@x.example", "S", body.c_str(), log.c_str(), "", nullptr, next), 1)
      << Log();
  EXPECT_EQ(sink.messages().size(), 2u);
  EXPECT_FALSE(std::filesystem::is_empty(spoolout));
  EXPECT_NE(Log().find("SMTP Message spooled successfully."), std::string::npos) << Log();
}

// A notice too large to be held in memory until it is whole goes on into
// the buffer file, after what memory held: it arrives whole and in order.
TEST_F(SmtpSendTest, NoticeLargerThanMemoryHoldsArrivesWhole) {
  SmtpSink sink(sink_dir);
  ASSERT_TRUE(sink.ok());
  UseRelay(sink.port());
  std::string text, sent;
  for (int i = 0; text.size() < (3u << 20) / 2; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(60, '.');
    text += line + "\n";
    sent += line + "\r\n";
  }
  ASSERT_EQ(Send("a@corp.example", "b@x.example", "S", Body("b.txt", text)), 1) << Log();
  const auto msgs = sink.messages();
  ASSERT_EQ(msgs.size(), 1u);
  const std::string head = "Content-Transfer-Encoding: 7bit\r\n\r\n";
  const std::size_t at = msgs[0].data.find(head, msgs[0].data.find("--" + NoticeBoundary(msgs[0].data)));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(msgs[0].data.compare(at + head.size(), sent.size(), sent), 0);
}

TEST_F(SmtpSendTest, BodyInTheTemporaryFolderIsDeletedAfterTheAttempt) {
  const std::string tmp_body = px::temp_path() + "pxw5body-" + std::to_string(::getpid()) + ".WAR";
  { std::ofstream(tmp_body) << "x\n"; }
  UseRelay(1);  // nothing listens on port 1
  EXPECT_EQ(DeliverMessage(inst.dir(), "a@corp.example b@x.example \"S\" " + tmp_body + " " + log), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp_body));
}

// A text of the temporary folder goes once the relay has taken the notice,
// while the reply to QUIT is on its way (the relay holds its answer until
// the text is gone, bounded); a text whose notice the relay refused is
// still there when the dialogue ends with QUIT, and goes after it.
TEST_F(SmtpSendTest, TextGoesOnceTheRelayTookTheNotice) {
  GetSmtpTimings().quit_reply_wait_ms = 10000;
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "refused");
    const std::string text = px::temp_path() + "pxw5quit-" + std::to_string(::getpid()) + ".WAR";
    { std::ofstream(text) << "x\n"; }
    ScriptedRelay relay;
    ASSERT_TRUE(relay.ok());
    if (!taken) relay.data_reply = "554 refused\r\n";
    bool there_at_quit = false;
    relay.on_quit = [&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taken ? 5000 : 200);
      while ((there_at_quit = std::filesystem::exists(text)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    relay.Start();
    UseRelay(relay.port);
    EXPECT_EQ(DeliverMessage(inst.dir(), "a@corp.example b@x.example \"S\" " + text + " " + log), taken ? 1 : 0)
        << Log();
    relay.Join();
    EXPECT_EQ(there_at_quit, !taken) << Log();
    EXPECT_FALSE(std::filesystem::exists(text));
  }
}

TEST_F(SmtpSendTest, RelayChoiceFollowsTheEdition) {
  const std::string dir = inst.dir();
  auto relay = [&](const std::string& ini) {
    inst.write("PARCELOX.INI", ini);
    SmtpRelay r = ChooseSmtpRelay(dir);
    return r.host + ":" + r.port;
  };
  const std::string smtpsend = "[smtpsend]\nsmtp_server=10.0.0.9\nsmtp_port=2500\n";
  EXPECT_EQ(relay(""), "127.0.0.1:25");
  EXPECT_EQ(relay(smtpsend), "10.0.0.9:2500");
  EXPECT_EQ(relay("[smtpsend]\nsmtp_port=0\n"), "127.0.0.1:25");

  // 3: own SMTP server; bindIp missing gives loopback and is not created.
  inst.write("SMTP.INI", "[SMTP]\nPort=587\n");
  EXPECT_EQ(relay("[General]\nParceloxPInfo=3\n" + smtpsend), "127.0.0.1:587");
  const std::string key = std::string(kSmtpServerKey) + "\\Smtpserver1";
  EXPECT_FALSE(px::reg_get_value(px::HKEY_LOCAL_MACHINE, key, "bindIp"));
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "bindIp", "192.168.5.5");
  EXPECT_EQ(relay("[General]\nParceloxPInfo=3\n"), "192.168.5.5:587");
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "bindIp", "0.0.0.0");
  EXPECT_EQ(relay("[General]\nParceloxPInfo=3\n"), "127.0.0.1:587");

  // 2: VPOP3 registry values; without its key the [smtpsend] values stay.
  EXPECT_EQ(relay("[General]\nParceloxPInfo=2\n" + smtpsend), "10.0.0.9:2500");
  const char* vpop = "Software\\Paul Smith Computer Services\\VPOP3";
  px::reg_set_dword(px::HKEY_LOCAL_MACHINE, vpop, "SMTPClientPort", 26);
  px::reg_set_value(px::HKEY_LOCAL_MACHINE, vpop, "SMTPAllowedIPAddress", px::REG_BINARY,
                    std::string("\x0a\x01\x02\x03", 4));
  px::reg_set_value(px::HKEY_LOCAL_MACHINE, vpop, "POP3AllowedIPAddress", px::REG_BINARY, std::string(4, '\0'));
  EXPECT_EQ(relay("[General]\nParceloxPInfo=2\n"), "10.1.2.3:26");
  px::reg_set_dword(px::HKEY_LOCAL_MACHINE, vpop, "SameAllowedIPAddress", 1);
  EXPECT_EQ(relay("[General]\nParceloxPInfo=2\n"), "127.0.0.1:26");

  // 1: the Kelsall server's ini in AppPath.
  std::filesystem::create_directories(inst.root() + "/kelsall");
  {
    std::ofstream(inst.root() + "/kelsall/kelsall.ini")
        << "[Ports]\nsmtpin=2626\n[Domain]\nBindtoIP=YES\nDomainIP=10.7.7.7\n";
  }
  EXPECT_EQ(relay("[General]\nParceloxPInfo=1\nAppPath=" + inst.root() + "/kelsall\n"), "10.7.7.7:2626");

  // 4: MAIL.INI is taken over into the main ini and deleted.
  inst.write("MAIL.INI", "[General]\nwarningstosmtpserver=10.4.4.4\nwarningstosmtpport=2444\n");
  EXPECT_EQ(relay("[General]\nParceloxPInfo=4\n"), "10.4.4.4:2444");
  EXPECT_FALSE(std::filesystem::exists(dir + "MAIL.INI"));
  EXPECT_EQ(px::profile_get_string(dir + "PARCELOX.INI", "General", "warningstosmtpserver"), "10.4.4.4");
}

TEST(SmtpAddress, PlainAddressRules) {
  struct Case {
    const char* in;
    const char* stripped;
    bool plain;
  } cases[] = {
      {"a@b.c", "a@b.c", true},
      {" <a.b+c@d-e.f> ", "a.b+c@d-e.f", true},
      {"a@b\r\nRCPT TO:<c@d>", "a@bRCPT TO:c@d", false},
      {"a@b@c", "a@b@c", false},
      {"@b", "@b", false},
      {"a@", "a@", false},
      {"a b@c", "a b@c", false},
      {"\"a\"@c", "\"a\"@c", false},
      {"a,b@c", "a,b@c", false},
      {"a@c\x01", "a@c\x01", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripAddressNoise(c.in), c.stripped) << c.in;
    EXPECT_EQ(IsPlainAddress(StripAddressNoise(c.in)), c.plain) << c.in;
  }
}

TEST(SmtpHost, ResolveHostKeepsDottedAndResolvesNames) {
  GetSmtpTimings().resolve_retries = 0;
  std::string h = "10.1.2.3";
  EXPECT_TRUE(ResolveHost(h));
  EXPECT_EQ(h, "10.1.2.3");
  h = "localhost";
  EXPECT_TRUE(ResolveHost(h));
  EXPECT_EQ(h, "127.0.0.1");
  h = "no-such-host.invalid";
  EXPECT_FALSE(ResolveHost(h));
  EXPECT_EQ(h, "no-such-host.invalid");
  GetSmtpTimings() = SmtpTimings{};
  EXPECT_FALSE(InformPvtSendIfLoaded());
}

}  // namespace

}  // namespace px::engine
