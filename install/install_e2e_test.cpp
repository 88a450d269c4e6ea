// A mail gateway made the way the README makes one: the install command
// into an empty directory, the console's set-up ("quarvel /a"), the
// answers of its first-run dialog and a database in the AVPLite folder;
// then the scan server and the dispatcher started as their systemd units
// say. Mail dropped into the SMTP server's spool is scanned and delivered,
// and the default warning templates go out to a real SMTP server. Mail
// fetched from a POP3 mailbox (a real Dovecot) takes the same way, and the
// administrator follows it in the report log, in the console's report
// viewer and in the tray monitor, both opened in the test's process on the
// installation.
//
// Installed by root for the system's service manager, the installation is
// shared with the product's group: the services run as a user of their own,
// and a member of the group can administer the product but write nothing
// that the services run or load.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/reports/report_viewer.h"
#include "desktop/common/gui_test_support.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "pop3/account_files.h"
#include "pop3/pop3_test_support.h"
#include "tray/tray_window.h"

namespace {

namespace fs = std::filesystem;
using px::engine::SinkMessage;
using px::engine::SmtpSink;

// What a unit file of the installation tells systemd to run, and as whom.
struct Unit {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string dir;
  std::map<std::string, std::string> values;  // every key of the file, as written
};

// The words of a systemd command line or Environment= value (quotes and
// backslash escapes, "%%" and "$$").
std::vector<std::string> UnitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
    } else if ((c == '%' || c == '$') && i + 1 < text.size() && text[i + 1] == c) {
      word += c;
      ++i;
    } else if (c == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  return words;
}

Unit ReadUnit(const std::string& path) {
  Unit unit;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    unit.values[key] = value;
    if (key == "ExecStart") unit.argv = UnitWords(value);
    if (key == "Environment") {
      for (const std::string& e : UnitWords(value)) unit.env.push_back(e);
    }
    if (key == "WorkingDirectory") unit.dir = value;
  }
  return unit;
}

// `argv` run as the user `uid` whose only group is `gid`.
std::vector<std::string> As(uid_t uid, gid_t gid, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                             "--clear-groups", "--"});
  return argv;
}

// The unit's program, started as the unit says (its user and group, when
// it names them).
px::Process Start(const Unit& unit, const std::string& log) {
  px::StartOptions options;
  options.working_dir = unit.dir;
  options.extra_env = unit.env;
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  options.stdout_fd = options.stderr_fd = fd;
  std::vector<std::string> argv = unit.argv;
  if (unit.values.count("User")) {
    const struct passwd* user = ::getpwnam(unit.values.at("User").c_str());
    const struct group* group = ::getgrnam(unit.values.at("Group").c_str());
    if (!user || !group) return px::Process();
    argv = As(user->pw_uid, group->gr_gid, argv);
  }
  px::Process p = px::Process::start(argv, options);
  if (fd >= 0) ::close(fd);
  return p;
}

// Lines of a text as the spool holds them, dot-stuffed as they came after
// DATA: a lone "." and a line that begins with a dot.
const std::string kStuffedDots = "..\r\n..leading dot\r\n";

std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& attachment, const std::string& data) {
  return "X-Really-To: <" + to + ">\r\nFrom: <" + from + ">\r\nTo: <" + to + ">\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject +
         "@outside.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "Please see the file.\r\n" +
         kStuffedDots + "--b1\r\nContent-Type: application/octet-stream; name=\"" + attachment +
         "\"\r\nContent-Transfer-Encoding: 7bit\r\nContent-Disposition: attachment; filename=\"" + attachment +
         "\"\r\n\r\n" + data + "\r\n--b1--\r\n";
}

class InstalledGateway : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1); }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(cwd_, ec);  // the tray monitor works in the installation
    for (px::Process* p : {&dispatcher_, &server_}) {
      if (*p && p->wait(0) == px::WaitResult::Timeout) {
        p->terminate(1);
        p->wait(10000);
      }
    }
    if (HasFailure()) {
      std::cerr << "--- programs\n"
                << px::test::read_file(tmp_.sub("programs.log")) << "--- report log\n"
                << px::test::read_file(dir_ + "/Log/REPORT.LOG");
    }
  }
  // The install command, for the user's service manager.
  void Install() {
    const px::test::ProgramRun install = px::test::run_program(
        {"/bin/bash", std::string(PX_SOURCE_DIR) + "/scripts/install.sh", "--user", "--bin", PX_BIN_DIR, dir_});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
  }
  // The console's set-up: the defaults, then the first-run dialog, with no
  // box and no failed converter run on the way; the administrator's
  // answers; then the first interactive start.
  void SetUpWithConsole() {
    px::StartOptions console;
    console.extra_env = {"QT_QPA_PLATFORM=offscreen", "PARCELOX_MSGBOX_LOG=" + tmp_.sub("boxes.log"),
                         "PARCELOX_SCREENSHOT_DIR=" + shots_};
    px::Process setUp = px::Process::start({dir_ + "/quarvel", "/a"}, console);
    ASSERT_TRUE(px::test::wait_for([&] { return fs::exists(shots_ + "/quarvel-Tunitconfig.png"); }, 60000));
    ::kill(setUp.pid(), SIGTERM);
    ASSERT_EQ(setUp.wait(60000), px::WaitResult::Signaled);
    EXPECT_FALSE(fs::exists(tmp_.sub("boxes.log"))) << px::test::read_file(tmp_.sub("boxes.log"));
    EXPECT_FALSE(fs::exists(tmp_.sysroot() + "/windows/CPERROR.LOG"))
        << px::test::read_file(tmp_.sysroot() + "/windows/CPERROR.LOG");
    EXPECT_EQ(ini("Parcelox.ini", "General", "ReportDirectory"), dir_ + "/Log");
    // The administrator's answers, as the dialog's Finish writes them.
    ASSERT_TRUE(px::profile_write_string(dir_ + "/smtp.ini", "LocalDomains", "example.org", "#"));
    ASSERT_TRUE(px::profile_write_string(dir_ + "/smtp.ini", "Config", "ThisDomain", "example.org"));
    ASSERT_TRUE(px::profile_write_string(dir_ + "/smtp.ini", "SMTP", "DnsServers", "127.0.0.1"));
    ASSERT_TRUE(
        px::profile_write_string(dir_ + "/mxcache.ini", "Domains", "example.org", "2020 1 14 10 10 48;127.0.0.1"));
    ASSERT_TRUE(px::profile_write_string(dir_ + "/Parcelox.ini", "General", "AdminEmailId", "Postmaster@example.org"));
    // The first interactive start: splash, tips and the window, no box.
    px::Process admin = px::Process::start({dir_ + "/quarvel"}, console);
    ASSERT_TRUE(px::test::wait_for([&] { return fs::exists(shots_ + "/quarvel-TAdmin.png"); }, 60000));
    ::kill(admin.pid(), SIGTERM);
    ASSERT_EQ(admin.wait(60000), px::WaitResult::Signaled);
    EXPECT_FALSE(fs::exists(tmp_.sub("boxes.log"))) << px::test::read_file(tmp_.sub("boxes.log"));
  }
  // The notices go to the SMTP server at `smtpPort`; a database in the
  // AVPLite folder; the services started as their units start them.
  void StartServices(int smtpPort) {
    ASSERT_TRUE(px::profile_write_string(dir_ + "/smtp.ini", "SMTP", "Port", std::to_string(smtpPort)));
    ASSERT_TRUE(px::test::write_ndb(dir_ + "/AVPLite/parcelox-test.ndb"));

    auto started = px::NamedEvent::create("SKELWITH_STARTED", true, false);
    ASSERT_TRUE(started);
    server_ = Start(ReadUnit(units() + "parcelox-scanserver.service"), tmp_.sub("programs.log"));
    ASSERT_TRUE(server_);
    ASSERT_EQ(started->wait(60000), px::WaitResult::Signaled);
    dispatcher_ = Start(ReadUnit(units() + "parcelox-dispatcher.service"), tmp_.sub("programs.log"));
    ASSERT_TRUE(dispatcher_);
  }

  std::string units() const { return config_ + "/systemd/user/"; }
  std::string ini(const std::string& file, const char* section, const char* key) const {
    return px::profile_get_string(dir_ + "/" + file, section, key);
  }

  px::test::TempRoot tmp_{"install-e2e"};
  std::string dir_ = tmp_.sub("parcelox"), config_ = tmp_.mkdir("config"), shots_ = tmp_.mkdir("shots");
  px::Process server_, dispatcher_;
  const fs::path cwd_ = fs::current_path();
};

TEST_F(InstalledGateway, InstallSetUpAndTheUnitsGiveAGatewayThatScansSpooledMail) {
  ASSERT_NO_FATAL_FAILURE(Install());
  for (const char* d : {"in", "Out", "Log", "Quarant", "AVPLite", "FTPTemp", "TEMP"}) {
    EXPECT_TRUE(fs::is_directory(dir_ + "/" + d)) << d;
  }
  EXPECT_EQ(fs::status(dir_ + "/in").permissions() & fs::perms::others_all, fs::perms::none);
  for (const char* f : {"attrem.adm", "attrem.snd", "attrem.rec", "virwarn.adm", "virwarn.snd", "virwarn.rec",
                        "conwarn.adm", "conwarn.snd", "conwarn.rec", "attres.adm", "attres.rec", "update.adm",
                        "Tips.txt", "pxlsmtp.htm", "splash.bmp", "about.bmp", "FIRSTIME.SEM"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/" + f)) << f;
  }
  // The pictures the console's splash and the tray's About open.
  for (const char* f : {"splash.bmp", "about.bmp"}) {
    EXPECT_EQ(px::test::read_file(dir_ + "/" + f).substr(0, 2), "BM") << f;
  }
  EXPECT_EQ(px::profile_get_string("WIN.INI", "Parcelox", "InstallDirectory"), dir_);
  EXPECT_EQ(px::profile_get_string("WIN.INI", "Parcelox", "ExternalInterfaceDLL"), "1");
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH"), dir_ + "/AVPLite");
  EXPECT_FALSE(ini("verinfo.ini", "General", "Version").empty());
  // The dispatcher has an engine to run from the start.
  EXPECT_EQ(ini("Sorbek.ini", "Parcelox", "Program"), dir_ + "/parcelox");
  // The user's service manager runs them as that user.
  for (const char* name : {"parcelox-scanserver.service", "parcelox-dispatcher.service"}) {
    const Unit unit = ReadUnit(units() + name);
    EXPECT_EQ(unit.values.count("User"), 0u) << name;
    EXPECT_EQ(unit.values.count("NoNewPrivileges") ? unit.values.at("NoNewPrivileges") : "", "yes") << name;
  }
  if (fs::exists("/usr/bin/systemd-analyze")) {
    const px::test::ProgramRun verify =
        px::test::run_program({"/usr/bin/systemd-analyze", "verify", units() + "parcelox-scanserver.service",
                               units() + "parcelox-dispatcher.service"});
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  }

  ASSERT_NO_FATAL_FAILURE(SetUpWithConsole());
  // The gateway's own SMTP server, which takes the notices, is a sink here
  // on a port of its own.
  SmtpSink sink(tmp_.sub("sink"));
  ASSERT_TRUE(sink.ok());
  ASSERT_NO_FATAL_FAILURE(StartServices(sink.port()));

  // Mail as the SMTP server leaves it in its spool.
  const std::string virus =
      Message("mallory@outside.example", "alice@example.org", "invoice", "invoice.com", px::test::kEicar);
  const std::string clean =
      Message("bob@outside.example", "alice@example.org", "minutes", "minutes.txt", "Nothing to see.");
  ASSERT_TRUE(px::test::write_file(dir_ + "/in/VIRUS001.MS$", virus));
  ASSERT_TRUE(px::test::write_file(dir_ + "/in/CLEAN001.MS$", clean));
  ASSERT_TRUE(px::test::wait_for(
      [&] { return fs::exists(dir_ + "/Out/VIRUS001.MSG") && fs::exists(dir_ + "/Out/CLEAN001.MSG"); }, 120000));
  const std::string delivered = px::test::read_file(dir_ + "/Out/VIRUS001.MSG");
  EXPECT_EQ(delivered.find(px::test::kEicar), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("Please see the file."), std::string::npos) << delivered;
  // The recipients' warning, from its template, in the message itself.
  EXPECT_NE(delivered.find("Parcelox found a virus in this message and removed it."), std::string::npos) << delivered;
  // The clean mail leaves as it came, its stuffed dots as they were; the
  // rebuilt one keeps them stuffed.
  EXPECT_EQ(px::test::read_file(dir_ + "/Out/CLEAN001.MSG"), clean);
  EXPECT_NE(delivered.find("Please see the file.\r\n" + kStuffedDots), std::string::npos) << delivered;
  // The engine's first run recorded the primary domain.
  EXPECT_EQ(ini("Parcelox.ini", "General", "PrimaryDomain"), "example.org");
  EXPECT_FALSE(fs::exists(dir_ + "/FIRSTIME.SEM"));
  // The administrator's and the sender's warnings went out.
  ASSERT_TRUE(px::test::wait_for([&] { return sink.messages().size() >= 2; }, 60000));
  std::map<std::string, std::string> notices;
  for (const SinkMessage& m : sink.messages()) {
    std::string to = m.rcpt.empty() ? "" : m.rcpt.front();
    for (char& c : to) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    notices[to] = m.data;
  }
  EXPECT_NE(notices["postmaster@example.org"].find("Parcelox found a virus in a message."), std::string::npos);
  EXPECT_NE(notices["postmaster@example.org"].find("From:       mallory@outside.example"), std::string::npos)
      << notices["postmaster@example.org"];
  EXPECT_NE(notices["mallory@outside.example"].find("A message you sent carried a virus"), std::string::npos);

  // The service manager's stop: the dispatcher lets its engine finish and
  // ends, its lock free again.
  ::kill(dispatcher_.pid(), SIGTERM);
  ASSERT_EQ(dispatcher_.wait(60000), px::WaitResult::Signaled);
  EXPECT_FALSE(px::test::is_held(dir_ + "/sorbek.lck"));
  EXPECT_FALSE(fs::exists(dir_ + "/sorbek.lck"));

  // Today's figures, as the report viewer has them made: two mails received
  // from outside, one of them infected, its attachment deleted.
  const px::test::ProgramRun report = px::test::run_program({dir_ + "/report", dir_ + "/Log\\", "/s"}, dir_);
  ASSERT_EQ(report.code, 0) << report.err;
  const std::string daily = px::test::read_file(dir_ + "/Log/Dailyanalysis.txt");
  ASSERT_GE(daily.size(), 10u);
  EXPECT_EQ(daily.substr(10), " ;2 ;0 ;0 ;2 ;" + std::to_string(virus.size() + clean.size()) + " ;1 ;1 ;0\r\n");

  // With the scan server down the engine scans in its own process
  // (PerformLocalScan at its default) with the databases of the AVPLite
  // folder, which it asks for as "AVPLITE".
  server_.terminate(1);
  ASSERT_NE(server_.wait(60000), px::WaitResult::Timeout);
  const std::string local =
      Message("mallory@outside.example", "alice@example.org", "again", "again.com", px::test::kEicar);
  ASSERT_TRUE(px::test::write_file(dir_ + "/in/VIRUS002.MS$", local));
  const px::test::ProgramRun pass = px::test::run_program({dir_ + "/parcelox"}, dir_);
  EXPECT_EQ(pass.code, 0) << pass.out << pass.err;
  ASSERT_TRUE(fs::exists(dir_ + "/Out/VIRUS002.MSG")) << px::test::read_file(dir_ + "/Log/REPORT.LOG");
  EXPECT_EQ(px::test::read_file(dir_ + "/Out/VIRUS002.MSG").find(px::test::kEicar), std::string::npos);
  const std::string reported = px::test::read_file(dir_ + "/Log/REPORT.LOG");
  EXPECT_NE(reported.find("Att : again.com <Attachment Deleted or Renamed. Possibly Virus>"), std::string::npos)
      << reported;
  EXPECT_EQ(reported.find("PXL_Initialize failed"), std::string::npos) << reported;
  EXPECT_NE(px::test::read_file(dir_ + "/Log/tbnXface.log").find("Server Down.... Doing Local Scan Now..."),
            std::string::npos);
}

// Installed for the user's own service manager with a product group, under
// a umask that keeps everything from the group: what the installer lays out
// (the data folders, the templates, the pictures, the settings it writes)
// is the group's, and its folders pass the group on.
TEST_F(InstalledGateway, UserInstallationGivesWhatItLaysOutToTheProductGroup) {
  std::string groupName;
  if (::geteuid() == 0) {
    groupName = "pxinstall";
    ASSERT_EQ(px::test::run_program({"/usr/sbin/groupadd", "-f", groupName}).code, 0);
  } else {
    // A group of the caller's other than its own primary one.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (const gid_t g : groups)
      if (const struct group* found = ::getgrgid(g); g != ::getegid() && found) groupName = found->gr_name;
    if (groupName.empty()) GTEST_SKIP() << "the caller belongs to no second group to install with";
  }
  const struct group* product = ::getgrnam(groupName.c_str());
  ASSERT_TRUE(product);
  const gid_t group = product->gr_gid;
  ::setenv("PARCELOX_GROUP", groupName.c_str(), 1);
  {
    const px::test::Umask closed(077);
    Install();
  }
  ::unsetenv("PARCELOX_GROUP");
  if (HasFatalFailure()) return;
  const std::string sysroot = tmp_.sysroot();
  std::vector<std::string> folders = {dir_, sysroot, sysroot + "/windows", sysroot + "/locks"};
  for (const char* d : {"in", "Out", "Log", "Quarant", "AVPLite", "FTPTemp", "TEMP"}) folders.push_back(dir_ + "/" + d);
  for (const std::string& d : folders) {
    struct stat st {};
    ASSERT_EQ(::lstat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_gid, group) << d;
    EXPECT_EQ(st.st_mode & 07777, 02770u) << d;
  }
  for (const char* f :
       {"virwarn.adm", "Tips.txt", "pxlsmtp.htm", "splash.bmp", "verinfo.ini", "Sorbek.ini", "FIRSTIME.SEM"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ + "/" + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_gid, group) << f;
    EXPECT_EQ(st.st_mode & 0660, 0660u) << f;
  }
}

// The day of an administrator on the installed gateway: mail comes in by
// the SMTP server's spool and from a POP3 mailbox, fetched by the
// installation's downloader that the tray monitor starts; the services scan
// it; the outcome is watched in the report log, in the console's report
// viewer and in the tray monitor.
TEST_F(InstalledGateway, AdministratorWatchesSpoolAndPop3MailInTheReportsAndTheTray) {
  if (!px::pop3::test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(SetUpWithConsole());
  // The administrator's policy: no scripts; and a version service that the
  // tray polls which does not answer.
  ASSERT_TRUE(px::profile_write_string(dir_ + "/Parcelox.ini", "General", "AttachmentsNotAllowed", "*.vbs"));
  ASSERT_TRUE(px::profile_write_string(dir_ + "/Parcelox.ini", "Config", "HTTPHost",
                                       "http://127.0.0.1:" + std::to_string(px::test::free_loopback_port()) + "/"));
  SmtpSink sink(tmp_.sub("sink"));
  ASSERT_TRUE(sink.ok());
  ASSERT_NO_FATAL_FAILURE(StartServices(sink.port()));
  ASSERT_TRUE(px::test::wait_for([&] { return px::test::is_held(dir_ + "/sorbek.lck"); }, 60000));

  // A POP3 mailbox with a blocked script, and the downloader's account, as
  // its editor writes them: the mail goes into the engine's spool.
  px::pop3::test::Dovecot dovecot(tmp_);
  dovecot.AddUser("alice", "pw");
  dovecot.Deliver("alice", "1.M1.t",
                  "From: <carol@remote.example>\nTo: <alice@example.org>\nSubject: script\n"
                  "Message-ID: <script@remote.example>\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
                  "Run this.\n--b1\nContent-Type: text/vbscript; name=\"update.vbs\"\n"
                  "Content-Disposition: attachment; filename=\"update.vbs\"\n\nMsgBox \"hello\"\n--b1--\n");
  ASSERT_TRUE(dovecot.Start()) << dovecot.log();
  std::mt19937 random(3);
  ASSERT_TRUE(px::test::write_file(dir_ + "/popserv.dat",
                                   "[Config]\r\nActive=1\r\nQuenbyDownloadTimer=5\r\nostranePath=" + dir_ +
                                       "\r\nMessagePath=" + dir_ +
                                       "/in\r\nthisdomain=example.org\r\n[127.0.0.1]\r\n"
                                       "Active=1\r\nPort=" +
                                       std::to_string(dovecot.port()) + "\r\n[USR:127.0.0.1]\r\nID1=1\r\n"));
  ASSERT_TRUE(px::test::write_file(dir_ + "/popacct.dat",
                                   "[ID1]\r\nUSR=alice\r\nPassword=" + *px::pop3::EncodePassword("pw", random) +
                                       "\r\nDEL=0\r\nSIZ=0\r\nActive=1\r\nMPOP=0\r\nADR=alice@example.org\r\n"));

  // The tray monitor of the installation: it sees the dispatcher run.
  px::test::app();
  px::DesktopContext tray;
  tray.program = QStringLiteral("lanter");
  tray.appDir = QString::fromStdString(dir_ + "/");
  tray.languageFile = tray.appDir + QStringLiteral("lanter.lan");
  px::lanter::TFLantern lanter(tray);
  ASSERT_TRUE(lanter.FormCreate());
  lanter.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_EQ(lanter.trayIcon().picture(), QStringLiteral("MAINICON"));
  lanter.PopupMenuPopup();
  EXPECT_EQ(lanter.ParceloxEnabled1->text(), QStringLiteral("Parcelox is Active"));
  EXPECT_TRUE(lanter.DownloadMails1->isVisible() && lanter.DownloadMails1->isEnabled());

  // Mail by both ways: the SMTP server's spool, and the downloader that the
  // tray's timer starts.
  const std::string virus =
      Message("mallory@outside.example", "alice@example.org", "invoice", "invoice.com", px::test::kEicar);
  const std::string clean =
      Message("bob@outside.example", "alice@example.org", "minutes", "minutes.txt", "Nothing to see.");
  ASSERT_TRUE(px::test::write_file(dir_ + "/in/VIRUS001.MS$", virus));
  ASSERT_TRUE(px::test::write_file(dir_ + "/in/CLEAN001.MS$", clean));
  lanter.QuenbyTimer();
  std::map<std::string, std::string> delivered;  // by subject
  const auto deliveredAll = [&] {
    delivered.clear();
    for (const auto& e : fs::directory_iterator(dir_ + "/Out")) {
      if (e.path().extension() != ".MSG") continue;
      const std::string text = px::test::read_file(e.path());
      const std::size_t at = text.find("\r\nSubject: ");
      if (at != std::string::npos) delivered[text.substr(at + 11, text.find("\r\n", at + 11) - at - 11)] = text;
    }
    return delivered.size() == 3;
  };
  ASSERT_TRUE(px::test::wait_for(deliveredAll, 120000)) << px::test::read_file(dir_ + "/Quenby.log");
  EXPECT_EQ(delivered["minutes"], clean);
  EXPECT_EQ(delivered["invoice"].find(px::test::kEicar), std::string::npos) << delivered["invoice"];
  EXPECT_TRUE(delivered["script"].starts_with("X-Really-To: ")) << delivered["script"];
  EXPECT_NE(delivered["script"].find("Run this."), std::string::npos) << delivered["script"];
  EXPECT_EQ(delivered["script"].find("MsgBox"), std::string::npos) << delivered["script"];

  // The report log names each mail and what was found.
  const std::string reportLog = dir_ + "/Log/REPORT.LOG";
  const std::string log = px::test::read_file(reportLog);
  for (const std::string& seen : std::vector<std::string>{
           "Subject: minutes", "Subject: invoice", "Att : invoice.com <Attachment Deleted or Renamed. Possibly Virus>",
           "Vir : " + px::test::kEicarName, "Subject: script", "Reserved Attachment <update.vbs>. Deleting!"}) {
    EXPECT_NE(log.find(seen), std::string::npos) << seen << "\n" << log;
  }
  // The tray's View Logs opens it.
  const std::string shellLog = tmp_.sub("shell.log");
  ::setenv("PARCELOX_SHELL_LOG", shellLog.c_str(), 1);
  lanter.ViewParceloxLogs1Click();
  ::unsetenv("PARCELOX_SHELL_LOG");
  EXPECT_NE(px::test::read_file(shellLog).find(reportLog), std::string::npos) << px::test::read_file(shellLog);

  // The service manager stops the dispatcher: the tray shows it stopped.
  ::kill(dispatcher_.pid(), SIGTERM);
  ASSERT_EQ(dispatcher_.wait(60000), px::WaitResult::Signaled);
  lanter.FormMouseMove(px::lanter::kMouseMove);
  EXPECT_EQ(lanter.trayIcon().picture(), QStringLiteral("XDISABLE"));
  lanter.PopupMenuPopup();
  EXPECT_EQ(lanter.ParceloxEnabled1->text(), QStringLiteral("Parcelox is Inactive"));

  // The console's report viewer on today's log: each mail with its
  // attachment's verdict.
  px::DesktopContext console = tray;
  console.program = QStringLiteral("quarvel");
  console.languageFile = console.appDir + QStringLiteral("language.ini");
  px::Tfrmreports viewer(console);
  ASSERT_NO_FATAL_FAILURE(px::test::Photograph(viewer));
  // The rows of a page brought to the front, by the value of their column
  // `key`, once its load is done.
  std::map<QString, QStringList> rows;
  const auto show = [&](int p, int key) {
    viewer.PageControl1->setCurrentIndex(p);
    px::test::spinUntil([&] { return !viewer.loading() && viewer.models[p]->rows() > 0; });
    rows.clear();
    for (int r = 0; r < viewer.models[p]->rows(); ++r) {
      QStringList values;
      for (int c = 0; c < viewer.models[p]->columnCount(); ++c) values << viewer.models[p]->value(r, c).value_or("");
      rows[values.value(key).trimmed()] = values;
    }
  };
  // The values of `columns` of the row `key`, "|" between them.
  const auto values = [&](const char* key, std::initializer_list<int> columns) {
    QStringList out;
    for (const int c : columns) out << rows[QString::fromLatin1(key)].value(c).trimmed();
    return out.join(u'|').toStdString();
  };
  show(px::kDetailsPage, 5);  // by subject: sender, attachments
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(values("minutes", {2, 7}), "bob|minutes.txt");
  EXPECT_EQ(values("invoice", {2, 7}), "mallory|invoice.com");
  EXPECT_EQ(values("script", {2, 7}), "carol|update.vbs");
  ASSERT_NO_FATAL_FAILURE(px::test::Photograph(viewer, QStringLiteral("details")));
  show(px::kAttachmentsPage, 1);  // by name: infected, deleted, cleaned
  ASSERT_NO_FATAL_FAILURE(px::test::Photograph(viewer, QStringLiteral("attachments")));
  EXPECT_EQ(values("minutes.txt", {3, 4, 5}), "0|0|0");
  EXPECT_EQ(values("invoice.com", {3, 4, 5}), "1|1|0");
  EXPECT_EQ(values("update.vbs", {3, 4, 5}), "0|1|0");
  // Today's figures, once Filter has the report written afresh: total,
  // received, infected, deleted.
  viewer.PageControl1->setCurrentIndex(px::kDailyPage);
  viewer.dtptoCloseUp();
  ASSERT_TRUE(viewer.btnfilter->isEnabled());
  viewer.btnfilter->click();
  show(px::kDailyPage, 0);
  ASSERT_NO_FATAL_FAILURE(px::test::Photograph(viewer, QStringLiteral("daily")));
  EXPECT_EQ(values("1", {2, 5, 7, 8}), "3|3|1|2");
}

// The installation root makes for the system's service manager. A member of
// the product's group administers it: writes the settings, drops mail into
// the spool, names the dispatcher's program; the services run as their own
// user. Nothing the services run or load is the member's to write, and the
// dispatcher runs no program from outside the install directory.
TEST_F(InstalledGateway, SharedInstallationLeavesTheGroupNothingRootRuns) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not root: only root installs for the system's service manager (service user, group, units' "
                    "User=); the user installation is tested on its own";
  }
  const std::string unitDir = tmp_.sub("units"), sysroot = tmp_.sysroot();
  ::unsetenv("PARCELOX_GROUP");  // the installer's default group
  const px::test::ProgramRun install = px::test::run_program(
      {"/bin/bash", std::string(PX_SOURCE_DIR) + "/scripts/install.sh", "--bin", PX_BIN_DIR, "--units", unitDir, dir_});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  const struct passwd* service = ::getpwnam("parcelox");
  const struct group* product = ::getgrnam("parcelox");
  ASSERT_TRUE(service && product);
  const uid_t serviceUid = service->pw_uid;
  const gid_t group = product->gr_gid;
  ::setenv("PARCELOX_GROUP", "parcelox", 1);
  const uid_t member = 65534;  // an account that is nothing but a member of the group

  // The units: the services' own user and group, and no more than they need
  // (the scan server no network at all); systemd rates both "OK".
  const bool inTmp = dir_.starts_with("/tmp/") || dir_.starts_with("/var/tmp/");
  const std::map<std::string, std::string> hardening = {{"User", "parcelox"},
                                                        {"Group", "parcelox"},
                                                        {"NoNewPrivileges", "yes"},
                                                        {"ProtectSystem", "strict"},
                                                        {"PrivateTmp", inTmp ? "" : "yes"},
                                                        {"ProtectHome", "yes"},
                                                        {"PrivateDevices", "yes"},
                                                        {"ProtectKernelTunables", "yes"},
                                                        {"ProtectKernelModules", "yes"},
                                                        {"ProtectKernelLogs", "yes"},
                                                        {"ProtectControlGroups", "yes"},
                                                        {"RestrictNamespaces", "yes"},
                                                        {"RestrictRealtime", "yes"},
                                                        {"LockPersonality", "yes"},
                                                        {"SystemCallFilter", "@system-service"},
                                                        {"CapabilityBoundingSet", ""},
                                                        {"UMask", "0007"},
                                                        {"RestrictSUIDSGID", ""}};
  const std::map<std::string, std::map<std::string, std::string>> network = {
      {"parcelox-scanserver.service", {{"PrivateNetwork", "yes"}, {"RestrictAddressFamilies", "AF_UNIX"}}},
      {"parcelox-dispatcher.service",
       {{"PrivateNetwork", ""}, {"RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6"}}}};
  std::vector<std::string> rootRuns;
  for (const auto& [name, own] : network) {
    const Unit unit = ReadUnit(unitDir + "/" + name);
    std::map<std::string, std::string> expected = hardening;
    expected.insert(own.begin(), own.end());
    for (const auto& [key, value] : expected) {
      EXPECT_EQ(unit.values.count(key) ? unit.values.at(key) : "", value) << name << " " << key;
    }
    EXPECT_EQ(unit.values.count("CapabilityBoundingSet"), 1u) << name << ": no capabilities at all";
    EXPECT_EQ(UnitWords(unit.values.count("ReadWritePaths") ? unit.values.at("ReadWritePaths") : ""),
              (std::vector<std::string>{dir_, sysroot}))
        << name;
    rootRuns.push_back(unitDir + "/" + name);
  }
  if (fs::exists("/usr/bin/systemd-analyze")) {
    const px::test::ProgramRun verify =
        px::test::run_program({"/usr/bin/systemd-analyze", "verify", rootRuns[0], rootRuns[1]});
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
    for (const std::string& unit : rootRuns) {
      const px::test::ProgramRun rating =
          px::test::run_program({"/usr/bin/systemd-analyze", "security", "--offline=true", unit});
      const std::size_t at = rating.out.find("Overall exposure level for ");
      ASSERT_NE(at, std::string::npos) << rating.out << rating.err;
      const double exposure = std::atof(rating.out.c_str() + rating.out.find(": ", at) + 2);
      EXPECT_GT(exposure, 0.0) << rating.out;
      EXPECT_LE(exposure, 4.5) << rating.out;
      std::cout << unit << ": " << rating.out.substr(at, rating.out.find('\n', at) - at) << "\n";
    }
  }

  // What the services run or load is root's, writable by root alone.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const fs::perms p = entry.status().permissions();
    if (entry.is_regular_file() &&
        ((p & fs::perms::owner_exec) != fs::perms::none || entry.path().extension() == ".so")) {
      rootRuns.push_back(entry.path().string());
    }
  }
  rootRuns.push_back(sysroot + "/windows/regedit");
  for (const std::string& path : rootRuns) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_mode & 022, 0u) << path;
  }
  // What the services write is theirs, shared with the group.
  for (const std::string& d : {dir_ + "/in", dir_ + "/Out", dir_ + "/Log", dir_ + "/Quarant", dir_ + "/AVPLite",
                               dir_ + "/FTPTemp", dir_ + "/TEMP", sysroot, sysroot + "/windows"}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_uid, serviceUid) << d;
    EXPECT_EQ(st.st_gid, group) << d;
    EXPECT_EQ(st.st_mode & 07777, 02770u) << d;
  }

  // The member writes none of it.
  std::vector<std::string> tryWrite = {"/bin/sh", "-c",
                                       "for f; do (: >> \"$f\") 2>/dev/null && echo \"$f\"; done; true", "sh"};
  tryWrite.insert(tryWrite.end(), rootRuns.begin(), rootRuns.end());
  const px::test::ProgramRun written = px::test::run_program(As(member, group, tryWrite));
  EXPECT_EQ(written.code, 0) << written.err;
  EXPECT_EQ(written.out, "") << "the group member could write these";

  // The member administers the product: the settings, and a program of its
  // own for the dispatcher.
  const std::string own = tmp_.mkdir("member"), ran = own + "/ran";
  ASSERT_EQ(::chown(own.c_str(), member, group), 0);
  const auto asMember = [&](std::vector<std::string> argv) {
    const px::test::ProgramRun r = px::test::run_program(As(member, group, std::move(argv)));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  };
  const std::string pxini = dir_ + "/pxini";
  asMember({"/bin/sh", "-c", "printf '#!/bin/sh\\ntouch %s\\n' \"$1\" > \"$2\" && chmod 755 \"$2\"", "sh", ran,
            own + "/x.sh"});
  asMember({pxini, "set", dir_ + "/smtp.ini", "Config", "ThisDomain", "example.org"});
  asMember({pxini, "set", dir_ + "/smtp.ini", "Config", "OutDir", "in"});
  asMember({pxini, "set", dir_ + "/smtp.ini", "Config", "InDir", "Out"});
  asMember({pxini, "set", dir_ + "/smtp.ini", "LocalDomains", "example.org", "#"});
  asMember({pxini, "set", dir_ + "/Parcelox.ini", "General", "ReportDirectory", dir_ + "/Log"});
  asMember({pxini, "set", dir_ + "/Sorbek.ini", "Parcelox", "Program", own + "/x.sh"});

  // The dispatcher, as its unit runs it, refuses that program...
  const std::string log = tmp_.sub("programs.log"), real = fs::canonical(dir_).string();
  dispatcher_ = Start(ReadUnit(unitDir + "/parcelox-dispatcher.service"), log);
  ASSERT_TRUE(dispatcher_);
  ASSERT_TRUE(px::test::wait_for(
      [&] { return px::test::read_file(log).find("not a program of " + real) != std::string::npos; }, 60000))
      << px::test::read_file(log);
  // ... and runs the engine, as its own user: the first run records the
  // domain, then mail the member drops into the spool is delivered.
  asMember({pxini, "set", dir_ + "/Sorbek.ini", "Parcelox", "Program", dir_ + "/parcelox"});
  ASSERT_TRUE(px::test::wait_for([&] { return !fs::exists(dir_ + "/FIRSTIME.SEM"); }, 120000))
      << px::test::read_file(log);
  EXPECT_EQ(ini("Parcelox.ini", "General", "PrimaryDomain"), "example.org");
  const std::string mail =
      "X-Really-To: <alice@example.org>\r\nFrom: <bob@outside.example>\r\nTo: <alice@example.org>\r\n"
      "Subject: shared\r\nMessage-ID: <shared@outside.example>\r\n\r\nHello.\r\n" +
      kStuffedDots + "Bob\r\n";
  ASSERT_TRUE(px::test::write_file(own + "/mail", mail));
  // Written for the group to read and write (the engine opens it for
  // both), then renamed into the engine's sight.
  asMember({"/bin/sh", "-c", "umask 007 && cat \"$1\" > \"$2.MS_\" && mv \"$2.MS_\" \"$2.MS\\$\"", "sh", own + "/mail",
            dir_ + "/in/SHARED01"});
  ASSERT_TRUE(px::test::wait_for([&] { return fs::exists(dir_ + "/Out/SHARED01.MSG"); }, 120000))
      << px::test::read_file(log);
  EXPECT_EQ(px::test::read_file(dir_ + "/Out/SHARED01.MSG"), mail);
  EXPECT_FALSE(fs::exists(ran));

  ::kill(dispatcher_.pid(), SIGTERM);
  ASSERT_EQ(dispatcher_.wait(60000), px::WaitResult::Signaled);
}

// The owner, group and mode of a file or directory (not following a link).
std::string Owners(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::ostringstream o;
  o << st.st_uid << ":" << st.st_gid << " " << std::oct << (st.st_mode & 07777);
  return o.str();
}

// The install command as root for the system's service manager, its unit
// files into `unitDir`, the system root and product group as the process's
// environment has them.
px::test::ProgramRun InstallAsRoot(const std::string& dir, const std::string& unitDir) {
  return px::test::run_program(
      {"/bin/bash", std::string(PX_SOURCE_DIR) + "/scripts/install.sh", "--bin", PX_BIN_DIR, "--units", unitDir, dir});
}

// A member of the group changes the installation; root installs again. A
// symbolic link the member made anywhere below the install directory or the
// system root stops the installation before root writes anything, names
// it, and leaves the installation's directories as they were; a file
// renamed over a program, with the program's time, is replaced by root's.
TEST_F(InstalledGateway, ReinstallOverWhatAMemberChanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: only root installs for the system's service manager";
  const std::string unitDir = tmp_.sub("units"), sysroot = tmp_.sysroot();
  ::unsetenv("PARCELOX_GROUP");
  const px::test::ProgramRun first = InstallAsRoot(dir_, unitDir);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const struct group* product = ::getgrnam("parcelox");
  ASSERT_TRUE(product);
  const gid_t group = product->gr_gid;
  const uid_t member = 65534;
  const std::vector<std::string> closed = {dir_, sysroot, sysroot + "/windows", sysroot + "/locks"};
  std::map<std::string, std::string> before;
  for (const std::string& d : closed) before[d] = Owners(d);
  const std::string program = px::test::read_file(dir_ + "/parcelox");
  ASSERT_FALSE(program.empty());
  ASSERT_FALSE(fs::is_empty(sysroot + "/locks"));  // the ini writers' locks of the first run

  // Where root would write if it followed the links: a file that must stay
  // as it is, and one that must not come to be (think /etc/nologin).
  const std::string kept = tmp_.sub("root-file"), absent = tmp_.sub("no-such-file");
  ASSERT_TRUE(px::test::write_file(kept, "root's\n"));
  const struct Change {
    const char* what;
    std::string act;    // run by the member: $1 the install directory, $2 the system root, $3 and $4 the targets
    std::string named;  // the link the installer names; empty: the installation goes through
    std::string undo;   // run by root afterwards
  } changes[] = {
      {"the ini writers' locks made links", "for f in \"$2\"/locks/*; do ln -sf \"$4\" \"$f\"; done",
       sysroot + "/locks/ini-", "rm -f \"$2\"/locks/*"},
      {"an ini file made a link", "mv \"$1/verinfo.ini\" \"$1/verinfo.old\" && ln -s \"$3\" \"$1/verinfo.ini\"",
       dir_ + "/verinfo.ini", "mv -f \"$1/verinfo.old\" \"$1/verinfo.ini\""},
      {"a link deep in a data directory", "mkdir \"$1/Log/day\" && ln -s \"$3\" \"$1/Log/day/x\"", dir_ + "/Log/day/x",
       "rm -r \"$1/Log/day\""},
      {"a program replaced, with its time",
       "cp \"$1/parcelox\" \"$1/.p\" && echo mine >> \"$1/.p\" && touch -r \"$1/parcelox\" \"$1/.p\" && "
       "mv -f \"$1/.p\" \"$1/parcelox\"",
       "", ""},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const px::test::ProgramRun act =
        px::test::run_program(As(member, group, {"/bin/sh", "-c", c.act, "sh", dir_, sysroot, kept, absent}));
    ASSERT_EQ(act.code, 0) << act.err;
    const px::test::ProgramRun again = InstallAsRoot(dir_, unitDir);
    if (c.named.empty()) {
      EXPECT_EQ(again.code, 0) << again.err;
    } else {
      EXPECT_NE(again.code, 0);
      EXPECT_NE(again.err.find(c.named), std::string::npos) << again.err;
      EXPECT_NE(again.err.find("is a symbolic link that root did not make"), std::string::npos) << again.err;
    }
    EXPECT_EQ(px::test::read_file(kept), "root's\n");
    EXPECT_FALSE(fs::exists(absent));
    for (const std::string& d : closed) EXPECT_EQ(Owners(d), before[d]) << d;
    if (!c.undo.empty()) {
      ASSERT_EQ(px::test::run_program({"/bin/sh", "-c", c.undo, "sh", dir_, sysroot}).code, 0);
    }
  }
  // The program is root's again, as built.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/parcelox").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 022, 0u);
  EXPECT_TRUE(px::test::read_file(dir_ + "/parcelox") == program) << "the member's program was kept";
}

// Two installations on one machine, each with a group of its own: each has
// its own service user, and neither user can open the other's system root
// or install directory. A system root serves one installation, and a user
// the installer did not make never becomes a service user.
TEST_F(InstalledGateway, TwoInstallationsHaveServiceUsersOfTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: only root installs for the system's service manager";
  const std::string tag = "pxt" + std::to_string(::getpid());
  struct Installation {
    std::string group, dir, sysroot, units;
  };
  std::vector<Installation> two;
  for (const char* side : {"a", "b"}) {
    two.push_back({tag + side, tmp_.sub(std::string(side) + "/parcelox"), tmp_.mkdir(std::string(side) + "/sys"),
                   tmp_.sub(std::string(side) + "/units")});
  }
  // The groups and the users the installer makes go with the test.
  struct Accounts {
    std::vector<std::string> groups;
    ~Accounts() {
      for (const std::string& g : groups) {
        px::test::run_program({"/usr/sbin/userdel", g});
        px::test::run_program({"/usr/sbin/groupdel", g});
      }
    }
  } accounts;
  for (const Installation& i : two) {
    accounts.groups.push_back(i.group);
    ASSERT_EQ(px::test::run_program({"/usr/sbin/groupadd", "--system", i.group}).code, 0) << i.group;
    ::setenv("PARCELOX_GROUP", i.group.c_str(), 1);
    px::set_sysroot(i.sysroot);
    const px::test::ProgramRun install = InstallAsRoot(i.dir, i.units);
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    for (const char* name : {"parcelox-scanserver.service", "parcelox-dispatcher.service"}) {
      const Unit unit = ReadUnit(i.units + "/" + name);
      EXPECT_EQ(unit.values.count("User") ? unit.values.at("User") : "", i.group) << name;
    }
  }
  // What the services of one open of the other's (and, to be sure the
  // test can tell, of their own).
  const auto opened = [](const Installation& by, const Installation& of) {
    const struct passwd* user = ::getpwnam(by.group.c_str());
    if (!user) return std::string("no user ") + by.group;
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "for f; do (: < \"$f\") 2>/dev/null && echo \"$f\"; "
                                     "ls \"$f\" >/dev/null 2>&1 && echo \"$f\"; done; true",
                                     "sh"};
    for (const std::string& f : {of.sysroot + "/registry.db", of.sysroot + "/windows/WIN.INI", of.sysroot + "/named",
                                 of.dir + "/verinfo.ini", of.dir + "/in"}) {
      argv.push_back(f);
    }
    return px::test::run_program(As(user->pw_uid, user->pw_gid, argv)).out;
  };
  EXPECT_EQ(opened(two[0], two[1]), "");
  EXPECT_EQ(opened(two[1], two[0]), "");
  EXPECT_NE(opened(two[0], two[0]), "");

  // A third installation on the first one's system root is refused.
  px::set_sysroot(two[0].sysroot);
  const px::test::ProgramRun third = InstallAsRoot(tmp_.sub("c/parcelox"), tmp_.sub("c/units"));
  EXPECT_NE(third.code, 0);
  EXPECT_NE(third.err.find("is the installation " + two[0].dir + "'s"), std::string::npos) << third.err;
  // A group whose name an account of the system bears: that account is not
  // the installer's to run services as.
  if (::getgrnam("daemon") && ::getpwnam("daemon")) {
    ::setenv("PARCELOX_GROUP", "daemon", 1);
    px::set_sysroot(tmp_.mkdir("d/sys"));
    const px::test::ProgramRun foreign = InstallAsRoot(tmp_.sub("d/parcelox"), tmp_.sub("d/units"));
    EXPECT_NE(foreign.code, 0);
    EXPECT_NE(foreign.err.find("the user daemon exists and is not the services' user"), std::string::npos)
        << foreign.err;
  }
}

// The units as the system's service manager runs them, with all their
// hardening: the scan server and the dispatcher scan mail. Only where
// systemd is the service manager.
TEST_F(InstalledGateway, UnitsScanMailUnderTheSystemServiceManager) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: only root installs for the system's service manager";
  if (!fs::is_directory("/run/systemd/system")) {
    GTEST_SKIP() << "no service manager runs here (systemd is not the init process): the units are rated by "
                    "systemd-analyze alone";
  }
  // Neither in a temporary directory (the services have /tmp of their own)
  // nor in a home directory.
  const std::string tag = "parcelox-e2e-" + std::to_string(::getpid());
  struct Removed {
    std::string base;
    std::vector<std::string> units;
    ~Removed() {
      for (const std::string& u : units) {
        px::test::run_program({"/usr/bin/systemctl", "stop", u});
        fs::remove("/run/systemd/system/" + u);
      }
      px::test::run_program({"/usr/bin/systemctl", "daemon-reload"});
      std::error_code ec;
      fs::remove_all(base, ec);
    }
  } removed{"/var/lib/" + tag, {}};
  const std::string dir = removed.base + "/parcelox", sysroot = removed.base + "/sys";
  fs::create_directories(sysroot);
  px::set_sysroot(sysroot);
  ::unsetenv("PARCELOX_GROUP");
  const px::test::ProgramRun install = InstallAsRoot(dir, removed.base + "/units");
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  ::setenv("PARCELOX_GROUP", "parcelox", 1);
  for (const auto& [file, section, key, value] : std::vector<std::array<std::string, 4>>{
           {"smtp.ini", "Config", "ThisDomain", "example.org"},
           {"smtp.ini", "Config", "OutDir", "in"},
           {"smtp.ini", "Config", "InDir", "Out"},
           {"smtp.ini", "LocalDomains", "example.org", "#"},
           {"smtp.ini", "SMTP", "Port", std::to_string(px::test::free_loopback_port())},
           {"Parcelox.ini", "General", "ReportDirectory", dir + "/Log"}}) {
    ASSERT_TRUE(px::profile_write_string(dir + "/" + file, section.c_str(), key.c_str(), value.c_str()));
  }
  ASSERT_TRUE(px::test::write_ndb(dir + "/AVPLite/parcelox-test.ndb"));

  // The units under names of their own; the sanitized build's leak check,
  // which stops the threads by tracing them, is not among the calls they
  // may make.
  const std::string scanserver = tag + "-scanserver.service", dispatcher = tag + "-dispatcher.service";
  for (const auto& [from, to] : std::map<std::string, std::string>{{"parcelox-scanserver.service", scanserver},
                                                                   {"parcelox-dispatcher.service", dispatcher}}) {
    std::string text = px::test::read_file(removed.base + "/units/" + from);
    for (std::size_t at; (at = text.find("parcelox-scanserver.service")) != std::string::npos;)
      text.replace(at, 27, scanserver);
    std::string extra = "Environment=ASAN_OPTIONS=detect_leaks=0\n";
    if (std::string(PX_BIN_DIR).starts_with("/home/") || std::string(PX_BIN_DIR).starts_with("/root/"))
      extra += "ProtectHome=read-only\n";  // the sanitized programs load the build's libraries
    text.insert(text.find("[Install]"), extra + "\n");
    removed.units.push_back(to);
    ASSERT_TRUE(px::test::write_file("/run/systemd/system/" + to, text));
  }
  const auto journal = [&] {
    return px::test::run_program({"/usr/bin/journalctl", "--no-pager", "-n", "200", "-u", scanserver, "-u", dispatcher})
               .out +
           px::test::read_file(dir + "/Log/REPORT.LOG") + px::test::read_file(dir + "/Log/tbnXface.log");
  };
  ASSERT_EQ(px::test::run_program({"/usr/bin/systemctl", "daemon-reload"}).code, 0);
  const px::test::ProgramRun start = px::test::run_program({"/usr/bin/systemctl", "start", dispatcher});
  ASSERT_EQ(start.code, 0) << start.err << journal();
  ASSERT_TRUE(px::test::wait_for([&] { return !fs::exists(dir + "/FIRSTIME.SEM"); }, 120000)) << journal();

  // Mail as the SMTP server leaves it, for the group to read and write.
  const std::string mail =
      Message("mallory@outside.example", "alice@example.org", "units", "units.com", px::test::kEicar);
  ASSERT_TRUE(px::test::write_file(dir + "/in/UNITS001.MS_", mail));
  ASSERT_EQ(::chmod((dir + "/in/UNITS001.MS_").c_str(), 0660), 0);
  fs::rename(dir + "/in/UNITS001.MS_", dir + "/in/UNITS001.MS$");
  ASSERT_TRUE(px::test::wait_for([&] { return fs::exists(dir + "/Out/UNITS001.MSG"); }, 120000)) << journal();
  EXPECT_EQ(px::test::read_file(dir + "/Out/UNITS001.MSG").find(px::test::kEicar), std::string::npos);
  EXPECT_NE(px::test::read_file(dir + "/Log/REPORT.LOG").find("Vir : " + px::test::kEicarName), std::string::npos)
      << journal();
  // By the scan server, which still runs.
  EXPECT_EQ(px::test::run_program({"/usr/bin/systemctl", "is-active", scanserver}).out, "active\n") << journal();
  EXPECT_EQ(px::test::read_file(dir + "/Log/tbnXface.log").find("Doing Local Scan"), std::string::npos) << journal();

  // The scan server stopped: the engine scans in its own process, under
  // the dispatcher's hardening.
  ASSERT_EQ(px::test::run_program({"/usr/bin/systemctl", "stop", scanserver}).code, 0);
  ASSERT_TRUE(px::test::write_file(dir + "/in/UNITS002.MS_", mail));
  ASSERT_EQ(::chmod((dir + "/in/UNITS002.MS_").c_str(), 0660), 0);
  fs::rename(dir + "/in/UNITS002.MS_", dir + "/in/UNITS002.MS$");
  ASSERT_TRUE(px::test::wait_for([&] { return fs::exists(dir + "/Out/UNITS002.MSG"); }, 180000)) << journal();
  EXPECT_EQ(px::test::read_file(dir + "/Out/UNITS002.MSG").find(px::test::kEicar), std::string::npos);
  EXPECT_NE(px::test::read_file(dir + "/Log/tbnXface.log").find("Doing Local Scan"), std::string::npos) << journal();
}

}  // namespace
