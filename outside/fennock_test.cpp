// The report mailer run as the tray monitor and the debug collector run it,
// from an installation of its own, against a real SMTP server (the aiosmtpd
// sink) on loopback; what arrives is read back by a mail program's MIME
// reader (Python's email package, MailParts).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/notices/smtp_sink_test_support.h"
#include "platform/testsupport.h"

namespace px {
namespace {

namespace fs = std::filesystem;
using px::engine::HeaderValue;
using px::engine::MailParts;
using px::engine::SinkMessage;
using px::engine::SmtpSink;

// Splits at LF and leaves a CR in the piece before it. A last piece without an LF still counts as
// a line, so "a\nb" gives {"a", "b"}, "a\n" gives {"a"} and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The condition sets `end` before the body or the step reads it, so it needs no initial value.
  // The step moves `at` past the LF just found.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

// gtest makes a new fixture object for each test, so each test has its own temporary directory,
// installation and log folder.
class Fennock : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without an installed
  // mailer.
  void SetUp() override { ASSERT_TRUE(test::install_program(PX_BIN_DIR, "fennock", inst_)); }

  // Points the installed mailer at the sink. ThisDomain is the example.org that the first test
  // expects in the HELO and at the end of the Message-ID. A failed write is recorded as a failure
  // but returns from this helper alone, not from the test that called it.
  void useServer(int port) {
    ASSERT_TRUE(test::write_file(
        inst_ + "/smtp.ini", "[Config]\r\nThisDomain=example.org\r\n[SMTP]\r\nPort=" + std::to_string(port) + "\r\n"));
  }

  // Runs the installed mailer from another directory, which holds an
  // smtp.ini of its own that must not count; killed after `deadline_ms`
  // when given (code test::kStillRunning).
  test::ProgramRun mail(const std::vector<std::string>& args, int deadline_ms = 0) {
    const std::string elsewhere = tmp_.mkdir("elsewhere");
    // Port 1 is a decoy: a mailer that took its settings from the working directory would not
    // reach the sink. EXPECT is used because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(test::write_file(elsewhere + "/smtp.ini", "[SMTP]\r\nPort=1\r\n"));
    std::vector<std::string> argv{inst_ + "/fennock"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, elsewhere, deadline_ms);
  }

  // Declared first because the initializers below call it, and members are built in the order of
  // their declaration. For the same reason it is destroyed last.
  test::TempDir tmp_{"fennock"};
  std::string root_ = tmp_.make_sysroot();
  std::string inst_ = tmp_.mkdir("inst");
  std::string logs_ = tmp_.mkdir("Log");
};

// The tray's mail of the day: the four report texts of the day folder.
TEST_F(Fennock, MailsTheDaysReportTextsAsAttachments) {
  SmtpSink sink(tmp_.sub("sink"));
  ASSERT_TRUE(sink.ok());
  useServer(sink.port());
  const std::string day = tmp_.mkdir("Log/14-02-2003");
  // The contents hold awkward cases: a line of a single dot, which ends the data of an SMTP
  // dialogue when it is sent as it is, and bytes such as \xE9 and \x80 that are not valid UTF-8
  // where they stand. Each file must still come back byte for byte.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"RepDailyAnalysis.txt", "Daily analysis for 02/14/2003\r\nTotal mails: 4\r\n.\r\nMails sent: 1\r\n"},
      {"RepMailsRecvd.txt", "Mails received from foreign domains, 02/14/2003\r\nfar.test: 3 mails\r\n"},
      {"RepMailsSent.txt", "Mails sent from local domains, 02/14/2003\r\n"},
      {"RepRecvdBylocalUsers.txt", "Mails received by local users, 02/14/2003\r\n\xE9t\xE9 \x80\r\n"}};
  std::string attachments;
  for (const auto& [name, text] : texts) {
    ASSERT_TRUE(test::write_file(day + "/" + name, text));
    // The mailer takes its attachments as one argument, the paths joined by commas. The comma goes
    // before every path but the first, so the list has no empty entry.
    attachments += (attachments.empty() ? "" : ",") + day + "/" + name;
  }
  const std::string subject = "Parcelox Report files from example.org -Friday, February 14, 2003";
  // The arguments are the sender, the recipients, the subject, the file with the text, the log
  // file and the attachments. The text is left empty here. One recipient is a bare address and the
  // other has a display name, separated by a semicolon.
  const test::ProgramRun r = mail({"postmaster@example.org", "admin@example.org; Boss <boss@example.org>", subject, "",
                                   logs_ + "/report.log", attachments});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<SinkMessage> got = sink.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].helo, "example.org");
  EXPECT_EQ(got[0].mail_from, "postmaster@example.org");
  EXPECT_EQ(got[0].rcpt, (std::vector<std::string>{"admin@example.org", "boss@example.org"}));
  const std::string& data = got[0].data;
  EXPECT_EQ(HeaderValue(data, "From"), "postmaster@example.org");
  EXPECT_EQ(HeaderValue(data, "To"), "admin@example.org, boss@example.org");
  EXPECT_EQ(HeaderValue(data, "Subject"), subject);
  EXPECT_EQ(HeaderValue(data, "MIME-Version"), "1.0");
  // The date and the first part of the Message-ID are not known beforehand, so the checks ask for
  // a date that is not empty and for the domain at the end of the ID.
  EXPECT_NE(HeaderValue(data, "Date"), "");
  EXPECT_TRUE(HeaderValue(data, "Message-ID").ends_with("@example.org>")) << HeaderValue(data, "Message-ID");

  const std::string parts = tmp_.sub("parts");
  // MailParts gives tab-separated lines; a part's line holds its type, disposition, file name and
  // encoding. The inline text part is expected even though no text was given, and its missing name
  // leaves two tabs in a row.
  std::vector<std::string> expected{"subject\t" + subject, "multipart\tmultipart/mixed",
                                    "part\ttext/plain\tinline\t\tquoted-printable"};
  for (const auto& [name, text] : texts) expected.push_back("part\ttext/plain\tattachment\t" + name + "\tbase64");
  // This call also writes the decoded parts into `parts`, so it has to come before the files are
  // read back below.
  EXPECT_EQ(MailParts(data, parts), expected);
  for (const auto& [name, text] : texts) EXPECT_EQ(test::read_file(parts + "/" + name), text) << name;

  const std::string log = test::read_file(logs_ + "/report.log");
  EXPECT_NE(log.find(" => Fennock: mail \"" + subject + "\" sent to admin@example.org,boss@example.org\r\n"),
            std::string::npos)
      << log;
}

// The debug collector's mail: one archive of every byte value, a subject
// beyond ASCII and a text whose lines begin with dots.
TEST_F(Fennock, MailsAnArchiveWithItsTextWhole) {
  SmtpSink sink(tmp_.sub("sink"));
  ASSERT_TRUE(sink.ok());
  useServer(sink.port());
  // 300 rounds of 256 values make 76,800 bytes, with NUL, CR and LF among them. They are no real
  // zip archive, which does not matter to a test of the transport.
  std::string archive;
  for (int round = 0; round < 300; ++round)
    for (int b = 0; b < 256; ++b) archive += static_cast<char>(b);
  fs::create_directories(inst_ + "/Debug");
  ASSERT_TRUE(test::write_file(inst_ + "/Debug/debugpxl.zip", archive));
  // An SMTP client doubles a dot that begins a line and the server takes one away. Without the
  // doubling, the lone dot would end the mail early and "..twice" would arrive as ".twice".
  const std::string text = "Mail stops at noon.\r\n.\r\n..twice\r\n.\r\nThe end.\r\n";
  ASSERT_TRUE(test::write_file(tmp_.sub("problem.txt"), text));
  // The literal is broken after \xBC because the "c" that follows is a hex digit and would be read
  // as part of the escape. The characters =, ? and _ have a meaning of their own in encoded header
  // words, so they must come back as themselves.
  const std::string subject =
      "Parcelox Debug files from b\xC3\xBC"
      "cher.example \xE2\x80\x94 the whole story of "
      "a day with \xC3\xA9t\xC3\xA9 in it and = and ? and _";
  const test::ProgramRun r = mail({"postmaster@example.org", "admin@example.org", subject, tmp_.sub("problem.txt"), "",
                                   inst_ + "/Debug/debugpxl.zip"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<SinkMessage> got = sink.messages();
  ASSERT_EQ(got.size(), 1u);
  const std::string parts = tmp_.sub("parts");
  EXPECT_EQ(MailParts(got[0].data, parts),
            (std::vector<std::string>{"subject\t" + subject, "multipart\tmultipart/mixed",
                                      "part\ttext/plain\tinline\t\tquoted-printable",
                                      "part\tapplication/zip\tattachment\tdebugpxl.zip\tbase64"}));
  EXPECT_EQ(test::read_file(parts + "/debugpxl.zip"), archive);
  // The reader gives a text's lines with LF ends.
  EXPECT_EQ(test::read_file(parts + "/text-1"), "Mail stops at noon.\n.\n..twice\n.\nThe end.\n");
}

// Every way the mail can fail to go: exit 1, one line on standard error
// that says why, the same in the log, and nothing at the server.
TEST_F(Fennock, SaysWhyAMailWasNotSent) {
  const std::string report = tmp_.sub("RepDailyAnalysis.txt");
  ASSERT_TRUE(test::write_file(report, "Daily analysis\r\n"));
  struct Case {
    const char* name;
    const char* mode;     // the server's, "" for none listening
    std::string smtpIni;  // "" for none; "$PORT" stands for the server's port
    std::vector<std::string> args;
    // A fragment of the reason, looked for both on standard error and in the log.
    std::string why;
  } cases[] = {
      {"nobody listens",
       "",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"pm@example.org", "admin@example.org", "s", "", "", report},
       "cannot reach the SMTP server at 127.0.0.1:"},
      {"the recipient refused",
       "refuse-rcpt",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"pm@example.org", "admin@example.org", "s", "", "", report},
       "550 Really not"},
      {"the data deferred",
       "defer-data",
       "[smtp]\r\nport=$PORT\r\n",
       {"pm@example.org", "admin@example.org", "s", "", "", report},
       "451 Requested action aborted"},
      {"the connection dropped at DATA",
       "drop-data",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"pm@example.org", "admin@example.org", "s", "", "", report},
       "did not take the mail"},
      {"an attachment that is not there",
       "accept",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"pm@example.org", "admin@example.org", "s", "", "", report + "," + tmp_.sub("gone.txt")},
       "cannot read the attachment " + tmp_.sub("gone.txt")},
      {"a text that is not there",
       "accept",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"pm@example.org", "admin@example.org", "s", tmp_.sub("gone.txt"), "", report},
       "cannot read the text"},
      {"no smtp.ini",
       "accept",
       "",
       {"pm@example.org", "admin@example.org", "s", "", "", report},
       "smtp.ini: it does not exist"},
      {"a port that is none",
       "accept",
       "[SMTP]\r\nPort=smtp\r\n",
       {"pm@example.org", "admin@example.org", "s", "", "", report},
       "[SMTP] Port \"smtp\" is not a port"},
      {"a sender that is no address",
       "accept",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"postmaster", "admin@example.org", "s", "", "", report},
       "the sender \"postmaster\" is not a mail address"},
      {"a recipient that would add a header",
       "accept",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"pm@example.org", "admin@example.org\r\nBcc: x@evil.example", "s", "", "", report},
       "is not a mail address"},
      {"no recipient",
       "accept",
       "[SMTP]\r\nPort=$PORT\r\n",
       {"pm@example.org", " , ", "s", "", "", report},
       "no recipient"},
      {"too few arguments", "accept", "[SMTP]\r\nPort=$PORT\r\n", {"pm@example.org", "admin@example.org"}, "usage"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case keeps the mails of one sink from being counted for another.
    const std::string sinkDir = tmp_.sub("sink" + std::to_string(++n));
    std::unique_ptr<SmtpSink> sink;
    // With no sink this port stays in use, and nobody listens on it; otherwise the sink's own port
    // replaces it below.
    int port = test::free_loopback_port();
    if (*c.mode != '\0') {
      sink = std::make_unique<SmtpSink>(sinkDir, c.mode);
      ASSERT_TRUE(sink->ok());
      port = sink->port();
    }
    // The file of the case before must go, or the case without an smtp.ini would find it. Removing
    // a file that does not exist is no error.
    fs::remove(inst_ + "/smtp.ini");
    std::string ini = c.smtpIni;
    // 5 is the length of "$PORT", so with port 2525 "Port=$PORT" becomes "Port=2525". An ini
    // without the mark, such as "Port=smtp", stays as it is.
    if (const std::size_t at = ini.find("$PORT"); at != std::string::npos) ini.replace(at, 5, std::to_string(port));
    if (!ini.empty()) {
      ASSERT_TRUE(test::write_file(inst_ + "/smtp.ini", ini));
    }
    std::vector<std::string> args = c.args;
    // The fifth argument is the log file, left empty in the table and filled in here. The case
    // with two arguments names no log, so the log checks below are skipped for it.
    if (args.size() >= 5) args[4] = logs_ + "/report.log";
    fs::remove(logs_ + "/report.log");

    const test::ProgramRun r = mail(args);
    EXPECT_EQ(r.code, 1);
    // This matters most for the recipient that holds a CRLF: repeated raw in the message, it would
    // make a second line.
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("fennock: ")) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    if (args.size() >= 5) {
      const std::string log = test::read_file(logs_ + "/report.log");
      EXPECT_NE(log.find(" => Fennock: mail \"s\" not sent: "), std::string::npos) << log;
      EXPECT_NE(log.find(c.why), std::string::npos) << log;
    }
    if (sink) {
      EXPECT_TRUE(sink->messages().empty());
    }
  }
}

// A server that hangs (it stops itself at one point of the dialogue): the
// mailer gives up at its time-out and says so, and the mail counts as not
// sent. One that hangs only at QUIT, after it took the mail, leaves the mail
// sent.
TEST_F(Fennock, AHungServerIsGivenUpAtTheTimeOut) {
  const std::string report = tmp_.sub("RepDailyAnalysis.txt");
  ASSERT_TRUE(test::write_file(report, "Daily analysis\r\n"));
  const struct {
    const char* stage;
    bool sent;
  } cases[] = {{"greeting", false}, {"ehlo", false}, {"data", false}, {"dot", false}, {"quit", true}};
  // The waits for a reply and for data that stands still are 3 s here.
  ASSERT_EQ(::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1), 0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    SmtpSink sink(tmp_.sub("frozen" + std::to_string(++n)), "accept", "ABCDEFGHIJKLM", c.stage);
    ASSERT_TRUE(sink.ok());
    useServer(sink.port());
    fs::remove(logs_ + "/report.log");
    // The limit of 120 s is far above the 3 s waits. A mailer that never gave up would be killed
    // and fail the check of its exit code, rather than hold up the whole test run.
    const test::ProgramRun r =
        mail({"pm@example.org", "admin@example.org", "s", "", logs_ + "/report.log", report}, 120000);
    // Shows that the server did reach its stage and stop there. Without this, the quit case would
    // look the same as an ordinary delivery.
    EXPECT_TRUE(sink.frozen());
    const std::string log = test::read_file(logs_ + "/report.log");
    if (c.sent) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(log.find(" => Fennock: mail \"s\" sent to admin@example.org"), std::string::npos) << log;
      EXPECT_EQ(sink.messages().size(), 1u);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("fennock: the SMTP server at 127.0.0.1:" + std::to_string(sink.port()) +
                           " did not answer in time"),
                std::string::npos)
          << r.err;
      EXPECT_NE(log.find(" => Fennock: mail \"s\" not sent: "), std::string::npos) << log;
      EXPECT_TRUE(sink.messages().empty());
    }
  }
  // The mailer inherits the variable from this process, so it is taken away again for the tests
  // that run afterwards.
  ASSERT_EQ(::unsetenv("PARCELOX_TEST_TIMESCALE"), 0);
}

}  // namespace
}  // namespace px
