// A mail gateway made the way the README makes one: the install command
// into an empty directory, the console's set-up ("quarvel /a"), the
// answers of its first-run dialog and a database in the AVPLite folder;
// then the scan server and the dispatcher started as their systemd units
// say. Mail dropped into the SMTP server's spool is scanned and delivered,
// and the default warning templates go out to a real SMTP server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/notices/smtpsink_test_support.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

// What a unit file of the installation tells systemd to run.
struct Unit {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string dir;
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
    if (key == "ExecStart") unit.argv = UnitWords(value);
    if (key == "Environment") {
      for (const std::string& e : UnitWords(value)) unit.env.push_back(e);
    }
    if (key == "WorkingDirectory") unit.dir = value;
  }
  return unit;
}

px::Process Start(const Unit& unit, const std::string& log) {
  px::StartOptions options;
  options.working_dir = unit.dir;
  options.extra_env = unit.env;
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  options.stdout_fd = options.stderr_fd = fd;
  px::Process p = px::Process::start(unit.argv, options);
  if (fd >= 0) ::close(fd);
  return p;
}

std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& attachment, const std::string& data) {
  return "X-Really-To: <" + to + ">\r\nFrom: <" + from + ">\r\nTo: <" + to + ">\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject + "@outside.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "Please see the file.\r\n--b1\r\nContent-Type: application/octet-stream; name=\"" +
         attachment + "\"\r\nContent-Transfer-Encoding: 7bit\r\nContent-Disposition: attachment; filename=\"" +
         attachment + "\"\r\n\r\n" + data + "\r\n--b1--\r\n";
}

class InstalledGateway : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1); }
  void TearDown() override {
    for (px::Process* p : {&dispatcher_, &server_}) {
      if (*p && p->wait(0) == px::WaitResult::Timeout) {
        p->terminate(1);
        p->wait(10000);
      }
    }
    if (HasFailure()) {
      std::cerr << "--- programs\n" << px::test::read_file(tmp_.sub("programs.log")) << "--- report log\n"
                << px::test::read_file(dir_ + "/Log/REPORT.LOG");
    }
  }
  std::string units() const { return config_ + "/systemd/user/"; }
  std::string ini(const std::string& file, const char* section, const char* key) const {
    return px::profile_get_string(dir_ + "/" + file, section, key);
  }

  px::test::TempRoot tmp_{"install-e2e"};
  std::string dir_ = tmp_.sub("parcelox"), config_ = tmp_.mkdir("config"), shots_ = tmp_.mkdir("shots");
  px::Process server_, dispatcher_;
};

TEST_F(InstalledGateway, InstallSetUpAndTheUnitsGiveAGatewayThatScansSpooledMail) {
  // The install command.
  const px::test::ProgramRun install = px::test::run_program(
      {"/bin/bash", std::string(PX_SOURCE_DIR) + "/scripts/install.sh", "--user", "--bin", PX_BIN_DIR, dir_});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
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
  if (fs::exists("/usr/bin/systemd-analyze")) {
    const px::test::ProgramRun verify = px::test::run_program(
        {"/usr/bin/systemd-analyze", "verify", units() + "parcelox-scanserver.service",
         units() + "parcelox-dispatcher.service"});
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  }

  // The console's set-up: the defaults, then the first-run dialog, with no
  // box and no failed converter run on the way.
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
  ASSERT_TRUE(px::profile_write_string(dir_ + "/mxcache.ini", "Domains", "example.org", "2020 1 14 10 10 48;127.0.0.1"));
  ASSERT_TRUE(px::profile_write_string(dir_ + "/Parcelox.ini", "General", "AdminEmailId", "Postmaster@example.org"));
  // The first interactive start: splash, tips and the window, no box.
  px::Process admin = px::Process::start({dir_ + "/quarvel"}, console);
  ASSERT_TRUE(px::test::wait_for([&] { return fs::exists(shots_ + "/quarvel-TAdmin.png"); }, 60000));
  ::kill(admin.pid(), SIGTERM);
  ASSERT_EQ(admin.wait(60000), px::WaitResult::Signaled);
  EXPECT_FALSE(fs::exists(tmp_.sub("boxes.log"))) << px::test::read_file(tmp_.sub("boxes.log"));
  // The gateway's own SMTP server, which takes the notices, is a sink here
  // on a port of its own.
  SmtpSink sink(tmp_.sub("sink"));
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(px::profile_write_string(dir_ + "/smtp.ini", "SMTP", "Port", std::to_string(sink.port())));
  // A database in the AVPLite folder.
  ASSERT_TRUE(px::test::write_ndb(dir_ + "/AVPLite/parcelox-test.ndb"));

  // The services, as their units start them.
  auto started = px::NamedEvent::create("SKELWITH_STARTED", true, false);
  ASSERT_TRUE(started);
  server_ = Start(ReadUnit(units() + "parcelox-scanserver.service"), tmp_.sub("programs.log"));
  ASSERT_TRUE(server_);
  ASSERT_EQ(started->wait(60000), px::WaitResult::Signaled);
  const Unit dispatcherUnit = ReadUnit(units() + "parcelox-dispatcher.service");
  dispatcher_ = Start(dispatcherUnit, tmp_.sub("programs.log"));
  ASSERT_TRUE(dispatcher_);

  // Mail as the SMTP server leaves it in its spool.
  const std::string virus = Message("mallory@outside.example", "alice@example.org", "invoice", "invoice.com",
                                    px::test::kEicar);
  const std::string clean = Message("bob@outside.example", "alice@example.org", "minutes", "minutes.txt",
                                    "Nothing to see.");
  ASSERT_TRUE(px::test::write_file(dir_ + "/in/VIRUS001.MS$", virus));
  ASSERT_TRUE(px::test::write_file(dir_ + "/in/CLEAN001.MS$", clean));
  ASSERT_TRUE(px::test::wait_for(
      [&] { return fs::exists(dir_ + "/Out/VIRUS001.MSG") && fs::exists(dir_ + "/Out/CLEAN001.MSG"); }, 120000));
  const std::string delivered = px::test::read_file(dir_ + "/Out/VIRUS001.MSG");
  EXPECT_EQ(delivered.find(px::test::kEicar), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("Please see the file."), std::string::npos) << delivered;
  // The recipients' warning, from its template, in the message itself.
  EXPECT_NE(delivered.find("Parcelox found a virus in this message and removed it."), std::string::npos) << delivered;
  EXPECT_NE(px::test::read_file(dir_ + "/Out/CLEAN001.MSG").find("Nothing to see."), std::string::npos);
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
}

}  // namespace
