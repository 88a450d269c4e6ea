// The attachment policy seen from outside: small messages spooled for the
// real engine program, what it delivers, quarantines and reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/engine_test_support.h"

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

}  // namespace

}  // namespace px::engine
