/*
 * Runs warning notices end to end against a temporary install directory and an SMTP sink on
 * 127.0.0.1. A test writes the main ini and a template, puts a message into the process-wide
 * message state and part list, and sends a notice, mostly through the fixture's wrapper. It then
 * compares the returned outcome with what reached the sink, what the report log says and whether
 * the temporary folder is empty again. The ini carries the sink's port, so the sink has to be up
 * before the ini is written.
 */
#include "engine/notices/warnings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "engine/base/engine_test_support.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/parts.h"
#include "engine/notices/smtp_send.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "engine/notices/transport.h"
#include "engine/policy/attach_policy.h"
#include "engine/run/av_update.h"

namespace px::engine {

namespace {

namespace fs = std::filesystem;

// The code under test works on process-wide state, so the fixture sets timings, message and parts
// before a test and resets them afterwards. A test that changes other shared state, such as the
// update figures or a policy hook, has to put it back itself.
class WarningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetSmtpTimings().resolve_retry_ms = 0;
    GetSmtpTimings().resolve_retries = 0;
    GetTransportTimings().receive_wait_ms = 10000;
    ClearMessageState();
    // The part list outlives a test just as the message state does. It is released here and again
    // in TearDown, so that parts of one test do not turn up in the notice of the next.
    px::engine::part_list().Release(false);
    Engine().this_domain = "corp.example";
    Engine().version = "4.2.1";
    Engine().report_log = log_;
    // The warning files go to a temporary folder of this test only.
    tmp_ = inst.root() + "/tmp";
    fs::create_directories(tmp_);
    // The value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer that getenv returned. had_tmp_ tells a variable that was unset from one that was set
    // but empty, which old_tmp_ alone could not.
    const char* old = std::getenv("TMPDIR");
    old_tmp_ = old ? old : "";
    had_tmp_ = old != nullptr;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // Runs after a failed assertion as well, so a test may return early without leaving its TMPDIR,
  // stream opener or timings to the next one.
  void TearDown() override {
    if (had_tmp_)
      ::setenv("TMPDIR", old_tmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    px::engine::part_list().Release(false);
    ClearMessageState();
    // One test installs openers that fail on purpose. Left in place, they would keep later notices
    // with a placeholder from being sent.
    GetWarningTextStreamOpener() = ::open_memstream;
    GetSmtpTimings() = SmtpTimings{};
    GetTransportTimings() = TransportTimings{};
  }

  // Main ini with the relay and the given extra lines.
  // Main ini: the relay, [General] lines and further sections.
  void Ini(int port, const std::string& sections, const std::string& general = "") {
    inst.write("PARCELOX.INI", "[General]\nWarningMailsFromUser=scanner\n" + general +
                                   "[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(port) + "\n" +
                                   sections);
  }

  // A message in hand: spool file, a text body part and an HTML part.
  void Mail(const std::vector<std::string>& recipients) {
    // Fills the global message rather than returning one, so a test can change single fields
    // afterwards, as the HTML test does with the sender. Parts that a test adds later come after
    // these three in the list.
    auto& m = Message();
    m.sender = "alice@outside.example";
    m.subject = "Quarterly <figures>";
    m.message_id = "<abc@outside.example>";
    m.recipients = recipients;
    spool_ = inst.dir() + "00000001.MS$";
    // Spooled as the stream after DATA: the lone dot and ".hidden" stuffed.
    inst.write("00000001.MS$", "\n\nFrom: alice@outside.example\nSubject: Quarterly\n\nHello\n..\n..hidden\nBye\n");
    text_part_ = inst.dir() + "11111111.ATT";
    html_part_ = inst.dir() + "22222222.ATT";
    inst.write("11111111.ATT", "Hello\n");
    inst.write("22222222.ATT", "<p>Hello</p>\n");
    // The parts refer to the files by path, and the embedding test reads the same files back to
    // see what was appended. The last argument is 1 for the HTML part, 0 for the text part.
    px::engine::part_list().AddPartNode(spool_, px::engine::kPartMessageFile, 0, 0, std::nullopt, 0);
    px::engine::part_list().AddPartNode(text_part_, px::engine::kPartBodyText, 0, 0, std::nullopt, 0);
    px::engine::part_list().AddPartNode(html_part_, px::engine::kPartAttachment, 0, 0, std::nullopt, 1);
  }

  // The macro texts are borrowed pointers into the global message, so they hold only while its
  // strings stay unchanged, here for the length of the call. The second text is left null on
  // purpose: %T then comes from the message's recipients. A null `to` is for the notices to
  // recipients, which take their addresses from the message.
  WarningOutcome Warn(const std::string& section, const char* to, const char* action = "", const char* content = "") {
    const auto& m = Message();
    return SendWarningMessage(
        CurrentMessage(), {section,
                           to,
                           "corp.example",
                           log_,
                           {m.sender.c_str(), nullptr, m.subject.c_str(), action, "", m.message_id.c_str(), content}});
  }

  // The expanded notice is written under TMPDIR before it is sent or embedded, so an empty folder
  // afterwards shows that it was cleaned up on that path, be it success or failure.
  bool TempFolderEmpty() const { return fs::is_empty(tmp_); }
  std::string Report() const { return TempInstall::read(log_); }

  // Must stay the first member: log_ is initialised from inst.dir(), and members are initialised
  // in the order of their declaration.
  TempInstall inst{"warn"};
  std::string log_ = inst.dir() + "REPORT.LOG";
  std::string tmp_, old_tmp_, spool_, text_part_, html_part_;
  bool had_tmp_ = false;
};

// The disk fills while the notice is written: the notice cut short is never
// sent, the report log says so and no file is left.
TEST_F(WarningTest, ANoticeCutShortIsNeverSent) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[VirusWarningToSender]\nEnabled=1\nSubject=Virus in your mail\nFilename=long.txt\n");
  std::string long_template;
  for (int i = 0; i < 200; ++i) long_template += "Line " + std::to_string(i) + " of a long notice to %F.\n";
  inst.write("long.txt", long_template);
  Mail({"bob@corp.example"});
  // The limit is set in a child because it covers the whole process and, with the hard limit
  // lowered too, could not be raised again without privilege. The sink and the test's own files
  // stay unaffected in the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files of this process end at 4 KB, as on a disk that is full.
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process. The report log is written by the child too, so it has to stay below the same 4096
    // bytes for the message checked later to fit. The child leaves through _exit, which skips
    // destructors and exit handlers that belong to the parent, and carries the outcome as its exit
    // status.
    const struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(static_cast<int>(Warn("VirusWarningToSender", "alice@outside.example")));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails here, so a crash is not mistaken for an outcome.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(WarningOutcome::kNoWarningFile));
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_NE(Report().find("Unable to write Warning Message"), std::string::npos) << Report();
  EXPECT_TRUE(TempFolderEmpty());
}

// A placeholder's text (the removed attachments, the virus report lines)
// is written into a memory stream first: one that cannot be made, or that
// does not take the text whole, keeps the notice from being sent.
TEST_F(WarningTest, APlaceholderTextNotTakenWholeIsNeverSent) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[AttachmentRemovedWarningToAdmin]\nEnabled=1\nSubject=Removed\nFilename=removed.txt\n");
  Mail({"bob@corp.example"});
  // A removed part with a name gives both placeholders something to write: it belongs in the list
  // of removed attachments and also gets a virus report line, although no virus is named for it.
  auto& removed = px::engine::part_list().AddPartNode(inst.dir() + "33333333.ATT", px::engine::kPartAttachment, 1, 1,
                                                      std::string_view("evil.exe"), 0);
  px::engine::MarkPartRemoved(removed);
  const WarningTextStreamOpener no_stream = [](char**, std::size_t*) -> std::FILE* { return nullptr; };
  // The stream opens normally but its write callback refuses the data. Since stdio buffers, a
  // short text seems to be accepted by fwrite and the failure shows only when the buffer is
  // flushed or the stream closed. The sender therefore has to check that step too.
  const WarningTextStreamOpener refusing_stream = [](char**, std::size_t*) {
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, std::size_t) -> ssize_t {
      errno = ENOMEM;
      return -1;
    };
    return ::fopencookie(nullptr, "w", io);
  };
  // Four attempts in all, each placeholder with each failing opener. The template is rewritten for
  // each placeholder, and the notice has to fail as a whole, not go out with the text "Removed
  // parts:" alone.
  for (const char* placeholder : {"<show_invalid_attachment_list>", "<show_virus_list>"}) {
    inst.write("removed.txt", std::string("Removed parts:\n") + placeholder + "\n");
    for (const WarningTextStreamOpener opener : {no_stream, refusing_stream}) {
      GetWarningTextStreamOpener() = opener;
      EXPECT_EQ(Warn("AttachmentRemovedWarningToAdmin", "admin@corp.example"), WarningOutcome::kNoWarningFile)
          << placeholder;
    }
  }
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_NE(Report().find("Unable to write Warning Message"), std::string::npos) << Report();
  EXPECT_TRUE(TempFolderEmpty());
  // The same notice with its texts taken whole goes out.
  GetWarningTextStreamOpener() = ::open_memstream;
  EXPECT_EQ(Warn("AttachmentRemovedWarningToAdmin", "admin@corp.example"), WarningOutcome::kSent);
  ASSERT_EQ(sink.messages().size(), 1u);
  // removed.txt still holds "<show_virus_list>" from the last pass of the loop, so the body
  // carries a virus report line. For a removed part without a virus name, the action in that line
  // reads "File was Deleted".
  EXPECT_NE(sink.messages()[0].data.find(" File was Deleted"), std::string::npos);
}

// A template line is read whole however long: a macro stands where it
// stands and the line's end is no line of its own (nor a placeholder). A
// template with a NUL byte cannot be read whole: no notice is made of it.
TEST_F(WarningTest, TemplateLinesAreReadWhole) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[VirusWarningToAdmin]\nEnabled=1\nSubject=Virus\nFilename=long.txt\n");
  // The lengths place the macro across a likely buffer edge: after 497 letters and a blank, "%" is
  // the 499th character and "F" the 500th. Reading with fgets into 500 bytes would end a piece
  // between the two and leave "%F" unexpanded.
  const std::string before(497, 'a'), after(300, 'b');
  // The placeholder stands at the end of a long line here, so it is ordinary text and has to
  // arrive as written. If the line were read in pieces, one piece could begin with it and be taken
  // for a placeholder line.
  inst.write("long.txt", before + " %F " + after + "<show_virus_list>\nEnd\n");
  Mail({"bob@corp.example"});
  EXPECT_EQ(Warn("VirusWarningToAdmin", "admin@corp.example"), WarningOutcome::kSent);
  ASSERT_EQ(sink.messages().size(), 1u);
  const std::string data = sink.messages()[0].data;
  EXPECT_NE(data.find(before + " alice@outside.example " + after + "<show_virus_list>\r\nEnd\r\n"), std::string::npos)
      << data;

  inst.write("long.txt", std::string("Dear %F,\nyour mail\0 was stopped\n", 32));
  EXPECT_EQ(Warn("VirusWarningToAdmin", "admin@corp.example"), WarningOutcome::kNoTemplate);
  // Still the one message from the first half: the unreadable template added none.
  EXPECT_EQ(sink.messages().size(), 1u);
  EXPECT_NE(Report().find("Unable to read Message Template File " + inst.dir() +
                          "long.txt whole: it holds a NUL byte on line 2"),
            std::string::npos)
      << Report();
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(WarningTest, ExpandTemplateMacros) {
  // The texts stand in the order %F, %T, %S, %A, %V, %I, %C. No recipients are set in this test,
  // so %T gives the text from the macros.
  WarningMacros m{"a@b", "fallback list", "Subj", "Quarantined", "Eicar", "<id@x>", "bad words"};
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"no macros at all", "no macros at all"},
      {"From %F to %T: %s", "From a@b to fallback list: Subj"},
      {"%I %v %a %C", "<id@x> Eicar Quarantined bad words"},
      {"100%% sure about %S", "100%% sure about Subj"},
      {"%%S and %x and 50%", "%Subj and %x and 50%"},
  };
  // The cases also fix what is not a macro. Letters match in either case, an unknown "%x" and a
  // lone "%" at the end stay as they are, and "%%" is no escape: in "%%S" the first "%" stays and
  // "%S" is expanded, giving "%Subj".
  for (const auto& c : cases) {
    std::string line = c.line;
    ExpandTemplateMacros(CurrentMessage(), line, m);
    EXPECT_EQ(line, c.want) << c.line;
  }
  // Texts that were not given expand to nothing, so only the template's own characters are left.
  WarningMacros nulls;
  std::string line = "[%F|%S|%T]";
  ExpandTemplateMacros(CurrentMessage(), line, nulls);
  EXPECT_EQ(line, "[||]");

  // Texts from mail: line breaks become blanks, HTML is escaped on request.
  WarningMacros hostile{"x@y", nullptr, "<b>hi</b>\r\nBcc: z@q", nullptr, nullptr, nullptr, nullptr};
  // CR and LF each become one blank, hence the two blanks before "Bcc:". The text stays on its
  // line and cannot begin a new one.
  line = "%S";
  ExpandTemplateMacros(CurrentMessage(), line, hostile);
  EXPECT_EQ(line, "<b>hi</b>  Bcc: z@q");
  // Only the inserted text is escaped. The template's own "<p>" tags have to survive, so the
  // escaping is done while expanding and not on the finished line.
  line = "<p>%S</p>";
  ExpandTemplateMacros(CurrentMessage(), line, hostile, true);
  EXPECT_EQ(line, "<p>&lt;b&gt;hi&lt;/b&gt;  Bcc: z@q</p>");
}

TEST_F(WarningTest, RecipientMacroStopsOnAnAddressBoundary) {
  // The 200 addresses joined by ", " would take 4288 characters, far more than %T may fill.
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("user" + std::to_string(i) + "@corp.example");
  Message().recipients = many;
  std::string line = "%T";
  ExpandTemplateMacros(CurrentMessage(), line, WarningMacros{});
  // Whole addresses up to number 48 give lengths of 954, 975 and 996 for 46, 47 and 48 of them,
  // which are the lengths these two bounds admit.
  EXPECT_LT(line.size(), 999u);
  EXPECT_GT(line.size(), 950u);
  // "@corp.example" has 13 characters, so its last occurrence has to end the line: no address is
  // cut and no separator is left dangling. The 38 characters compared next are two addresses of 18
  // and one ", ".
  EXPECT_EQ(line.rfind("@corp.example"), line.size() - 13);
  EXPECT_EQ(line.substr(0, 38), "user0@corp.example, user1@corp.example");
}

TEST_F(WarningTest, EachWarningKindArrivesWithItsHeadersRecipientsAndBody) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  // The sections vary the settings as well as the notice. "1", an empty value and "yes" all count
  // as enabled, and the template is given as a plain name, as a path with backslashes below the
  // install directory and as a full path.
  Ini(sink.port(),
      "[VirusWarningToSender]\nEnabled=1\nSubject=Virus in your mail\nFilename=vsender.txt\n"
      "[ContentWarningToAdmin]\nEnabled=\nSubject=Content alert\nFilename=\\\\tmpl\\cadmin.txt\n"
      "[AttachmentRemovedWarningToSender]\nEnabled=yes\nSubject=Removed\nFilename=" +
          inst.dir() + "removed.txt\n");
  // Besides the macros this covers a "#" line, which is dropped, a line with a lone ".", which
  // must not end the SMTP data early, and a placeholder with blanks before it.
  inst.write("vsender.txt", "# comment line\nDear %F,\nyour mail \"%S\" (%I) to %T\n.\n  <show_virus_list>\nEnd\n");
  fs::create_directories(inst.dir() + "tmpl");
  inst.write("tmpl/cadmin.txt", "Action: %A\nFound: %C\n<show_actual_mail>\n");
  // Text after a placeholder on the same line is dropped; the expected body has nothing of
  // "ignored rest".
  inst.write("removed.txt", "Removed parts:\n<show_invalid_attachment_list> ignored rest\n");
  Mail({"bob@corp.example", "carol@corp.example"});
  // The angle brackets in the name show that plain text notices are not escaped: the name has to
  // arrive as "<evil>.exe".
  auto& removed = px::engine::part_list().AddPartNode(inst.dir() + "33333333.ATT", px::engine::kPartAttachment, 1, 1,
                                                      std::string_view("<evil>.exe"), 0);
  px::engine::MarkPartRemoved(removed);

  EXPECT_EQ(Warn("VirusWarningToSender", "alice@outside.example"), WarningOutcome::kSent);
  EXPECT_EQ(Warn("ContentWarningToAdmin", "admin@corp.example", "Quarantined", "\"free money\""),
            WarningOutcome::kSent);
  EXPECT_EQ(Warn("AttachmentRemovedWarningToSender", "alice"), WarningOutcome::kSent);
  EXPECT_TRUE(TempFolderEmpty());

  auto msgs = sink.messages();
  ASSERT_EQ(msgs.size(), 3u);
  // The boundary differs from notice to notice, so it is replaced by a fixed one before bodies are
  // compared up to their closing line.
  for (auto& m : msgs) m.data = WithFixedNoticeBoundary(m.data);
  for (const auto& m : msgs) {
    EXPECT_EQ(m.mail_from, "scanner@corp.example");
    EXPECT_EQ(HeaderValue(m.data, "From"), "scanner@corp.example");
    EXPECT_EQ(HeaderLines(m.data).at(0), "X-Originator: Parcelox");
    EXPECT_NE(m.data.find("Content-type: text/plain;"), std::string::npos);
  }
  EXPECT_EQ(msgs[0].rcpt, std::vector<std::string>{"alice@outside.example"});
  EXPECT_EQ(HeaderValue(msgs[0].data, "Subject"), "Virus in your mail");
  // No recipient text was passed in the macros, so the two addresses after "to" come from the
  // message. The lone "." arrives as a single dot.
  EXPECT_NE(msgs[0].data.find("\r\n\r\nDear alice@outside.example,\r\nyour mail \"Quarterly <figures>\" "
                              "(<abc@outside.example>) to bob@corp.example, carol@corp.example\r\n.\r\n<evil>.exe "),
            std::string::npos)
      << msgs[0].data;
  EXPECT_NE(msgs[0].data.find(" File was Deleted\r\nEnd\r\n--ParceloxBoundary0--"), std::string::npos);  // virus list
  EXPECT_EQ(msgs[0].data.find("comment line"), std::string::npos);

  EXPECT_EQ(msgs[1].rcpt, std::vector<std::string>{"admin@corp.example"});
  // The closing boundary follows directly after the "Found:" line: "<show_actual_mail>" adds
  // nothing when the message is not being forwarded to the administrator.
  EXPECT_NE(msgs[1].data.find("Action: Quarantined\r\nFound: \"free money\"\r\n--ParceloxBoundary0--"),
            std::string::npos);
  EXPECT_EQ(msgs[2].rcpt, std::vector<std::string>{"alice@corp.example"});
  EXPECT_NE(msgs[2].data.find("Removed parts:\r\nAttachment: <evil>.exe\r\n--ParceloxBoundary0--"), std::string::npos);

  const std::string report = Report();
  EXPECT_NE(report.find("Sending Warning Message..."), std::string::npos);
  EXPECT_NE(report.find("\tSubject: Content alert"), std::string::npos);
  // Sending notices alone does not take the message out of delivery.
  EXPECT_FALSE(MarkedForDeletion(Message()));
}

TEST_F(WarningTest, ForwardedMessageIsAttachedAndThenMarkedForDeletion) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[ReservedAttachmentWarningToAdmin]\nEnabled=1\nSubject=Held\nFilename=held.txt\n");
  inst.write("held.txt", "The message is attached.\n<show_actual_mail>\n");
  Mail({"bob@corp.example"});
  // This action makes "<show_actual_mail>" attach the message. The same notice is sent twice with
  // only deliver_also changed, so the difference in the deletion mark comes from that flag.
  Message().message_action = kMessageActionForwardToAdmin;
  Message().deliver_also = true;
  ASSERT_EQ(Warn("ReservedAttachmentWarningToAdmin", "admin@corp.example"), WarningOutcome::kSent);
  EXPECT_FALSE(MarkedForDeletion(Message()));  // delivered as well
  Message().deliver_also = false;
  // Now the administrator's copy is the only one wanted, so once it is sent the message is marked
  // and not delivered as well.
  ASSERT_EQ(Warn("ReservedAttachmentWarningToAdmin", "admin@corp.example"), WarningOutcome::kSent);
  EXPECT_TRUE(MarkedForDeletion(Message()));

  // The attached original sits under the notice's own boundary.
  const std::string data = WithFixedNoticeBoundary(sink.messages().at(1).data);
  // The attached original starts at its first header, without the two blank lines of the spool
  // file. Its stuffed lines ".." and "..hidden" arrive as "." and ".hidden": the spool's stuffing
  // has to be undone before the mail is stuffed again for sending.
  EXPECT_NE(data.find("The message is attached.\r\n--ParceloxBoundary0\r\nContent-type: message/rfc822;\r\n"
                      "Content-Transfer-Encoding: 7bit\r\n\r\nFrom: alice@outside.example\r\nSubject: Quarterly\r\n"
                      "\r\nHello\r\n.\r\n.hidden\r\nBye\r\n--ParceloxBoundary0--\r\n"),
            std::string::npos)
      << data;
}

TEST_F(WarningTest, HtmlTemplateIsSentAsHtmlWithMailTextsEscaped) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[VirusWarningToAdmin]\nEnabled=1\nSubject=V\nFilename=v.htm.txt\n");
  // "Hello %F" stands before the "<HTML>" line and is still expected escaped, so the template's
  // kind has to be known before its first line is expanded.
  inst.write("v.htm.txt", "# generated\nHello %F\n <HTML>\n<b>%S</b>\n</html>\n");
  Mail({"bob@corp.example"});
  Message().sender = "x\"><script>@outside.example";
  // Called directly instead of through the wrapper, to pass a subject that differs from the
  // message's own. The expected body shows that %S takes the text from the macros.
  ASSERT_EQ(SendWarningMessage(CurrentMessage(),
                               {"VirusWarningToAdmin",
                                "admin@corp.example",
                                "corp.example",
                                log_,
                                {Message().sender.c_str(), nullptr, "<script>alert(1)</script>", "", "", "", ""}}),
            WarningOutcome::kSent);
  const std::string data = sink.messages().at(0).data;
  EXPECT_NE(data.find("Content-type: text/HTML;"), std::string::npos);
  EXPECT_NE(data.find("Hello x&quot;&gt;&lt;script&gt;@outside.example\r\n <HTML>\r\n"
                      "<b>&lt;script&gt;alert(1)&lt;/script&gt;</b>\r\n</html>\r\n"),
            std::string::npos)
      << data;
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(WarningTest, RecipientWarningIsEmbeddedInTheBodyParts) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[VirusWarningToRecipient]\nEnabled=1\nSubject=R\nFilename=r.txt\n");
  inst.write("r.txt", "Removed a virus from %S\n");
  Mail({"bob@corp.example"});
  // A recipient notice without an address goes into the message itself, which is why nothing
  // reaches the sink and the outcome is kEmbedded.
  ASSERT_EQ(Warn("VirusWarningToRecipient", nullptr), WarningOutcome::kEmbedded);
  EXPECT_TRUE(sink.messages().empty());
  const std::string banner = "********* added by Parcelox Anti-Virus and Content Security Software *********";
  // The block is appended behind the part's own text, which stays byte for byte as it was, with
  // its plain LF. The same plain text template is used for both parts; here "<figures>" stays as
  // it is.
  EXPECT_EQ(TempInstall::read(text_part_),
            "Hello\r\n\r\n" + banner + "\r\nRemoved a virus from Quarterly <figures>\r\n\r\n" + banner + "\r\n");
  // In the HTML part the mail's text is escaped and each warning line ends in "<br>", since line
  // ends alone would not show.
  EXPECT_EQ(TempInstall::read(html_part_),
            "<p>Hello</p>\r\n\r\n<html>\r\nRemoved a virus from Quarterly &lt;figures&gt;<br>\r\n<br>\r\n</html>\r\n");
  EXPECT_NE(Report().find("Embedding warning in Body of message..."), std::string::npos);
  EXPECT_TRUE(TempFolderEmpty());

  // SeparateWarningMessToRecipient "1": a mail of its own to the recipients.
  Ini(sink.port(), "[VirusWarningToRecipient]\nEnabled=1\nSubject=R\nFilename=r.txt\n",
      "SeparateWarningMessToRecipient=1\n");
  // The sink was empty until now, so index 0 is this notice. Its recipient comes from the message,
  // as `to` is still null.
  ASSERT_EQ(Warn("VirusWarningToRecipient", nullptr), WarningOutcome::kSent);
  EXPECT_EQ(sink.messages().at(0).rcpt, std::vector<std::string>{"bob@corp.example"});
}

// A warning line longer than 999 bytes is broken between characters, never
// inside one, a character reference or a line end.
TEST_F(WarningTest, EmbeddedHtmlWarningBreaksLongLinesBetweenCharacters) {
  // One character of two bytes in UTF-8; a break between them would leave two invalid halves.
  const std::string e2 = "\xc3\xa9";
  const std::string a997(997, 'a'), a998(998, 'a'), a999(999, 'a');
  // The lengths sit right at the limit. After 998 letters the two-byte character would end at byte
  // 1000, so it moves to the next line whole. After 997, "&amp;" would end at 1002 and moves too,
  // and an escaped "<" counts as the four bytes of "&lt;", ending at 1001. A line of exactly 999
  // bytes fits and gets no extra empty line.
  struct Case {
    std::string warning;
    bool escape;
    std::string lines;  // between "<html>" and the closing "<br>"
  } cases[] = {
      {a998 + e2 + "z\n", false, a998 + "<br>\r\n" + e2 + "z<br>\r\n"},
      {a997 + "&amp;b\n", false, a997 + "<br>\r\n&amp;b<br>\r\n"},
      {a999 + "\nb\n", false, a999 + "<br>\r\nb<br>\r\n"},  // written with CR LF line ends
      {a998 + e2 + "z\n", true, a998 + "<br>\r\n" + e2 + "z<br>\r\n"},
      {a997 + "<b\n", true, a997 + "<br>\r\n&lt;b<br>\r\n"},
      {a999 + "\n\nb", true, a999 + "<br>\r\n<br>\r\nb<br>\r\n"},
  };
  for (const Case& c : cases) {
    inst.write("w.txt", c.warning);
    // The part starts out empty, so the whole file is the appended block and can be compared in
    // full.
    inst.write("p.att", "");
    ASSERT_TRUE(AppendHtmlBlock(inst.dir() + "p.att", inst.dir() + "w.txt", c.escape));
    // On failure only the warning from byte 995 on is printed, the place where the cases differ.
    EXPECT_EQ(TempInstall::read(inst.dir() + "p.att"), "\r\n<html>\r\n" + c.lines + "<br>\r\n</html>\r\n")
        << c.warning.substr(995) << c.escape;
  }
}

TEST_F(WarningTest, NoticesThatAreNotSent) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  // A section without an Enabled line counts as disabled, unlike one with an empty value. The last
  // section is enabled but names a template that does not exist.
  Ini(sink.port(),
      "[VirusWarningToSender]\nEnabled=1\nFilename=s.txt\n"
      "[VirusWarningToAdmin]\nEnabled=1\nFilename=s.txt\n"
      "[ContentWarningToRecipient]\nEnabled=1\nFilename=s.txt\n"
      "[ContentWarningToAdmin]\nEnabled=0\nFilename=s.txt\n"
      "[AttachmentRemovedWarningToAdmin]\nFilename=s.txt\n"
      "[ReservedAttachmentWarningToAdmin]\nEnabled=1\nFilename=missing.txt\n");
  inst.write("s.txt", "x\n");
  Mail({"bob@corp.example"});
  EXPECT_EQ(Warn("ContentWarningToAdmin", "a@b.example"), WarningOutcome::kDisabled);
  EXPECT_EQ(Warn("AttachmentRemovedWarningToAdmin", "a@b.example"), WarningOutcome::kDisabled);
  EXPECT_EQ(Warn("ReservedAttachmentWarningToAdmin", "a@b.example"), WarningOutcome::kNoTemplate);
  EXPECT_NE(Report().find("Unable to get Message Template File " + inst.dir() +
                          "missing.txt from Section ReservedAttachmentWarningToAdmin!"),
            std::string::npos);
  // "unknown@unknown" stands for a sender that is not known and is treated like a blank address.
  EXPECT_EQ(Warn("VirusWarningToSender", "unknown@unknown"), WarningOutcome::kNoAddress);
  EXPECT_NE(Report().find("Not Sending message as To: is blank!"), std::string::npos);

  // A reserved virus: no sender notice, the administrator's still goes.
  Message().reserved_virus = true;
  EXPECT_EQ(Warn("VirusWarningToSender", "alice@outside.example"), WarningOutcome::kReservedVirus);
  EXPECT_EQ(Warn("VirusWarningToAdmin", "admin@corp.example"), WarningOutcome::kSent);
  // A notice that is not about a virus clears the flag.
  MarkForDeletion(Message());  // marked for deletion: a blank recipient To is not embedded
  Message().recipients.clear();
  // The notice fails for lack of an address, yet the flag is cleared: it is reset before the
  // address is looked at.
  EXPECT_EQ(Warn("ContentWarningToRecipient", nullptr), WarningOutcome::kNoAddress);
  EXPECT_FALSE(Message().reserved_virus);

  // Only the administrator's notice about the reserved virus got through.
  EXPECT_EQ(sink.messages().size(), 1u);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(WarningTest, RefusingServerIsReportedAndTheMessageGoesOn) {
  // In this mode the sink answers the recipient with a 550 reply, so the session opens and then
  // fails at that step.
  SmtpSink sink(inst.root() + "/sink", "refuse-rcpt");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[VirusWarningToSender]\nEnabled=1\nFilename=s.txt\n");
  inst.write("s.txt", "x\n");
  Mail({"bob@corp.example"});
  EXPECT_EQ(Warn("VirusWarningToSender", "alice@outside.example"), WarningOutcome::kSendFailed);
  EXPECT_NE(Report().find("Error Reply: 550-No such user here"), std::string::npos);
  // A failed notice must not cost the message itself: it is not marked for deletion and its spool
  // file stays, while the temporary notice file is still removed.
  EXPECT_FALSE(MarkedForDeletion(Message()));
  EXPECT_TRUE(TempFolderEmpty());
  EXPECT_TRUE(fs::exists(spool_));
}

TEST_F(WarningTest, HostileRecipientsFromMailCannotAddRecipients) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[VirusWarningToRecipient]\nEnabled=1\nFilename=s.txt\n", "SeparateWarningMessToRecipient=1\n");
  inst.write("s.txt", "x\n");
  Mail({"bob@corp.example>\r\nRCPT TO:<evil@outside.example", "carol@corp.example", "<dave@corp.example>"});
  // One bad address does not stop the notice for the others.
  ASSERT_EQ(Warn("VirusWarningToRecipient", nullptr), WarningOutcome::kSent);
  auto m = sink.messages().at(0);
  EXPECT_EQ(m.rcpt, (std::vector<std::string>{"carol@corp.example", "dave@corp.example"}));
  EXPECT_EQ(HeaderValue(m.data, "To"), "carol@corp.example,dave@corp.example");
}

TEST_F(WarningTest, UpdateNoticeReplacesSubjectAndBody) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[UpdatedMessageToAdmin]\nEnabled=1\nFilename=update.adm\n");
  // The template is nothing but the placeholder, so the body comes from the update figures. The
  // text of update.txt is put in after them.
  inst.write("update.adm", "<show_update_message>\n");
  inst.write("update.txt", "New engine 9.\n");
  Engine().default_web_site = "https://parcelox.example";
  auto& f = AvUpdate();
  f.newest_file = "daily.cvd";
  f.newest_date = "01-Jan-2026";
  f.newest_size = 1234;
  f.file_count = 3;
  f.total_size = 99999;
  SendUpdateNotice("admin@corp.example");
  auto m = sink.messages().at(0);
  // The section sets no Subject; the one sent is built from the version in Engine().
  EXPECT_EQ(HeaderValue(m.data, "Subject"), "Parcelox (v4.2.1) updated its AntiVirus Database today.");
  EXPECT_NE(m.data.find("This is to notify the administrator that Parcelox (v4.2.1) has\r\n"
                        "successfully updated its AntiVirus Database today.\r\n\r\n"
                        "Most Recent Updated File : daily.cvd\r\nDate of the Updated File : 01-Jan-2026\r\n"
                        "Size of the Updated File : 1234 bytes\r\n\r\nDownloaded 3 Files - Total size 99999 bytes\r\n"
                        "\r\nNew engine 9.\r\n\r\n\r\n" +
                        std::string(60, '=') + "\r\nThank you for using Parcelox for SMTP from Tarnbridge.\r\n"),
            std::string::npos)
      << m.data;
  EXPECT_NE(m.data.find("https://parcelox.example.\r\n" + std::string(66, '=') + "\r\n"), std::string::npos);
  // The fixture does not reset these figures, so the test puts them back itself.
  f = AvUpdateFigures{};
}

TEST_F(WarningTest, InstalledHooksSendTheStageWarnings) {
  SmtpSink sink(inst.root() + "/sink");
  ASSERT_TRUE(sink.ok());
  Ini(sink.port(), "[AttachmentRemovedWarningToAdmin]\nEnabled=1\nFilename=s.txt\n");
  inst.write("s.txt", "%S from %F\n");
  Mail({"bob@corp.example"});
  // Installs the senders behind the policy stages' hooks. The hook is then called the way a stage
  // would call it, without the wrapper, and its subject "Hi" has to reach %S although the message
  // has another one.
  InstallWarningHooks();
  PolicyWarning w;
  w.message = &CurrentMessage();
  w.section = "AttachmentRemovedWarningToAdmin";
  w.to = "admin@corp.example";
  w.sender = "alice@outside.example";
  w.subject = "Hi";
  AttachmentPolicy().send_warning(w);
  // The hook lives in shared policy state and would otherwise stay installed for later tests.
  AttachmentPolicy().send_warning = nullptr;
  EXPECT_NE(sink.messages().at(0).data.find("\r\n\r\nHi from alice@outside.example\r\n"), std::string::npos);
}

}  // namespace

}  // namespace px::engine
