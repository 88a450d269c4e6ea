// The files that hold secrets or mail after a fresh installation and a
// day's run, under the loosest umask there is: each of them readable and
// writable by its owner and the product's group only (group: PARCELOX_GROUP,
// else the user's own group), never by others.
//
// The test sits at the top of the layering because it drives the writers of
// every part of the system: the console's set-up, the engine, the
// registry hand-over, the debug-information collector and the registry
// editor as programs; the console's dialogs and the POP3 editor through
// what their buttons call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QTest>
#include <filesystem>
#include <map>
#include <string>

#include "console/gateway/advanced/user_seal.h"
#include "console/reports/report_export.h"
#include "console/reports/report_files.h"
#include "console/shell/user_password.h"
#include "desktop/common/gui_test_support.h"
#include "engine/base/engine_test_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "pop3/config_editor_window.h"
#include "utility/gateway/mx_cache.h"
#include "utility/secrets.h"
#include "utility/setting_catalogue.h"

namespace px {
namespace {

namespace fs = std::filesystem;
using px::engine::InstallCommandLineScanner;

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    sleep_ms(50);
  }
  return done();
}

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    for (const char* program : {"quarvel", "welbrin", "brinmore", "parcelox", "tarrist", "tesquin", "fennock"})
      ASSERT_TRUE(test::install_program(PX_BIN_DIR, program, inst_)) << program;
    ASSERT_TRUE(create_directories(windows_dir()));
    ASSERT_TRUE(test::install_program(PX_BIN_DIR, "regedit", windows_dir()));
  }

  std::string path(const std::string& rel) const { return inst_ + rel; }

  // Runs a program of the installation with the seams of the desktop
  // programs; its exit code.
  long run(const std::vector<std::string>& argv, const std::string& answers = "") const {
    StartOptions o;
    o.working_dir = inst_;
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "PARCELOX_MSGBOX_LOG=" + root_.sub("boxes.log"),
                   "PARCELOX_MSGBOX_ANSWER=" + answers};
    return run_and_wait(argv, o, 120000);
  }

  // The console's set-up ("quarvel /a"): the splash, the first-run dialog,
  // closed at once; the hand-over to the registry follows.
  void FreshInstallation() {
    StartOptions o;
    o.working_dir = root_.str();
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "PARCELOX_MSGBOX_LOG=" + root_.sub("boxes.log"),
                   "PARCELOX_SCREENSHOT_DIR=" + shots_};
    Process setUp = Process::start({inst_ + "quarvel", "/a"}, o);
    ASSERT_TRUE(setUp);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(shots_ + "/quarvel-Tunitconfig.png"); }));
    ::kill(setUp.pid(), SIGTERM);
    ASSERT_EQ(setUp.wait(60000), WaitResult::Signaled);
    // What the installer lays out besides: the directories the settings
    // name, the local domain.
    for (const char* dir : {"in", "Out", "Log", "Quarant", "FTPTemp", "AVPLite"})
      ASSERT_TRUE(create_directories(path(dir))) << dir;
    ASSERT_TRUE(profile_write_string(path("smtp.ini"), "Config", "ThisDomain", "example.org"));
    ASSERT_TRUE(profile_write_string(path("smtp.ini"), "LocalDomains", "example.org", "#"));
  }

  // What the administrator does in the console's dialogs and the POP3
  // editor during the day: the console's password, the update settings'
  // logins, a route with its login, an SMTP user and the users' export, a
  // POP3 account, a report exported to a spreadsheet.
  void AdministratorsDay() {
    const SettingFiles files(inst_);
    ASSERT_TRUE(WriteConsolePassword(files, QStringLiteral("Adm1nS3cret")));
    ASSERT_TRUE(WriteText(keys::http::kHTTPProxyPassword, files.Writer(), "Pr0xyS3cret"));
    ASSERT_TRUE(WriteText(keys::config::kSourceURL, files.Writer(), "http://web:UrlS3cret@update.example/upd"));
    ASSERT_TRUE(gateway::SaveRoute(path("mxcache.ini"), "example.org",
                                   gateway::Route{"10.0.0.5", "25", "1", "relay", "R0uteS3cret"}));

    // The Advanced Options' save of the users: the registry, then the
    // export by the registry editor with the passwords sealed.
    ASSERT_TRUE(
        reg_set_string(HKEY_LOCAL_MACHINE, std::string(keys::smtp_server::kUsers) + "\\bob", "Pass", "Sm7pS3cret"));
    const std::string exported = windows_dir() + "/UserData.reg";
    ASSERT_EQ(run({windows_dir() + "/regedit", "/E", exported,
                   std::string("HKEY_LOCAL_MACHINE\\") + keys::smtp_server::kUsers}),
              0);
    std::string error;
    ASSERT_TRUE(advopt::SealUserDataFile(exported, &error)) << error;

    // A POP3 account in the editor.
    {
      DesktopContext ctx;
      ctx.program = "ketterby";
      ctx.appDir = QString::fromStdString(inst_);
      test::MessageBoxRecorder boxes;
      ketterby::TMainForm f(ctx);
      ASSERT_TRUE(f.FormCreate());
      f.FormShow();
      f.btnnewhost->click();
      QTest::keyClicks(f.edhostname, QStringLiteral("pop.example.org"));
      f.btnsavehost->click();
      f.cbhost->setCurrentIndex(f.cbhost->findText(QStringLiteral("pop.example.org")));
      f.cbhostChange();
      f.btnnewacct->click();
      QTest::keyClicks(f.edusername, QStringLiteral("ann"));
      f.edpassword->setText(QStringLiteral("P0pS3cret"));
      f.rbaccount->click();
      f.edaddress->setText(QStringLiteral("ann"));
      f.Saveacct->click();
      ASSERT_TRUE(boxes.shown().empty());
    }
    ASSERT_FALSE(profile_get_string(path("popacct.dat"), "ID1", "Password").empty());

    // The report viewer's export, into the temporary directory WIN.INI names.
    ASSERT_TRUE(profile_write_string(win_ini_path(), "Ivrel", "TempDir", root_.mkdir("tmp")));
    ReportList list(true);
    list.setTitles({QStringLiteral("No."), QStringLiteral("Date"), QStringLiteral("Id")});
    list.appendLine("03/03/2003 ;ann@example.org", false);
    export_ = NewExportFile().toStdString();
    ASSERT_FALSE(export_.empty());
    ASSERT_TRUE(ListDataToExcel(list, QStringLiteral("Daily Analysis"), QString::fromStdString(export_)));
  }

  // The engine's day: an update with the site lists, clean mail, mail past
  // its hop limit (quarantined), all arriving open to everyone.
  void EnginesDay() {
    InstallCommandLineScanner(inst_);
    // The update lands in the database folder, which the engine must be
    // able to load afterwards.
    ASSERT_TRUE(px::test::write_ndb(path("AVPLite/test.ndb")));
    ASSERT_TRUE(test::write_file(path("FTPTemp/ftpsites.txt"), "ftp.example.test /upd siteuser S1teS3cret 21\r\n"));
    ASSERT_TRUE(test::write_file(path("FTPTemp/httpsite.txt"), "http://web:WebS3cret@update.example/upd\r\n"));
    ASSERT_TRUE(test::write_file(path("download.sem"), ""));
    std::string hops;
    for (int i = 0; i < 15; ++i) hops += "X-Originating-IP: 10.0.0.1\r\n";
    ASSERT_TRUE(test::write_file(path("in/CLEAN001.MS$"),
                                 "X-Really-To: <alice@example.org>\r\nFrom: bob@partner.example\r\n"
                                 "To: alice@example.org\r\nSubject: Lunch\r\nMessage-ID: <c1@partner.example>\r\n\r\n"
                                 "At noon?\r\n"));
    ASSERT_TRUE(
        test::write_file(path("in/LOOP0001.MS$"), "X-Really-To: <alice@example.org>\r\nFrom: bob@partner.example\r\n" +
                                                      hops + "Subject: Round and round\r\n\r\nagain\r\n"));
    const test::ProgramRun engine = test::run_program({path("parcelox")}, inst_);
    ASSERT_EQ(engine.code, 0) << engine.out << engine.err;
    ASSERT_TRUE(fs::exists(path("ftpsites.txt"))) << engine.out << engine.err;
    ASSERT_FALSE(fs::exists(path("in/CLEAN001.MS$")));
  }

  // The mode of every file that holds a secret or mail, by its path below
  // the test's directory.
  std::map<std::string, std::string> Modes() const {
    std::map<std::string, std::string> modes;
    auto take = [&](const std::string& file) {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) return;
      modes[fs::relative(file, root_.path()).string()] = Octal(st.st_mode);
    };
    for (const char* name : {"Parcelox.ini", "mxcache.ini", "popacct.dat", "ftpsites.txt", "httpsite.txt",
                             "AVPLite/ftpsites.txt", "AVPLite/httpsite.txt", "Debug", "Debug/debugpxl.zip"})
      take(path(name));
    for (const char* dir : {"Out", "Quarant"})
      for (const auto& e : fs::directory_iterator(path(dir))) take(e.path().string());
    for (const char* name :
         {"registry.db", "registry.db-wal", "registry.db-shm", kUserDataKeyFile, "windows/UserData.reg"})
      take(sysroot_path(name));
    take(export_);
    return modes;
  }

  test::TempRoot root_{"privatefiles"};
  std::string inst_ = root_.mkdir("inst") + "/";
  std::string shots_ = root_.mkdir("shots");
  std::string export_;
};

TEST_F(PrivateFiles, SecretsAndMailAreTheOwnersAndTheGroupsOnly) {
  const test::Umask open(0);
  FreshInstallation();
  AdministratorsDay();
  EnginesDay();
  ASSERT_EQ(run({path("tarrist")}, "Ok,No"), 0);

  const std::string sys = fs::relative(sysroot_path(""), root_.path()).string();
  const std::string tmp = fs::relative(export_, root_.path()).string();
  const std::map<std::string, std::string> want = {
      {"inst/Parcelox.ini", "0660"},
      {"inst/mxcache.ini", "0660"},
      {"inst/popacct.dat", "0660"},
      {"inst/ftpsites.txt", "0660"},  // downloaded open to everyone
      {"inst/httpsite.txt", "0660"},
      {"inst/AVPLite/ftpsites.txt", "0660"},
      {"inst/AVPLite/httpsite.txt", "0660"},
      {"inst/Debug", "2770"},  // made under an open umask
      {"inst/Debug/debugpxl.zip", "0660"},
      {"inst/Out/CLEAN001.MSG", "0660"},  // arrived open to everyone
      {"inst/Quarant/LOOP0001.MSG", "0660"},
      {sys + "/registry.db", "0660"},
      {sys + "/registry.db-wal", "0660"},
      {sys + "/registry.db-shm", "0660"},
      {sys + "/" + kUserDataKeyFile, "0660"},
      {sys + "/windows/UserData.reg", "0660"},
      {tmp, "0600"},
  };
  EXPECT_EQ(Modes(), want);
  for (const std::string& file : {path("Parcelox.ini"), path("popacct.dat"), sysroot_path("registry.db")}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_gid, product_gid()) << file;
  }
}

}  // namespace
}  // namespace px
