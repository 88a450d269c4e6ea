// The day's figures from a real engine run: the dispatcher's polling engine
// and a single pass scan a known set of messages at the same time into one
// report log, then the report generator writes the viewer's six day files
// and the tray's four texts from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/engine_test_support.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;
using px::engine::Base64;
using px::engine::SpoolGateway;

std::string Mail(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
                 const std::string& attachment = "", const std::string& data = "") {
  std::string m;
  for (const std::string& r : to) m += "X-Really-To: <" + r + ">\r\n";
  m += "From: <" + from + ">\r\nTo: <" + to.front() + ">\r\nSubject: " + subject + "\r\nMessage-ID: <" +
       std::to_string(to.size()) + subject.substr(0, 3) + "@test>\r\n";
  if (attachment.empty()) return m + "\r\nHello.\r\n";
  return m +
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
         "Content-Type: text/plain\r\n\r\nSee the file.\r\n--b1\r\nContent-Type: application/octet-stream; name=\"" +
         attachment + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
         attachment + "\"\r\n\r\n" + Base64(data) + "--b1--\r\n";
}

class DayReport : public ::testing::Test {
 protected:
  // The installation's way of scanning: through the scanning interface,
  // here in process (PerformLocalScan), with a database that knows EICAR.
  void SetUp() override {
    const std::string install = gateway_.install(), avplite = install + "AVPLITE";
    fs::create_directories(avplite);
    ASSERT_TRUE(px::test::write_ndb(avplite + "/parcelox-test.ndb"));
    for (const char* lib : {"orrington.so", "brannock.so", "kavssdi.so"})
      fs::create_symlink(std::string(PX_BIN_DIR) + "/" + lib, install + lib);
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "InstallDirectory", install));
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "1"));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", avplite));
    fs::copy_file(fs::path(PX_BIN_DIR) / "report", install + "report");
  }
  std::string file(const std::string& name) const { return px::test::read_file(logs_ + "/" + name); }

  px::test::TempRoot tmp_{"dayreport"};
  std::string logs_ = tmp_.mkdir("Log");
  SpoolGateway gateway_{tmp_.str(), tmp_.mkdir("install") + "/",
                        "ReportDirectory=" + logs_ + "\nPerformLocalScan=1\nAttachmentsNotAllowed=*.vbs\n"};
};

TEST_F(DayReport, CountsSizesSendersAndAttachmentsOfWhatTheEnginesScanned) {
  const std::string sent = Mail("ann@example.com", {"bob@partner.example", "cy@example.com"}, "Minutes; draft");
  const std::string virus =
      Mail("mallory@outside.example", {"alice@example.com"}, "Invoice", "invoice.com", px::test::kEicar);
  const std::string script =
      Mail("mallory@outside.example", {"alice@example.com"}, "Update", "update.vbs", "MsgBox \"hello\"");
  // A name the engine shows otherwise ("menu_final.txt") keeps its own in the day files.
  const std::string clean = Mail("bob@partner.example", {"alice@example.com"}, "Lunch", "Menu.final.txt", "Soup");
  gateway_.spool("SENT0001.MS$", sent);
  gateway_.spool("VIRUS001.MS$", virus);
  gateway_.spool("SCRIPT01.MS$", script);
  gateway_.spool("CLEAN001.MS$", clean);

  // The dispatcher's engine polls while a single pass runs beside it.
  px::Process polling = gateway_.start({"/M:1"});
  ASSERT_TRUE(polling);
  EXPECT_EQ(gateway_.run(), 0) << gateway_.output();
  ASSERT_TRUE(px::test::wait_for([&] { return px::list_directory(gateway_.out() + "*.MS$").empty(); }, 60000));
  ASSERT_TRUE(px::test::write_file(gateway_.install() + "EXITSCAN.SEM", ""));
  ASSERT_EQ(polling.wait(60000), px::WaitResult::Signaled);
  const std::string log = gateway_.report();
  ASSERT_NE(log.find("[1] => Processing: "), std::string::npos) << log;

  const px::test::ProgramRun six =
      px::test::run_program({gateway_.install() + "report", logs_ + "/", "/s"}, gateway_.install());
  ASSERT_EQ(six.code, 0) << six.err;
  const auto size = [](const std::string& m) { return std::to_string(m.size()); };
  const std::string received = std::to_string(virus.size() + script.size() + clean.size());
  const std::string daily = file("Dailyanalysis.txt");
  ASSERT_GE(daily.size(), 10u);
  EXPECT_EQ(daily.substr(10), " ;4 ;1 ;" + size(sent) + " ;3 ;" + received + " ;1 ;2 ;0\r\n") << log;
  EXPECT_EQ(file("virusbymailssent.txt"), "example.com ;ann ;1 ;" + size(sent) + " ;0\r\n");
  EXPECT_EQ(file("virusbymailsrecvd.txt"), "outside.example ;2 ;" + std::to_string(virus.size() + script.size()) +
                                               " ;1\r\npartner.example ;1 ;" + size(clean) + " ;0\r\n");
  EXPECT_EQ(file("Mailsrecvdbylocal.txt"),
            "example.com ;alice ;3 ;" + received + " ;1\r\nexample.com ;cy ;1 ;" + size(sent) + " ;0\r\n");
  // One row per mail and per attachment; which engine took which mail first
  // decides the order.
  const std::string details = file("Maildetails.txt"), atts = file("Attdetails.txt");
  for (const std::string& row :
       {" ;ann ;example.com ;" + size(sent) + " ;Minutes, draft ;bob@partner.example,cy@example.com ;\r\n",
        " ;mallory ;outside.example ;" + size(virus) + " ;Invoice ;alice@example.com ;invoice.com\r\n",
        " ;mallory ;outside.example ;" + size(script) + " ;Update ;alice@example.com ;update.vbs\r\n",
        " ;bob ;partner.example ;" + size(clean) + " ;Lunch ;alice@example.com ;Menu.final.txt\r\n"}) {
    EXPECT_NE(details.find(row), std::string::npos) << row << "\n" << details;
  }
  for (const std::string& row :
       {" ;invoice.com ;" + std::to_string(px::test::kEicar.size()) + " ;1 ;1 ;0\r\n",
        std::string(" ;update.vbs ;14 ;0 ;1 ;0\r\n"), std::string(" ;Menu.final.txt ;4 ;0 ;0 ;0\r\n")}) {
    EXPECT_NE(atts.find(row), std::string::npos) << row << "\n" << atts << "\n" << log;
  }

  const px::test::ProgramRun four =
      px::test::run_program({gateway_.install() + "report", logs_ + "/"}, gateway_.install());
  ASSERT_EQ(four.code, 0) << four.err;
  EXPECT_NE(file("RepDailyAnalysis.txt")
                .find("Total mails: 4\r\nMails sent: 1 (" + size(sent) +
                      " bytes)\r\n"
                      "Mails received: 3 (" +
                      received + " bytes)\r\nInfected: 1\r\n"),
            std::string::npos)
      << file("RepDailyAnalysis.txt");
  EXPECT_NE(file("RepMailsRecvd.txt").find("outside.example: 2 mails"), std::string::npos);
  EXPECT_NE(file("RepMailsSent.txt").find("ann@example.com: 1 mails, " + size(sent) + " bytes, 0 infected"),
            std::string::npos);
  EXPECT_NE(file("RepRecvdBylocalUsers.txt").find("alice@example.com: 3 mails, " + received + " bytes, 1 infected"),
            std::string::npos);
}

// A mail the engine cannot take apart is scanned whole: the day files count
// the mail, infected when the virus is in its text, and no attachment of it
// (neither a file of the mail's own name nor a deleted one).
TEST_F(DayReport, AMailScannedWholeCountsAsTheMailNotAsAnAttachment) {
  // A multipart type without a boundary: the engine scans it whole.
  auto whole = [](const std::string& subject, const std::string& body) {
    return "X-Really-To: <alice@example.com>\r\nFrom: <mallory@outside.example>\r\nTo: <alice@example.com>\r\n"
           "Subject: " +
           subject + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n" + body + "\r\n";
  };
  const std::string virus = whole("Figures", "text " + px::test::kEicar), clean = whole("Plain", "just text");
  gateway_.spool("WHOLEV01.MS$", virus);
  gateway_.spool("WHOLEC01.MS$", clean);
  EXPECT_EQ(gateway_.run(), 0) << gateway_.output();
  const std::string log = gateway_.report();
  ASSERT_NE(log.find("Analyzing attachment WHOLEV01.MS$ ("), std::string::npos) << log;

  const px::test::ProgramRun six =
      px::test::run_program({gateway_.install() + "report", logs_ + "/", "/s"}, gateway_.install());
  ASSERT_EQ(six.code, 0) << six.err;
  const std::string daily = file("Dailyanalysis.txt");
  ASSERT_GE(daily.size(), 10u);
  EXPECT_EQ(daily.substr(10), " ;2 ;0 ;0 ;2 ;" + std::to_string(virus.size() + clean.size()) + " ;1 ;0 ;0\r\n") << log;
  EXPECT_EQ(file("Attdetails.txt"), "") << log;
  const std::string details = file("Maildetails.txt");
  for (const std::string& row :
       {" ;mallory ;outside.example ;" + std::to_string(virus.size()) + " ;Figures ;alice@example.com ;\r\n",
        " ;mallory ;outside.example ;" + std::to_string(clean.size()) + " ;Plain ;alice@example.com ;\r\n"})
    EXPECT_NE(details.find(row), std::string::npos) << row << "\n" << details;
}

// With a report-log size limit the engine rotates REPORT.LOG during the
// day; the day's report still counts every mail of the day, from the parts
// rotated off as well.
TEST_F(DayReport, ADayAcrossRotationsOfTheLogCountsEveryMail) {
  ASSERT_TRUE(px::profile_write_string(gateway_.install() + "PARCELOX.INI", "General", "MaxReportSize", "1"));
  int n = 0;
  for (int pass = 0; pass < 5; ++pass) {
    for (int i = 0; i < 3; ++i, ++n) {
      const std::string name = "R" + std::to_string(n);
      gateway_.spool(name + ".MS$",
                     i == 0 ? Mail("mallory@outside.example", {"alice@example.com"}, name, "x.com", px::test::kEicar)
                            : Mail("bob@partner.example", {"alice@example.com"}, name));
    }
    ASSERT_EQ(gateway_.run(), 0) << gateway_.output();  // each start trims the logs
  }
  ASSERT_TRUE(fs::exists(logs_ + "/REPORT.LOG.OLD"));
  ASSERT_TRUE(fs::exists(logs_ + "/REPORT.LOG.OLD.1"));

  const px::test::ProgramRun six =
      px::test::run_program({gateway_.install() + "report", logs_ + "/", "/s"}, gateway_.install());
  ASSERT_EQ(six.code, 0) << six.err;
  const std::string daily = file("Dailyanalysis.txt");
  ASSERT_GE(daily.size(), 10u);
  EXPECT_EQ(daily.substr(10, 12), " ;15 ;0 ;0 ;") << daily;
  EXPECT_NE(file("virusbymailsrecvd.txt").find("outside.example ;5 ;"), std::string::npos);
  std::size_t rows = 0;
  for (char c : file("Maildetails.txt")) rows += c == '\n' ? 1 : 0;
  EXPECT_EQ(rows, 15u);
  EXPECT_EQ(file("Maildetails.txt").rfind("15 ;", 0), std::string::npos);  // ids in the order the mails came
  EXPECT_NE(file("Maildetails.txt").find("\n15 ;"), std::string::npos);

  const px::test::ProgramRun four =
      px::test::run_program({gateway_.install() + "report", logs_ + "/"}, gateway_.install());
  ASSERT_EQ(four.code, 0) << four.err;
  EXPECT_NE(file("RepDailyAnalysis.txt").find("Total mails: 15\r\n"), std::string::npos)
      << file("RepDailyAnalysis.txt");
  EXPECT_NE(file("RepDailyAnalysis.txt").find("Infected: 5\r\n"), std::string::npos) << file("RepDailyAnalysis.txt");
}

}  // namespace
