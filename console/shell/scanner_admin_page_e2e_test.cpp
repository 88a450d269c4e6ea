// The scanner administration page end to end: what it saves is what the
// real engine program then does with the next mail.
#include <gtest/gtest.h>

#include "console/shell/console_test_support.h"
#include "console/shell/scanner_admin_page.h"
#include "engine/base/engine_test_support.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;
using px::engine::Base64;
using px::engine::InstallCommandLineScanner;
using px::engine::SpoolGateway;

// Builds a two-part message: a fixed text body, then `bytes` as a base64 attachment called `name`.
// `id` serves as both subject and Message-ID. The closing boundary follows the encoded data
// directly, so what Base64 returns has to end in a line break for that boundary to start its own
// line.
std::string Mail(const std::string& id, const std::string& name, const std::string& bytes) {
  return "X-Really-To: <bob@example.com>\r\nFrom: Mallory <mallory@outside.example>\r\nTo: bob@example.com\r\n"
         "Subject: " +
         id + "\r\nMessage-ID: <" + id +
         "@outside.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "Hello Bob.\r\n--b1\r\nContent-Type: application/octet-stream; name=\"" +
         name + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + Base64(bytes) + "--b1--\r\n";
}

TEST(GenAdminEndToEnd, TheEnginesNextPassAppliesWhatThePageSaved) {
  px::test::app();
  px::test::TempRoot root("genadmin-e2e");
  const std::string install = root.mkdir("inst") + "/";
  SpoolGateway gateway(root.str(), install, "ReportDirectory=" + install + "Log\n");
  InstallCommandLineScanner(install);
  fs::create_directories(install + "Log");

  {
    // The block destroys the page before the engine runs, so the settings can reach the engine
    // only through what the save stored.
    px::test::TestHost host(install);
    px::test::MessageBoxRecorder boxes;
    px::TGenAdmin page(host);
    page.eddelAttachment->setText("*.scr");
    page.BtndelattAddClick();
    page.ChBQntInfect->click();
    // A click on a disabled button does nothing, so this also needs the two edits above to have
    // enabled Save.
    page.btnsave->click();
    EXPECT_TRUE(boxes.shown().empty());
    // Checked besides the boxes because an emptied interval refuses the save without showing one.
    EXPECT_FALSE(page.isModified());
  }

  const std::string in = root.mkdir("mail-in"), out = root.mkdir("mail-out");
  // The payload is plain text, so the *.scr entry is what should remove it, not the virus scan.
  const std::string screensaver = Mail("scr", "x.scr", "SCREENSAVER-BYTES");
  const std::string virus = Mail("virus", "eicar.com", px::test::kEicar);
  ASSERT_TRUE(px::test::write_file(in + "/SCR00001.MSG", screensaver));
  ASSERT_TRUE(px::test::write_file(in + "/VIR00001.MSG", virus));
  const px::test::ProgramRun engine = px::test::run_program({install + "parcelox", in, out}, install);
  ASSERT_EQ(engine.code, 0) << engine.out << engine.err;

  const std::string cleaned = px::test::read_file(out + "/SCR00001.MSG");
  // Shows that the message was delivered with its body; without this, an empty or absent output
  // file would pass the next check.
  EXPECT_NE(cleaned.find("Hello Bob."), std::string::npos) << cleaned;
  // Looks for the encoded form, since the mail never holds the raw bytes: 17 bytes become 24
  // base64 characters.
  EXPECT_EQ(cleaned.find(Base64("SCREENSAVER-BYTES")), std::string::npos) << cleaned;
  const std::string report = gateway.report();
  EXPECT_NE(report.find("Reserved Attachment <x.scr>. Deleting!"), std::string::npos) << report;
  EXPECT_NE(report.find("Saving Original message in Q-Dir as"), std::string::npos) << report;
  std::vector<std::string> quarantined;
  // Directory order is unspecified, so the contents are collected and searched without relying on
  // file names.
  for (const auto& f : fs::directory_iterator(gateway.quarantine()))
    quarantined.push_back(px::test::read_file(f.path()));
  // The original of the infected message is kept (as is every changed
  // message's, and the scanner's infected file).
  EXPECT_NE(std::find(quarantined.begin(), quarantined.end(), virus), quarantined.end());
  // Compares whole file contents, so the stored message with its encoded attachment cannot satisfy
  // this; the decoded attachment must be a file of its own.
  EXPECT_NE(std::find(quarantined.begin(), quarantined.end(), px::test::kEicar), quarantined.end());
}

}  // namespace
