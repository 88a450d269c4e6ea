// Start-up and exit of the engine program, run as a real process on a
// temporary installation.
#include "engine/run/startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "engine/base/engine.h"
#include "engine/base/engine_test_support.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
  int code = -1;
  std::string out;
};

class EngineInstall : public TempInstall {
 public:
  explicit EngineInstall(const std::string& tag) : TempInstall(tag) {
    for (const char* prog : {"parcelox", "welbrin", "brinmore"})
      fs::copy_file(fs::path(PX_BIN_DIR) / prog, fs::path(dir()) / prog, fs::copy_options::overwrite_existing);
    fs::create_directories(dir() + "spool/out");
    fs::create_directories(dir() + "spool/in");
  }

  void good_config() {
    write("SMTP.INI",
          "[Config]\nthisdomain=example.org\nInDir=spool/in\nOutDir=spool/out\n[LocalDomains]\nexample.org=\n");
    write("PARCELOX.INI", "[General]\nPrimaryDomain=postmaster@example.org\n");
  }

  void spool(const std::string& name) const { write("spool/out/" + name, "X-Really-To: <a@example.org>\nSubject: t\n\nbody\n"); }

  RunResult run(std::vector<std::string> args = {}) const {
    std::string cmd = dir() + "parcelox";
    for (auto& a : args) cmd += " '" + a + "'";
    cmd = "PARCELOX_SYSROOT='" + root() + "/sys' " + cmd + " 2>&1";
    RunResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  bool exists(const std::string& rel) const { return fs::exists(dir() + rel); }
};

TEST(EngineCommandLine, ModeAndModeText) {
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
    std::string text;
  } cases[] = {
      {{}, RunMode::SpoolPass, "99"},
      {{"/ab1"}, RunMode::Polling, "1"},
      {{"/ab 42 "}, RunMode::Polling, "42"},
      {{"/ab"}, RunMode::Polling, "99"},
      {{"/x"}, RunMode::Polling, "99"},
      {{"/abcdefghijklmnop"}, RunMode::Polling, "cdefghijk"},
      {{"/tmp"}, RunMode::Directory, "99"},
      {{"/var/spool/x"}, RunMode::Directory, "99"},
      {{"relative"}, RunMode::Directory, "99"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> store = {"parcelox"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(Engine().mode, c.mode) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(Engine().mode_text, c.text) << (c.args.empty() ? "" : c.args[0]);
  }
}

// The engine ends with exit code 1; the waiting mail is never handed on
// unscanned.
TEST(EngineStartup, FatalConfigurationErrors) {
  struct Case {
    std::string name;
    std::string smtp_ini;  // "" = no file
    bool main_ini;
    std::string message;
  } cases[] = {
      {"no smtp.ini", "", true, "Missing File: "},
      {"no main ini", "[Config]\nthisdomain=e.org\nInDir=spool/in\nOutDir=spool/out\n", false, "Missing File: "},
      {"no thisdomain", "[Config]\nInDir=spool/in\nOutDir=spool/out\n", true,
       "Bad value in thisdomain entry of SMTP.INI!"},
      {"bad InDir", "[Config]\nthisdomain=e.org\nInDir=nowhere\nOutDir=spool/out\n", true,
       "No valid value in InDir Entry of SMTP.INI!"},
      {"bad OutDir", "[Config]\nthisdomain=e.org\nInDir=spool/in\nOutDir=\n", true,
       "No valid value in OutDir Entry of SMTP.INI!"},
  };
  for (const auto& c : cases) {
    EngineInstall inst("fatal");
    if (!c.smtp_ini.empty()) inst.write("SMTP.INI", c.smtp_ini);
    if (c.main_ini) inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=e.org\n");
    inst.spool("A1.MS$");
    RunResult r = inst.run();
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
    EXPECT_FALSE(inst.exists("spool/in/A1.MSG")) << c.name;
    EXPECT_TRUE(inst.exists("spool/out/A1.MS$")) << c.name;
    EXPECT_NE(r.out.find("mail waiting in the spool stays there"), std::string::npos) << c.name;
  }
}

TEST(EngineStartup, DirectoryModeFailuresLeaveTheSpoolAlone) {
  EngineInstall inst("dirmode");
  inst.good_config();
  fs::create_directories(inst.dir() + "quarantine");
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=e.org\nQuarantineDirectory=" + inst.dir() + "quarantine\n");
  inst.spool("B1.MS$");

  RunResult bad = inst.run({inst.dir() + "no/such/dir"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.out.find("Invalid Directory in command line:"), std::string::npos) << bad.out;

  RunResult quarantine = inst.run({inst.dir() + "QUARANTINE/"});
  EXPECT_EQ(quarantine.code, 0);
  EXPECT_NE(quarantine.out.find("Cannot scan Quarantine Directory!"), std::string::npos) << quarantine.out;

  EXPECT_TRUE(inst.exists("spool/out/B1.MS$"));
  EXPECT_FALSE(inst.exists("spool/in/B1.MSG"));
}

// A waiting update is the update commit's business alone: no way out of the
// engine (a directory-mode child, a fatal error) drops it.
TEST(EngineStartup, ExitsLeaveAWaitingUpdate) {
  EngineInstall inst("dlsem");
  inst.good_config();
  inst.write("DOWNLOAD.SEM", "");
  fs::create_directories(inst.dir() + "mailfiles");
  RunResult child = inst.run({inst.dir() + "mailfiles"});
  EXPECT_EQ(child.code, 0) << child.out;
  EXPECT_TRUE(inst.exists("DOWNLOAD.SEM"));

  inst.write("SMTP.INI", "[Config]\nInDir=spool/in\nOutDir=spool/out\n");  // no thisdomain
  RunResult fatal = inst.run();
  EXPECT_EQ(fatal.code, 1) << fatal.out;
  EXPECT_TRUE(inst.exists("DOWNLOAD.SEM"));
}

// A run killed in the middle of a message leaves its work directory (with
// the attachment it had decoded) and the file of its spool file's named
// mutex. The next start removes both, and the message, still waiting in the
// spool, is delivered: nothing is lost.
TEST(EngineStartup, KilledRunsLeftoversGoAtTheNextStart) {
  GatewayInstall gw("killed");
  const std::string scanner = gw.install() + "AVPLITE/";
  fs::create_directories(scanner);
  px::test::write_file(scanner + "AVP.SET", "");
  const std::string pid_file = gw.install() + "scanner.pid";
  auto scanner_script = [&](const std::string& body) {
    px::test::write_file(scanner + "avpdos32", "#!/bin/sh\n" + body);
    ::chmod((scanner + "avpdos32").c_str(), 0755);
  };
  // The command-line scanner hangs once it has the work directory.
  scanner_script("echo $$ > '" + pid_file + "'\nexec sleep 600\n");
  const std::string mail =
      "X-Really-To: <a@example.com>\r\nFrom: b@remote.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"k\"\r\n\r\n--k\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
      "--k\r\nContent-Type: application/octet-stream; name=\"d.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "ZGVjb2RlZCBwYXlsb2Fk\r\n--k--\r\n";
  gw.spool("KILL.MS$", mail);

  auto work_dirs = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(gw.install() + "TEMP"))
      if (e.is_directory()) out.push_back(e.path().string());
    return out;
  };
  auto named_files = [] {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(px::sysroot_path("named"))) n += e.path().filename().string()[0] != '.';
    return n;
  };
  px::Process run = gw.start();
  ASSERT_TRUE(run);
  for (int i = 0; i < 6000 && px::test::read_file(pid_file).empty(); ++i) ::usleep(10000);
  const std::string scanner_pid = px::test::read_file(pid_file);
  ASSERT_FALSE(scanner_pid.empty()) << gw.output();
  ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
  run.wait(px::kInfinite);
  ::kill(std::atoi(scanner_pid.c_str()), SIGKILL);

  ASSERT_EQ(work_dirs().size(), 1u);
  bool decoded_left = false;
  for (auto& e : fs::recursive_directory_iterator(work_dirs()[0]))
    decoded_left |= e.is_regular_file() && px::test::read_file(e.path().string()) == "decoded payload";
  EXPECT_TRUE(decoded_left);
  EXPECT_GT(named_files(), 0u);

  scanner_script("exit 0\n");
  ASSERT_EQ(gw.run(), 0) << gw.output();
  EXPECT_TRUE(work_dirs().empty());
  EXPECT_EQ(named_files(), 0u);
  EXPECT_EQ(gw.delivered("KILL.MSG"), mail);
}

TEST(EngineStartup, FirstRunWritesDomainsRunsConvertersAndMakesNoPass) {
  EngineInstall inst("first");
  inst.good_config();
  inst.write("FIRSTIME.SEM", "");
  inst.spool("C1.MS$");
  RunResult r = inst.run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(inst.exists("FIRSTIME.SEM"));
  EXPECT_EQ(px::profile_get_string(inst.dir() + "PARCELOX.INI", "General", "LocalDomain"), "example.org");
  EXPECT_EQ(px::profile_get_string(inst.dir() + "PARCELOX.INI", "General", "PrimaryDomain"), "example.org");
  // Welbrin left the main ini's mirror.
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(inst.dir() + "PARCELOX.INI") + "\\General",
                               "PrimaryDomain"),
            std::optional<std::string>("example.org"));
  EXPECT_TRUE(inst.exists("spool/out/C1.MS$"));
}

TEST(EngineStartup, SpoolPassHandsMailOnAndReportsIntoTheLog) {
  EngineInstall inst("pass");
  inst.good_config();
  inst.spool("D1.MS$");
  RunResult r = inst.run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(inst.exists("spool/in/D1.MSG"));
  std::string log = TempInstall::read(inst.dir() + "REPORT.LOG");
  EXPECT_NE(log.find("[99] => Processing Directory "), std::string::npos) << log;
}

TEST(EngineStartup, MirrorRefreshFollowsTheArchiveAttribute) {
  EngineInstall inst("mirror");
  inst.good_config();
  fs::create_directories(inst.dir() + "logs1");
  fs::create_directories(inst.dir() + "logs2");
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=e.org\nReportDirectory=" + inst.dir() + "logs1\n");
  ASSERT_EQ(inst.run().code, 0);
  EXPECT_TRUE(inst.exists("logs1/REPORT.LOG"));

  // Changed, but the attribute cleared behind the engine's back: the mirror
  // still holds the old value.
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=e.org\nReportDirectory=" + inst.dir() + "logs2\n");
  px::set_file_attributes(inst.dir() + "PARCELOX.INI", px::FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(inst.run().code, 0);
  EXPECT_FALSE(inst.exists("logs2/REPORT.LOG"));

  // A real change sets the attribute again; the next start refreshes the mirror.
  inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=e.org\nReportDirectory=" + inst.dir() + "logs2\n\n");
  ASSERT_EQ(inst.run().code, 0);
  EXPECT_TRUE(inst.exists("logs2/REPORT.LOG"));
}

}  // namespace
