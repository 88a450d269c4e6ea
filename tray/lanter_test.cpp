// lanter run as a program in a temporary installation, offscreen: the
// dispatcher's lock, a second tray, the update notice on the bus message,
// the day report folder at start and the stop files at the session's end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "engine/notices/smtp_sink_test_support.h"
#include "platform/msg_bus.h"
#include "platform/profile.h"
#include "tray/tray_test_support.h"

namespace {

using px::traytest::CreationOrder;
using px::traytest::Installation;
using px::traytest::is_held;
using px::traytest::wait_for;
namespace fs = px::traytest::fs;
using px::engine::MailParts;
using px::engine::SinkMessage;
using px::engine::SmtpSink;

class LanterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.install("lanter");
    ::setenv("PARCELOX_MSGBOX_LOG", inst_.root().sub("boxes.log").c_str(), 1);
  }
  void TearDown() override {
    if (tray_) {
      tray_.terminate(9);
      tray_.wait(20000);
    }
    ::unsetenv("PARCELOX_MSGBOX_LOG");
  }

  // Starts the tray and waits until it holds its lock and listens on the
  // bus.
  bool start(const std::string& ini, std::vector<std::string> env = {}) {
    if (!inst_.writeIni(ini)) return false;
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("PARCELOX_TEST_TIMESCALE=0.01");
    env.push_back("PARCELOX_SCREENSHOT_DIR=" + inst_.root().sub("shots"));
    px::StartOptions o;
    o.extra_env = env;
    tray_ = px::Process::start({inst_.path("lanter")}, o);
    return tray_ && wait_for([&] { return is_held(inst_.path("lanter.lck")) && px::live_listener_count() >= 1; });
  }
  std::string ini(const char* section, const char* key) const {
    return px::profile_get_string(inst_.path("Parcelox.ini"), section, key, "<missing>");
  }

  Installation inst_;
  px::Process tray_;
};

TEST_F(LanterTest, TheDispatcherLockDecidesAndAStaleOneGoes) {
  inst_.installRecorder("download");
  ASSERT_TRUE(inst_.startDispatcher());
  // The network-path type starts the downloader at every poll: the first
  // runs when the icon goes in and the dispatcher runs.
  ASSERT_TRUE(start("[Config]\r\nDownloadType=3\r\n"));
  ASSERT_TRUE(wait_for([&] { return inst_.records("download") == std::vector<std::string>{"/a"}; }));
  EXPECT_EQ(inst_.autoFtp().back(), "Invoking network downloader...");

  // A second tray of the installation ends at once and leaves the first.
  px::Process second = px::Process::start({inst_.path("lanter")});
  ASSERT_TRUE(second);
  ASSERT_EQ(second.wait(20000), px::WaitResult::Signaled);
  std::uint32_t code = 99;
  ASSERT_TRUE(second.exit_code(&code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(is_held(inst_.path("lanter.lck")));

  // A killed dispatcher leaves its lock; the next lock test deletes it and
  // the poll asks nothing.
  inst_.killDispatcher();
  ASSERT_TRUE(fs::exists(inst_.path("sorbek.lck")));
  ASSERT_GE(px::post_broadcast(px::register_window_message("UM_UPDATENOW")), 1);
  ASSERT_TRUE(wait_for([&] { return !fs::exists(inst_.path("sorbek.lck")); }));
  ASSERT_GE(px::send_broadcast(px::register_window_message("UM_UPDATENOW")), 1);
  EXPECT_EQ(inst_.records("download").size(), 1u);
}

TEST_F(LanterTest, VirusDataUpdatedShowsTheNotice) {
  ASSERT_TRUE(start("[General]\r\nReportDirectory=\r\n"));
  const px::test::ProgramRun run =
      px::test::run_program({std::string(PX_BIN_DIR) + "/pxmsg", "post", "VIRUSDATAUPDATED"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(wait_for([&] { return ini("General", "ShowPopup") == "1"; }));
  EXPECT_TRUE(wait_for([&] { return fs::exists(inst_.root().sub("shots/lanter-MSNPopUp1.png")); }));
}

// The day's report texts arrive as mail: the tray makes the day folder,
// the report generator writes the texts, the mailer sends them through the
// SMTP server of smtp.ini.
TEST_F(LanterTest, ReportsAtStartMakeAndMailTheDayFolder) {
  SmtpSink sink(inst_.root().sub("sink"));
  ASSERT_TRUE(sink.ok());
  inst_.install("report");
  inst_.install("fennock");
  ASSERT_TRUE(inst_.write(
      "smtp.ini", "[Config]\r\nThisDomain=example.org\r\n[SMTP]\r\nPort=" + std::to_string(sink.port()) + "\r\n"));
  ASSERT_TRUE(inst_.write("REPORT.LOG",
                          "[1] => Processing: /in/A.MS$ (10)\r\n[1] => From: ann@example.org\r\n"
                          "[1] => To: bob@far.example\r\n"));
  ASSERT_TRUE(inst_.write("smtp.rep", "rep\r\n"));
  ASSERT_TRUE(inst_.write("report.txt", "txt\r\n"));
  ASSERT_TRUE(
      start("[General]\r\nSendReportsAtStartup=1\r\nmaxreportsize=0\r\nLocalDomain=example.org\r\n"
            "AdminEmailID=admin@example.org\r\n",
            {"PARCELOX_CLOCK=2026-12-20 10:00:00"}));
  ASSERT_TRUE(wait_for([&] { return sink.messages().size() == 1; }, 120000));
  const std::string folder = inst_.path("20-12-2026");
  for (const char* name : {"REPORT.LOG", "smtp.rep", "report.txt", "AutoFtp.log"}) {
    EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  }
  EXPECT_FALSE(fs::exists(inst_.path("REPORT.LOG")));
  EXPECT_EQ(inst_.records("report"), std::vector<std::string>{folder + "/"});

  const SinkMessage mail = sink.messages()[0];
  EXPECT_EQ(mail.mail_from, "postmaster@example.org");
  EXPECT_EQ(mail.rcpt, std::vector<std::string>{"admin@example.org"});
  const std::string parts = inst_.root().sub("parts");
  const std::vector<std::string> texts{"RepDailyAnalysis.txt", "RepMailsRecvd.txt", "RepMailsSent.txt",
                                       "RepRecvdBylocalUsers.txt"};
  std::vector<std::string> shown{"subject\tParcelox Report files from example.org -Sunday, December 20, 2026",
                                 "multipart\tmultipart/mixed", "part\ttext/plain\tinline\t\tquoted-printable"};
  for (const std::string& name : texts) shown.push_back("part\ttext/plain\tattachment\t" + name + "\tbase64");
  EXPECT_EQ(MailParts(mail.data, parts), shown);
  for (const std::string& name : texts) {
    const std::string text = px::test::read_file(folder + "/" + name);
    EXPECT_EQ(px::test::read_file(parts + "/" + name), text) << name;
  }
  // The figures of the day, from the installation's smtp.ini.
  EXPECT_NE(px::test::read_file(parts + "/RepMailsSent.txt").find("ann@example.org: 1 mails, 10 bytes"),
            std::string::npos)
      << px::test::read_file(parts + "/RepMailsSent.txt");
}

// The session ends with SIGTERM where a session or service manager ends it,
// with SIGHUP where none is there and its terminal or leader goes.
TEST_F(LanterTest, TheSessionsEndLeavesTheStopFilesInOrderAndEnds) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    ASSERT_TRUE(start("[General]\r\n"));
    CreationOrder order(inst_.dir());
    ASSERT_EQ(::kill(tray_.pid(), signal), 0);
    ASSERT_NE(tray_.wait(20000), px::WaitResult::Timeout);
    std::uint32_t code = 1;
    EXPECT_TRUE(tray_.exit_code(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(order.take(".sem"), (std::vector<std::string>{"sorbek.sem", "exitscan.sem", "mailinit.sem"}));
    tray_ = px::Process();
    for (const char* sem : {"sorbek.sem", "exitscan.sem", "mailinit.sem"}) fs::remove(inst_.path(sem));
  }
}

}  // namespace
