// The housekeeping tick in the test process, the clock set, the tick
// called directly: the day report folder, the quarantine limit and the
// fail-safe mover.
#include "tray/housekeeping.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>
#include <memory>

#include "desktop/common/clock.h"
#include "desktop/common/gui_test_support.h"
#include "engine/base/engine_test_support.h"
#include "platform/msg_bus.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "tray/tray_test_support.h"
#include "tray/tray_window.h"

namespace {

using namespace std::string_literals;
using px::engine::Base64;
using px::engine::SpoolGateway;
using px::traytest::Installation;
using px::traytest::wait_for;
using px::traytest::fs::exists;

QDateTime At(int day, int hour, int minute) { return QDateTime(QDate(2003, 3, day), QTime(hour, minute)); }

class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1);
    px::test::app();
    logs_ = inst_.root().mkdir("logs") + "/";
    px::setClock(At(3, 10, 0));
    // The gateway's settings, which the report generator and the mailer read.
    ASSERT_TRUE(inst_.write("smtp.ini", "[Config]\r\nThisDomain=dom.test\r\n[SMTP]\r\nPort=" +
                                            std::to_string(px::test::free_loopback_port()) + "\r\n"));
  }
  void TearDown() override {
    form_.reset();
    px::setClock(QDateTime());
  }
  px::lanter::TFLantern& start(const std::string& general = "", const std::string& extra = "") {
    EXPECT_TRUE(inst_.writeIni("[Config]\r\nLogFilePath=" + logs_ +
                               "\r\n[General]\r\nLocalDomain=dom.test\r\n"
                               "AdminEmailID=admin@dom.test\r\n" +
                               general + extra));
    form_ = std::make_unique<px::lanter::TFLantern>(inst_.context());
    EXPECT_TRUE(form_->FormCreate());
    return *form_;
  }
  void tick() { form_->housekeeping().lanterchkTimer(); }
  void writeLogs() {
    for (const char* name : {"REPORT.LOG", "smtp.log", "day.rep", "report.txt", "notes.txt"}) {
      ASSERT_TRUE(px::test::write_file(logs_ + name, std::string(name) + "\r\n"));
    }
  }

  Installation inst_;
  std::string logs_;
  std::unique_ptr<px::lanter::TFLantern> form_;
};

TEST_F(HousekeepingTest, DayFolderOnlyInHourTwentyThreeAndOnceADay) {
  inst_.install("report");
  inst_.installRecorder("fennock");
  start();
  writeLogs();
  px::setClock(At(3, 22, 59));
  tick();
  EXPECT_FALSE(exists(logs_ + "03-03-2003"));

  // The SMTP server is asked to close its log while the logs are still in place.
  bool logsThere = false;
  auto listener = px::MessageListener::create([&](const px::BusMessage& m) {
    if (m.id == px::register_window_message("MOVE_SMTP_LOG_FILE")) logsThere = exists(logs_ + "smtp.log");
    return 0;
  });
  px::setClock(At(3, 23, 0));
  tick();
  const std::string folder = logs_ + "03-03-2003";
  EXPECT_TRUE(logsThere);
  for (const char* name : {"REPORT.LOG", "smtp.log", "day.rep", "report.txt", "AutoFtp.log"}) {
    EXPECT_TRUE(exists(folder + "/" + name)) << name;
    EXPECT_FALSE(exists(logs_ + name)) << name;
  }
  EXPECT_TRUE(exists(logs_ + "notes.txt"));
  EXPECT_EQ(inst_.records("report"), std::vector<std::string>{folder + "/"});
  EXPECT_TRUE(exists(folder + "/RepDailyAnalysis.txt"));
  ASSERT_TRUE(wait_for([&] { return inst_.records("fennock").size() == 1; }));
  EXPECT_EQ(inst_.records("fennock")[0],
            "postmaster@dom.test\tadmin@dom.test\tParcelox Report files from dom.test -Monday, March 3, 2003\t\t" +
                folder + "/REPORT.LOG\t" + folder + "/RepDailyAnalysis.txt," + folder + "/RepMailsRecvd.txt," + folder +
                "/RepMailsSent.txt," + folder + "/RepRecvdBylocalUsers.txt");

  // Done for the day.
  writeLogs();
  px::setClock(At(3, 23, 30));
  tick();
  EXPECT_EQ(inst_.records("report").size(), 1u);
  EXPECT_TRUE(exists(logs_ + "REPORT.LOG"));

  px::setClock(At(4, 23, 5));
  tick();
  EXPECT_TRUE(exists(logs_ + "04-03-2003/REPORT.LOG"));
  EXPECT_EQ(inst_.records("report").size(), 2u);
}

// A program on the message bus that is stopped (SIGSTOP), as a hung SMTP
// server: asked to close its log it never answers, and the day folder is
// still made and the logs moved once the bus gives up on it.
TEST_F(HousekeepingTest, AFrozenProgramOnTheBusDoesNotHoldTheDayFolderUp) {
  inst_.install("report");
  start();
  writeLogs();
  const int before = px::live_listener_count();
  px::Process frozen = px::Process::start({std::string(PX_BIN_DIR) + "/pxmsg", "listen", "--timeout", "600000"});
  ASSERT_TRUE(frozen);
  struct End {
    px::Process& p;
    ~End() {
      p.terminate(1);
      p.wait(20000);
    }
  } end{frozen};
  ASSERT_TRUE(wait_for([&] { return px::live_listener_count() > before; }));
  ASSERT_EQ(::kill(frozen.pid(), SIGSTOP), 0);
  ASSERT_TRUE(wait_for([&] { return px::test::is_stopped(frozen.pid()); }));

  px::setClock(At(3, 23, 0));
  tick();
  const std::string folder = logs_ + "03-03-2003";
  for (const char* name : {"REPORT.LOG", "smtp.log", "day.rep", "report.txt"}) {
    EXPECT_TRUE(exists(folder + "/" + name)) << name;
    EXPECT_FALSE(exists(logs_ + name)) << name;
  }
  EXPECT_EQ(inst_.records("report"), std::vector<std::string>{folder + "/"});
  EXPECT_TRUE(px::test::is_stopped(frozen.pid()));
}

TEST_F(HousekeepingTest, MailSettingsDecideSenderRecipientAndWhetherToMail) {
  inst_.install("report");
  inst_.installRecorder("fennock");
  start("WarningMailsFromUser=reports@dom.test\r\nEmailIdforReports=a@dom.test,b@dom.test\r\n");
  ASSERT_TRUE(px::test::write_file(logs_ + "smtp.log", "x\r\n"));
  px::setClock(At(3, 23, 0));
  tick();  // no REPORT.LOG: the folder and the report, no mail
  EXPECT_TRUE(exists(logs_ + "03-03-2003/smtp.log"));
  EXPECT_EQ(inst_.records("report").size(), 1u);

  writeLogs();
  px::setClock(At(4, 23, 0));
  tick();
  ASSERT_TRUE(wait_for([&] { return inst_.records("fennock").size() == 1; }));
  EXPECT_EQ(inst_.records("fennock")[0].substr(0, 36), "reports@dom.test\ta@dom.test,b@dom.te");

  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "General", "ReporttoAdmin", "0"));
  writeLogs();
  px::setClock(At(5, 23, 0));
  tick();
  EXPECT_TRUE(exists(logs_ + "05-03-2003/REPORT.LOG"));
  QTest::qWait(300);
  EXPECT_EQ(inst_.records("fennock").size(), 1u);
}

TEST_F(HousekeepingTest, NoDayFolderWhileReportsAreRotatedBySize) {
  inst_.install("report");
  start("maxreportsize=100\r\n");
  writeLogs();
  px::setClock(At(3, 23, 10));
  tick();
  EXPECT_FALSE(exists(logs_ + "03-03-2003"));
}

// The mailer runs beside the tray; when the mail does not go, the tray
// says why in its log.
TEST_F(HousekeepingTest, AReportMailThatDoesNotGoIsLogged) {
  inst_.install("report");
  inst_.install("fennock");
  start();
  writeLogs();
  px::setClock(At(3, 23, 0));
  tick();
  const std::string why = "Unable to mail the day's reports: fennock: cannot reach the SMTP server at 127.0.0.1:";
  auto logged = [&] {
    const std::vector<std::string> log = inst_.autoFtp(logs_);
    return !log.empty() && log.back().starts_with(why);
  };
  EXPECT_TRUE(QTest::qWaitFor(logged, 120000)) << (inst_.autoFtp(logs_).empty() ? "" : inst_.autoFtp(logs_).back());

  // Without the mailer the day's reports go nowhere either, and the log says so.
  px::traytest::fs::remove(inst_.path("fennock"));
  writeLogs();
  px::setClock(At(4, 23, 0));
  tick();
  ASSERT_FALSE(inst_.autoFtp(logs_).empty());
  EXPECT_TRUE(inst_.autoFtp(logs_).back().starts_with("Unable to mail the day's reports: " + inst_.path("Fennock.exe") +
                                                      " cannot be started: "))
      << inst_.autoFtp(logs_).back();
}

// What the report generator could not do is said in the tray's log, one day
// folder after the other: a report log with a damaged line (the reports
// leave it out), a generator that fails (no smtp.ini to count by) and one
// that is not there. The day's mail goes out all the same.
TEST_F(HousekeepingTest, WhatTheReportGeneratorCouldNotDoIsLogged) {
  const std::string smtpIni = px::test::read_file(inst_.path("smtp.ini"));
  inst_.installRecorder("fennock");
  start();
  const std::string fromMail = "[1] => From: ann@far.test\r\n";
  struct Case {
    const char* what;
    bool generator, smtpIni;
    std::string reportLog;
    std::string said;  // what the log says, the day folder after it; "" nothing
  } cases[] = {
      {"a sound log", true, true, fromMail, ""},
      {"a line with NUL bytes", true, true, fromMail + "[1] => Subject: a\0b\r\n"s,
       "The report generator passed over lines of the report log in |"
       " that could not be read whole (a damaged log): the day's reports leave out what they said"},
      {"no smtp.ini", true, false, fromMail,
       "The report generator failed on | (exit status 1): the day's reports may be missing or incomplete"},
      {"no generator", false, true, fromMail,
       "Unable to start the report generator on |: the day's reports are not made"},
  };
  int day = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.generator) {
      inst_.install("report");
    } else {
      px::traytest::fs::remove(inst_.path("report"));
    }
    if (c.smtpIni) {
      ASSERT_TRUE(inst_.write("smtp.ini", smtpIni));
    } else {
      px::traytest::fs::remove(inst_.path("smtp.ini"));
    }
    ASSERT_TRUE(px::test::write_file(logs_ + "REPORT.LOG", c.reportLog));
    px::setClock(At(day, 23, 0));
    tick();
    const std::string folder = logs_ + (day < 10 ? "0" : "") + std::to_string(day) + "-03-2003";
    ASSERT_TRUE(exists(folder + "/REPORT.LOG"));
    std::vector<std::string> said;
    if (!c.said.empty())
      said.push_back(c.said.substr(0, c.said.find('|')) + folder + c.said.substr(c.said.find('|') + 1));
    // The log of the day moved into the folder with the others: what is
    // left is what came after.
    EXPECT_EQ(inst_.autoFtp(logs_), said);
    EXPECT_TRUE(wait_for([&] {
      const std::vector<std::string> mailed = inst_.records("fennock");
      return !mailed.empty() && mailed.back().find(folder + "/REPORT.LOG") != std::string::npos;
    }));
    ++day;
  }
}

TEST_F(HousekeepingTest, AHeldLogStaysAndIsNamed) {
  inst_.install("report");
  start("ReporttoAdmin=0\r\n");
  writeLogs();
  px::File held =
      px::File::open(logs_ + "smtp.log", px::GENERIC_WRITE, px::FILE_SHARE_NONE, px::Disposition::OpenExisting);
  ASSERT_TRUE(held);
  px::setClock(At(3, 23, 0));
  tick();
  EXPECT_TRUE(exists(logs_ + "smtp.log"));
  EXPECT_TRUE(exists(logs_ + "03-03-2003/REPORT.LOG"));
  EXPECT_EQ(inst_.autoFtp(logs_), std::vector<std::string>{"Unable to Move file " + logs_ + "smtp.log"});
}

TEST_F(HousekeepingTest, StartUpModeMakesTheFolderAtStartOncePerDay) {
  inst_.install("report");
  writeLogs();
  start("SendReportsAtStartup=1\r\nmaxreportsize=0\r\n");
  EXPECT_TRUE(exists(logs_ + "03-03-2003/REPORT.LOG"));
  EXPECT_EQ(inst_.records("report").size(), 1u);
  px::setClock(At(3, 23, 0));
  tick();  // not at the end of the day in this mode
  form_.reset();
  writeLogs();
  start("SendReportsAtStartup=1\r\nmaxreportsize=0\r\n");
  EXPECT_EQ(inst_.records("report").size(), 1u);
  EXPECT_TRUE(exists(logs_ + "REPORT.LOG"));
}

TEST_F(HousekeepingTest, QuarantineLimit) {
  start();
  const std::string quarantine = inst_.root().mkdir("Parcel Ox/quarant") + "/";
  px::traytest::fs::create_directories(quarantine + "keep");
  ASSERT_TRUE(px::test::write_file(quarantine + "a.eml", std::string(5000000, 'a')));
  ASSERT_TRUE(px::test::write_file(quarantine + "b.eml", std::string(120000, 'b')));
  tick();  // 5,120,000 bytes = 5000 KB: kept
  EXPECT_TRUE(exists(quarantine + "a.eml"));
  ASSERT_TRUE(px::test::write_file(quarantine + "c.eml", "c"));
  tick();  // one byte more: everything goes, the subdirectory stays
  EXPECT_FALSE(exists(quarantine + "a.eml"));
  EXPECT_FALSE(exists(quarantine + "b.eml"));
  EXPECT_FALSE(exists(quarantine + "c.eml"));
  EXPECT_TRUE(exists(quarantine + "keep"));
}

TEST_F(HousekeepingTest, QuarantineLimitOffAndABadTickStopsEarly) {
  const std::string quarantine = inst_.root().mkdir("Parcel Ox/quarant") + "/";
  ASSERT_TRUE(px::test::write_file(quarantine + "a.eml", std::string(3000, 'a')));
  start("MaxQuarantineSize=0\r\n");
  tick();
  EXPECT_TRUE(exists(quarantine + "a.eml"));
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "General", "MaxQuarantineSize", "1"));
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "General", "LanterAliveCheck", "half an hour"));
  tick();  // an error at the first step: nothing else happens
  EXPECT_TRUE(exists(quarantine + "a.eml"));
  EXPECT_EQ(form_->lanterchk->interval(), 30 * 60000);
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "General", "LanterAliveCheck", "5"));
  tick();
  EXPECT_FALSE(exists(quarantine + "a.eml"));
  EXPECT_EQ(form_->lanterchk->interval(), 5 * 60000);
}

TEST_F(HousekeepingTest, TheTickRefreshesTheIcon) {
  px::lanter::TFLantern& f = start();
  ASSERT_TRUE(inst_.startDispatcher());
  tick();
  EXPECT_EQ(f.trayIcon().picture(), "MAINICON");
  EXPECT_TRUE(f.shownRunning());
  EXPECT_TRUE(f.Update->enabled());
  inst_.stopDispatcher();
  tick();
  EXPECT_EQ(f.trayIcon().picture(), "XDISABLE");
  EXPECT_FALSE(f.Update->enabled());
}

class FailSafeTest : public HousekeepingTest {
 protected:
  void SetUp() override {
    HousekeepingTest::SetUp();
    ASSERT_TRUE(px::WriteProfileString("Parcelox", "Parcelox_SMTP", "1"));
    ASSERT_TRUE(inst_.write("smtp.ini", "[Config]\r\noutdir=in\r\nindir=" + inst_.root().sub("out") + "\r\n"));
    in_ = inst_.root().mkdir("Parcel Ox/in") + "/";
    out_ = inst_.root().mkdir("out") + "/";
    std::int64_t t = 1046700000LL * 1000000000LL;
    // 248 files: with "." and ".." 250 entries.
    for (int i = 0; i < 248; ++i) {
      const std::string name = in_ + "m" + std::to_string(1000 + i) + (i % 2 ? ".MS$" : ".MSG");
      ASSERT_TRUE(px::test::write_file(name, "mail\r\n"));
      ASSERT_TRUE(px::set_file_time(name, t + i * 1000000000LL));
    }
    start("Failsafeenabled=1\r\n");
  }
  std::string in_, out_;
};

TEST_F(FailSafeTest, MovesAtTheSecondTickOverTheTriggerWithTheSameOldestFile) {
  tick();
  tick();
  EXPECT_TRUE(px::traytest::fs::is_empty(out_));  // 250 entries: not over
  ASSERT_TRUE(px::test::write_file(in_ + "writing.MS_", "half"));
  ASSERT_TRUE(px::test::write_file(out_ + "m1001.MSG", "delivered before\r\n"));
  tick();  // 251: remembered
  EXPECT_EQ(form_->housekeeping().failsafeOldest(), 1046700000LL * 1000000000LL);
  EXPECT_EQ(px::traytest::fs::directory_entry(out_ + "m1001.MSG").file_size(), 18u);
  EXPECT_TRUE(exists(in_ + "m1000.MSG"));
  tick();  // the same oldest again: moved
  EXPECT_EQ(inst_.autoFtp(logs_).back(),
            "FailSafe Triggered! Moving files *without scanning* from IN to OUT for delivery.");
  EXPECT_TRUE(exists(out_ + "m1000.MSG"));
  EXPECT_TRUE(exists(out_ + "m1003.MSG"));  // was .MS$
  EXPECT_FALSE(exists(in_ + "m1003.MS$"));
  EXPECT_TRUE(exists(in_ + "writing.MS_"));
  // The message waiting under the name stays; the moved one is beside it.
  EXPECT_EQ(px::test::read_file(out_ + "m1001.MSG"), "delivered before\r\n");
  EXPECT_TRUE(exists(out_ + "m1001_1.MSG"));
  std::size_t delivered = 0;
  for (const auto& e : px::traytest::fs::directory_iterator(out_)) delivered += e.path().extension() == ".MSG";
  EXPECT_EQ(delivered, 249u);
}

TEST_F(FailSafeTest, ANewOldestFileStartsTheCountAgain) {
  ASSERT_TRUE(px::test::write_file(in_ + "extra.MSG", "x"));
  tick();
  // The oldest goes (the engine took it): the next tick sees another one.
  ASSERT_TRUE(px::traytest::fs::remove(in_ + "m1000.MSG"));
  ASSERT_TRUE(px::test::write_file(in_ + "extra2.MSG", "x"));
  tick();
  EXPECT_TRUE(px::traytest::fs::is_empty(out_));
  tick();
  EXPECT_FALSE(px::traytest::fs::is_empty(out_));
}

TEST_F(FailSafeTest, NothingWithoutTheSmtpMark) {
  ASSERT_TRUE(px::WriteProfileString("Parcelox", "Parcelox_SMTP", "0"));
  ASSERT_TRUE(px::test::write_file(in_ + "extra.MSG", "x"));
  tick();
  tick();
  EXPECT_TRUE(px::traytest::fs::is_empty(out_));
}

// The fail-safe mover beside a real engine that stands at each step where it
// has let go of the spool file's lock but still works on the message: the
// rebuilt message renamed over the spool file, the quarantine move, the
// original about to go after its new envelope was written. The mover ticks
// there (twice, so it acts) and must leave the message to the engine, which
// then delivers or quarantines it exactly once.
class FailSafeBesideTheEngine : public HousekeepingTest {};

TEST_F(FailSafeBesideTheEngine, TheMoverNeverTakesAMessageTheEngineWorksOn) {
  const std::string attachment =
      "Content-Type: application/octet-stream; name=\"evil.vbs\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"evil.vbs\"\r\n\r\n" +
      Base64("MsgBox 1\r\n");
  std::string hops;
  for (int i = 0; i < 15; ++i) hops += "X-SMTP-Sending-IP: 192.0.2." + std::to_string(i) + "\r\n";
  struct Case {
    const char* point;
    std::string mail;
    bool quarantined;
    const char* delivered_has;  // a text of the delivered message ("" when quarantined)
  } cases[] = {
      {"rebuilt",
       "X-Really-To: <bob@example.com>\r\nFrom: a@outside.example\r\nTo: bob@example.com\r\nSubject: blocked\r\n"
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
       "Content-Type: text/plain\r\n\r\nSee attached.\r\n--b1\r\n" +
           attachment + "--b1--\r\n",
       false, "See attached."},
      {"quarantine",
       "X-Really-To: <bob@example.com>\r\n" + hops +
           "From: a@outside.example\r\nTo: bob@example.com\r\nSubject: looping\r\n\r\nround and round\r\n",
       true, ""},
      {"rewritten",
       "X-Really-To: bob@old.example\r\nFrom: a@outside.example\r\nTo: bob@old.example\r\nSubject: moved\r\n\r\n"
       "new domain\r\n",
       false, "X-Really-To: bob@example.com\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    Installation inst(std::string("failsafe-") + c.point);
    ASSERT_TRUE(inst.writeIni(""));
    SpoolGateway gw(inst.root().str(), inst.dir(),
                    "Failsafeenabled=1\nTriggerfilecount=0\nAttachmentsNotAllowed=*.vbs\n"
                    "ReplaceDomain1=old.example,example.com\n[Config]\nLogFilePath=" +
                        logs_ + "\n");
    gw.InstallCommandLineScanner();
    ASSERT_TRUE(px::WriteProfileString("Parcelox", "Parcelox_SMTP", "1"));
    px::lanter::TFLantern form(inst.context());
    ASSERT_TRUE(form.FormCreate());
    gw.spool("HOLD.MS$", c.mail);

    px::Process engine = gw.start({}, {std::string("PARCELOX_TEST_HOLD=") + c.point});
    const std::string held = inst.sys(std::string(c.point) + ".held");
    ASSERT_TRUE(wait_for([&] { return exists(held); }, 60000)) << gw.output();
    form.housekeeping().lanterchkTimer();
    form.housekeeping().lanterchkTimer();
    // The mover acted on the directory, and left the claimed message alone.
    EXPECT_EQ(inst.autoFtp(logs_).back(),
              "FailSafe Triggered! Moving files *without scanning* from IN to OUT for delivery.");
    EXPECT_TRUE(exists(gw.out() + "HOLD.MS$"));
    ASSERT_TRUE(px::traytest::fs::remove(held));
    ASSERT_EQ(engine.wait(60000), px::WaitResult::Signaled) << gw.output();

    EXPECT_TRUE(px::traytest::fs::is_empty(gw.out())) << gw.output();
    std::vector<std::string> delivered;
    for (const auto& e : px::traytest::fs::directory_iterator(gw.in()))
      delivered.push_back(e.path().filename().string());
    std::vector<std::string> quarantined;
    for (const auto& e : px::traytest::fs::directory_iterator(gw.quarantine()))
      quarantined.push_back(e.path().filename().string());
    if (c.quarantined) {
      EXPECT_TRUE(delivered.empty()) << delivered.front();
      EXPECT_EQ(quarantined, std::vector<std::string>{"HOLD.MSG"});
    } else {
      ASSERT_EQ(delivered, std::vector<std::string>{"HOLD.MSG"}) << gw.report();
      const std::string got = SpoolGateway::Read(gw.in() + "HOLD.MSG");
      EXPECT_NE(got.find(c.delivered_has), std::string::npos) << got;
      EXPECT_EQ(got.find("evil.vbs"), std::string::npos) << got;
      EXPECT_EQ(got.find("X-Really-To: bob@old.example"), std::string::npos) << got;
      EXPECT_TRUE(quarantined.empty());
    }
    EXPECT_EQ(gw.report().find("Move failed"), std::string::npos) << gw.report();
  }
}

}  // namespace
