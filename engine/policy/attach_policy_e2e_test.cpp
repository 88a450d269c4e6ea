// The attachment policy seen from outside: small messages spooled for the
// real engine program, what it delivers, quarantines and reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/engine_test_support.h"
#include "engine/mime/split_test_support.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

// Spools one message and runs one pass of the engine over it; the
// delivered message.
std::string RunOne(const GatewayInstall& gw, const std::string& message) {
  gw.spool("A.MS$", message);
  EXPECT_EQ(gw.run(), 0) << gw.output();
  return gw.delivered("A.MSG");
}

std::string Message(const std::string& parts) {
  return "X-Really-To: <bob@example.com>\r\n"
         "Return-Path: <eve@remote.net>\r\n"
         "From: Eve <eve@remote.net>\r\n"
         "To: bob@example.com\r\n"
         "Subject: files\r\n"
         "Message-ID: <files@remote.net>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "Hello Bob.\r\n" +
         parts + "--b1--\r\n";
}

std::string Attachment(const std::string& name, const std::string& body = "payload") {
  return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + body + "\r\n";
}

std::string HtmlPart(const std::string& html) { return "--b1\r\nContent-Type: text/html\r\n\r\n" + html + "\r\n"; }

TEST(AttachmentPolicyEndToEnd, RulesTable) {
  struct Case {
    const char* settings;
    std::string parts;
    std::vector<std::string> gone;  // texts no longer in the delivered message
    std::vector<std::string> kept;  // texts still there
    const char* report;             // a line of REPORT.LOG
    const char* quarantined;        // file in the quarantine directory ("" = none)
  } cases[] = {
      {"AttachmentsNotAllowed=*.vbs\n",
       Attachment("LOVE.VBS", "vbs-body") + Attachment("notes.txt", "txt-body"),
       {"vbs-body"},
       {"txt-body", "Hello Bob."},
       "Reserved Attachment <love.vbs>. Deleting!",
       ""},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsToBeQuarantined=1\n",
       Attachment("LOVE.VBS", "vbs-body"),
       {"vbs-body"},
       {"Hello Bob."},
       "Reserved Attachment <love.vbs>. Quarantining!",
       "LOVE.VBS"},
      {"BlockListValue=1\nAttachmentsAllowed=*.doc\n",
       Attachment("a.rar", "rar-body") + Attachment("b.doc", "doc-body"),
       {"rar-body"},
       {"doc-body"},
       "Reserved Attachment <a.rar>. Deleting!",
       ""},
      {"AttachmentsNotAllowed=*.vbs\nReservedAttachmentsExcluded=love.vbs\n",
       Attachment("LOVE.VBS", "vbs-body"),
       {},
       {"vbs-body"},
       "No action on attachment love.vbs as it is excluded.",
       ""},
      {"",
       HtmlPart("<html><object data=x></object>ok-html</html>"),
       {"ok-html"},
       {"Hello Bob."},
       "Script Enabling Tag \"OBJECT\" found",
       ""},
      {"DeleteHTMLWithScripts=0\n", HtmlPart("<html><object data=x></object>ok-html</html>"), {}, {"ok-html"}, "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    GatewayInstall gw("policy-e2e-" + std::to_string(n++), c.settings);
    const std::string out = RunOne(gw, Message(c.parts));
    ASSERT_FALSE(out.empty()) << gw.report();
    for (const auto& text : c.gone) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    for (const auto& text : c.kept) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_NE(gw.report().find(c.report), std::string::npos) << gw.report();
    if (*c.quarantined) {
      EXPECT_NE(TempInstall::read(gw.quarantine() + c.quarantined).find("vbs-body"), std::string::npos);
    }
  }
}

// The delete list at the engine's limit is read whole; one character more
// and the engine does not scan against part of it (or none of it): the
// mail waits in the spool and the report names the key.
TEST(AttachmentPolicyEndToEnd, BlockListLongerThanTheEngineReadsKeepsMailWaiting) {
  for (const std::size_t length : {std::size_t{19999}, std::size_t{20000}}) {
    SCOPED_TRACE(length);
    std::string list;
    for (int n = 0; list.size() + 14 < length; ++n) list += "*.A" + std::to_string(100000 + n) + ",";
    list += "*.XYZ";
    list.insert(0, length - list.size(), 'P');  // the first pattern grows to make up the length
    ASSERT_EQ(list.size(), length);
    GatewayInstall gw("policy-e2e-long-" + std::to_string(length), "AttachmentsNotAllowed=" + list + "\n");
    gw.spool("A.MS$", Message(Attachment("data.xyz", "xyz-body") + Attachment("notes.txt", "txt-body")));
    EXPECT_EQ(gw.run(), 0) << gw.output();
    const std::string out = gw.delivered("A.MSG");
    if (length == 19999) {
      ASSERT_FALSE(out.empty()) << gw.report();
      EXPECT_EQ(out.find("xyz-body"), std::string::npos) << out;
      EXPECT_NE(out.find("txt-body"), std::string::npos) << out;
    } else {
      EXPECT_TRUE(out.empty()) << out;
      EXPECT_TRUE(fs::exists(gw.out() + "A.MS$"));
      EXPECT_NE(gw.report().find("[General] AttachmentsNotAllowed is longer than the 19999 characters"),
                std::string::npos)
          << gw.report();
    }
  }
}

// Every name a mail reader may show an attachment under is judged: with
// "*.exe" blocked, no part that a reader shows or saves as an executable
// reaches the recipient, whichever field, parameter, encoding or spelling
// carries the name. What the readers show is said beside the rows where
// they differ: GMime (g_mime_part_get_filename), Python's email
// (get_filename; compat32 leaves encoded words, the default policy decodes
// them); both take the disposition's file name before the type's name, as
// Thunderbird does. Names that no reader saves as an executable stay. All
// rows go through one pass of the engine, each its own spool file.
TEST(AttachmentPolicyEndToEnd, EveryNameAReaderShowsIsJudged) {
  struct Case {
    std::string label;
    std::string part;  // the part: its header fields, an empty line, its body
    std::string body;  // the body's text as it reaches the recipient when the part is kept
    bool blocked;
  };
  std::vector<Case> cases;
  // A part named by its fields.
  auto named = [&cases](const std::string& label, const std::string& fields, bool blocked) {
    const std::string body = "payload-" + label + "-end";
    cases.push_back({label, fields + "\r\n\r\n" + body + "\r\n", body, blocked});
  };
  auto disposition = [&named](const std::string& label, const std::string& parameters, bool blocked) {
    named(label, "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; " + parameters, blocked);
  };
  // A uuencoded file in a text part, named by its begin line.
  auto begin = [&cases](const std::string& label, const std::string& name, bool blocked) {
    const std::string lines = shapes::UuLines("payload-" + label + "-end");
    cases.push_back({label, "Content-Type: text/plain\r\n\r\nbegin 644 " + name + "\r\n" + lines + "end\r\n",
                     lines.substr(0, lines.find('\r')), blocked});
  };
  const std::string b64 = "aW52b2ljZS5leGU=";  // invoice.exe
  // Two fields, two parameters: readers take the disposition's first.
  named("disp-vs-type",
        "Content-Type: application/octet-stream; name=\"invoice.txt\"\r\n"
        "Content-Disposition: attachment; filename=\"invoice.exe\"",
        true);
  named("type-vs-disp",
        "Content-Type: application/octet-stream; name=\"invoice.exe\"\r\n"
        "Content-Disposition: attachment; filename=\"invoice.txt\"",
        true);  // both: invoice.txt; the type's name is judged too
  disposition("twice", "filename=\"invoice.txt\"; filename=\"invoice.exe\"", true);  // both: invoice.txt
  disposition("twice-2", "filename=\"invoice.exe\"; filename=\"invoice.txt\"", true);
  named("two-fields",
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"invoice.txt\"\r\n"
        "Content-Disposition: attachment; filename=\"invoice.exe\"",
        true);  // GMime: invoice.exe (the last field); Python: invoice.txt
  // RFC 2231.
  disposition("2231-utf8", "filename*=utf-8''invoice%2Eexe", true);
  disposition("2231-sections", "filename*0=invoice; filename*1=.exe", true);
  disposition("2231-order", "filename*1=.exe; filename*0=invoice", true);
  disposition("2231-gap", "filename*0=invoice; filename*2=.exe", true);  // Python's default policy: invoice
  disposition("2231-mixed", "filename=\"invoice.txt\"; filename*0*=utf-8''invoice; filename*1=.exe",
              true);  // both: invoice.txt
  disposition("2231-plain-section", "filename*0*=utf-8''invoice; filename*1=%2Eexe",
              false);  // both: invoice%2Eexe, a plain section is not decoded
  disposition("2231-utf7", "filename*=utf-7''invoice+AC4-exe", true);
  named("2231-utf7-type", "Content-Type: application/octet-stream; name*=utf-7''invoice+AC4-exe", true);
  disposition("2231-iso-2022-jp", "filename*=iso-2022-jp''invoice.ex%1B%28Be", true);      // both: invoice.exe
  disposition("2231-ebcdic", "filename*=cp037''%89%95%A5%96%89%83%85%4B%85%A7%85", true);  // both: invoice.exe
  disposition("2231-utf16", "filename*=utf-16le''i%00n%00v%00.%00e%00x%00e%00", true);
  // RFC 2047 (GMime and Python's default policy decode words in a quoted name).
  disposition("2047-b", "filename=\"=?utf-8?B?" + b64 + "?=\"", true);
  disposition("2047-b-unpadded", "filename=\"=?utf-8?B?aW52b2ljZS5leGU?=\"",
              true);  // Python: invoice.exe; GMime: invoice.e
  disposition("2047-q-two-words", "filename=\"=?utf-8?Q?invoice?= =?utf-8?Q?.exe?=\"", true);
  disposition("2047-utf7", "filename=\"=?utf-7?Q?invoice+AC4-exe?=\"", true);
  disposition("2047-iso-2022-jp", "filename=\"=?iso-2022-jp?Q?invoice.ex=1B(Be?=\"", true);
  disposition("2047-utf16", "filename=\"=?utf-16be?B?AGkAbgB2AC4AZQB4AGU=?=\"", true);  // both: inv.exe
  disposition("2047-unquoted", "filename==?utf-8?B?" + b64 + "?=", true);               // GMime: invoice.exe
  disposition("2047-inside-a-word", "filename=\"invoice=?utf-8?Q?=2E?=exe\"", true);    // GMime: invoice.exe
  // Names a reader or the file system cleans.
  disposition("trailing-dot", "filename=\"invoice.exe.\"", true);  // Windows stores invoice.exe
  disposition("trailing-blank", "filename=\"invoice.exe \"", true);
  disposition("trailing-dots-blanks", "filename=\"invoice.exe . .\"", true);
  disposition("path-backslash", "filename=\"..\\\\dir\\\\invoice.exe\"", true);
  disposition("path-slash", "filename=\"a/b.exe\"", true);
  disposition("upper-case", "filename=\"INVOICE.EXE\"", true);
  disposition("ntfs-data-stream", "filename=\"invoice.exe::$DATA\"", true);  // NTFS stores invoice.exe
  disposition("ntfs-other-stream", "filename=\"invoice.exe:zone\"", false);  // its data in a stream of invoice.exe
  disposition("nul", "filename*=utf-8''invoice.exe%00.txt", true);           // GMime: invoice.exe
  disposition("control", "filename*=utf-8''invoice.ex%01e", true);
  disposition("tab-after", "filename*=utf-8''invoice.exe%09", true);
  disposition("rlo-ends-exe", "filename*=utf-8''invoice%E2%80%AEtxt.exe", true);  // shown as invoiceexe.txt
  disposition("long", "filename=\"" + std::string(300, 'a') + ".exe\"", true);
  disposition("blanks-around-equals", "filename = \"invoice.exe\"", true);
  disposition("open-quote", "filename=\"invoice.exe", true);
  disposition("rlo-ends-txt", "filename*=utf-8''invoice%E2%80%AEexe.txt", false);  // shown as invoicetxt.exe, a text
  disposition("blank-inside", "filename=\"invoice. exe\"", false);
  disposition("fullwidth-dot", "filename*=utf-8''invoice%EF%BC%8Eexe", false);
  disposition("text", "filename=\"invoice.txt\"", false);
  // Begin lines of uuencoded files.
  begin("begin", "invoice.exe", true);
  begin("begin-trailing-dot", "invoice.exe.", true);
  begin("begin-path", "..\\dir\\INVOICE.EXE", true);
  begin("begin-blank-inside", "invoice. exe", false);

  GatewayInstall gw("policy-e2e-names", "AttachmentsNotAllowed=*.exe\n");
  for (std::size_t n = 0; n < cases.size(); ++n)
    gw.spool("N" + std::to_string(n) + ".MS$", Message("--b1\r\n" + cases[n].part));
  ASSERT_EQ(gw.run(), 0) << gw.output();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.label);
    const std::string out = gw.delivered("N" + std::to_string(n) + ".MSG");
    ASSERT_FALSE(out.empty()) << gw.report();
    EXPECT_NE(out.find("Hello Bob."), std::string::npos) << out;
    EXPECT_EQ(out.find(c.body) == std::string::npos, c.blocked) << out;
  }
}

}  // namespace

}  // namespace px::engine
