// Start-up and exit of the engine program, run as a real process on a
// temporary installation.
#include "engine/run/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "engine/base/engine.h"
#include "engine/base/engine_test_support.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px::engine {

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

  void spool(const std::string& name) const {
    write("spool/out/" + name, "X-Really-To: <a@example.org>\nSubject: t\n\nbody\n");
  }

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
      {{}, RunMode::SpoolPass, "99"},           {{"/ab1"}, RunMode::Polling, "1"},
      {{"/ab 42 "}, RunMode::Polling, "42"},    {{"/ab"}, RunMode::Polling, "99"},
      {{"/x"}, RunMode::Polling, "99"},         {{"/abcdefghijklmnop"}, RunMode::Polling, "cdefghijk"},
      {{"/tmp"}, RunMode::Directory, "99"},     {{"/var/spool/x"}, RunMode::Directory, "99"},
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

// A settings file the engine cannot start with is named with the true
// reason, on the console and in REPORT.LOG (the install directory's, where
// the main ini names none), and the mail stays in the spool.
// A WIN.INI that is there and is no file (a FIFO, a folder, a link to a
// device) or too large to be one ends the start with the reason; the mail
// stays in the spool.
TEST(EngineStartup, AWinIniThatCannotBeReadEndsTheStart) {
  for (const px::test::PlantedShape& planted : px::test::kPlantedShapes) {
    SCOPED_TRACE(planted.what);
    EngineInstall inst("win-ini");
    inst.good_config();
    const std::string win_ini = inst.root() + "/sys/windows/WIN.INI";
    fs::create_directories(inst.root() + "/sys/windows");
    ASSERT_TRUE(px::test::plant(win_ini, planted.shape));
    inst.spool("A1.MS$");
    const RunResult r = inst.run();
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string log = TempInstall::read(inst.dir() + "REPORT.LOG");
    const std::size_t at = log.find("[99] => Cannot read " + win_ini + " whole: it is");
    ASSERT_NE(at, std::string::npos) << log;
    // The Windows directory is the group's to write: a link there is not
    // followed, whatever it leads to.
    const bool link =
        planted.shape == px::test::Planted::kEndlessDevice || planted.shape == px::test::Planted::kRandomDevice;
    EXPECT_NE(log.find(link ? "symbolic link" : planted.said, at), std::string::npos) << log;
    EXPECT_TRUE(inst.exists("spool/out/A1.MS$"));
  }
}

TEST(EngineStartup, EachSettingsFileItCannotUseIsNamedWithTheReasonInTheReportLog) {
  const std::string smtp = "[Config]\r\nthisdomain=e.org\r\nInDir=spool/in\r\nOutDir=spool/out\r\n";
  const std::string head = "[Config]\r\nthisdomain=";  // 21 characters
  struct Case {
    const char* what;
    const char* file;   // the file in this state; the other one is good
    std::string bytes;  // "-": missing; "": a directory in its place
    std::string said;   // after the file's path, or the whole line when it names no file
  } cases[] = {
      {"smtp.ini missing", "SMTP.INI", "-", "Missing File: <path>"},
      {"smtp.ini a directory", "SMTP.INI", "", "Cannot read <path> whole: it is a directory, not a file."},
      {"smtp.ini with a NUL", "SMTP.INI", head + std::string("e.org\0\r\n", 8),
       "Cannot read <path> whole: it holds a NUL byte at offset 26 inside its text."},
      {"smtp.ini UTF-16 cut short", "SMTP.INI", px::test::utf16(smtp, false) + "[",
       "Cannot read <path> whole: it is UTF-16 text with an odd number of bytes (cut short)."},
      {"smtp.ini UTF-16 beyond 8-bit text", "SMTP.INI", px::test::utf16(head, true) + std::string("\x4E\x2D", 2),
       "Cannot read <path> whole: it holds a character at offset 44 that 8-bit (Windows-1252) text cannot carry."},
      {"smtp.ini without thisdomain", "SMTP.INI", "[Config]\r\nInDir=spool/in\r\nOutDir=spool/out\r\n",
       "Bad value in thisdomain entry of SMTP.INI!"},
      {"main ini missing", "PARCELOX.INI", "-", "Missing File: <path>"},
      {"main ini a directory", "PARCELOX.INI", "", "Cannot read <path> whole: it is a directory, not a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineInstall inst("reason");
    ASSERT_TRUE(px::test::write_file(inst.dir() + "SMTP.INI", smtp));
    inst.write("PARCELOX.INI", "[General]\nPrimaryDomain=e.org\n");
    const std::string path = inst.dir() + c.file;
    fs::remove(path);
    if (c.bytes.empty()) {
      fs::create_directory(path);
    } else if (c.bytes != "-") {
      ASSERT_TRUE(px::test::write_file(path, c.bytes));
    }
    inst.spool("A1.MS$");
    const RunResult r = inst.run();
    EXPECT_EQ(r.code, 1);
    std::string said = c.said;
    if (const auto at = said.find("<path>"); at != std::string::npos) said.replace(at, 6, path);
    const std::string log = TempInstall::read(inst.dir() + "REPORT.LOG");
    EXPECT_NE(log.find("[99] => " + said + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[99] => The engine cannot scan: mail waiting in the spool stays there.\r\n"), std::string::npos)
        << log;
    EXPECT_NE(r.out.find(said + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(inst.exists("spool/out/A1.MS$"));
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

// The version in the banner: VERINFO.INI's, or, for one that cannot be
// read (a folder in its place), why, where the version stands; the pass
// goes on.
TEST(EngineStartup, TheBannerShowsTheVersionOrWhyItCannotBeRead) {
  EngineInstall inst("banner");
  inst.good_config();
  inst.write("VERINFO.INI", "[General]\nVersion=3.0.7b\n");
  RunResult r = inst.run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Parcelox 3.0.7 for SMTP Daemon."), std::string::npos) << r.out;
  fs::remove(inst.dir() + "VERINFO.INI");
  fs::create_directory(inst.dir() + "VERINFO.INI");
  inst.spool("D1.MS$");
  r = inst.run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Parcelox [VERINFO.INI cannot be read: it is a directory, not a file] for SMTP Daemon."),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(inst.exists("spool/in/D1.MSG"));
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

namespace {

// `text` (ASCII, LF line ends) as a Windows editor saves it in UTF-16: the
// byte-order mark, CR LF line ends.
std::string Utf16File(const std::string& text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : text) {
    for (const char unit : c == '\n' ? std::string("\r\n") : std::string(1, c)) {
      out += big_endian ? '\0' : unit;
      out += big_endian ? unit : '\0';
    }
  }
  return out;
}

// A message with one attachment `name` whose body is `body`.
std::string MailWithAttachment(const std::string& name, const std::string& body) {
  return "X-Really-To: <bob@example.com>\r\nFrom: Eve <eve@remote.net>\r\nTo: bob@example.com\r\nSubject: files\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
         "Content-Type: text/plain\r\n\r\nHello Bob.\r\n--b1\r\nContent-Type: application/octet-stream; name=\"" +
         name + "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + body + "\r\n--b1--\r\n";
}

// After a good run, the main ini is saved anew: in UTF-16 its new rule takes
// effect; a file the engine cannot read whole, or a directory in its place,
// keeps the mail waiting and names the file.
TEST(EngineStartup, MainIniSavedAnewIsReadWholeOrMailWaits) {
  const std::string kNul("\0", 1);
  struct Case {
    const char* what;
    std::string ini;   // the bytes saved; "" puts a directory there
    const char* said;  // in the report log or on the console; null: the new rule works
  } cases[] = {
      {"UTF-16 little-endian",
       Utf16File("[General]\nPrimaryDomain=example.com\nAttachmentsNotAllowed=*.vbs,*.exe\n", false), nullptr},
      {"UTF-16 big-endian",
       Utf16File("[General]\nPrimaryDomain=example.com\nAttachmentsNotAllowed=*.vbs,*.exe\n", true), nullptr},
      {"a stray NUL", "[General]\r\nPrimaryDomain=example.com\r\n" + kNul + "AttachmentsNotAllowed=*.vbs,*.exe\r\n",
       "cannot be read whole: it holds a NUL byte at offset 38"},
      {"binary",
       "\x7F"
       "ELF\x02\x01\x01" +
           kNul + kNul + "[General]\r\n",
       "cannot be read whole: it holds a NUL byte at offset 7"},
      {"a directory", "", "whole: it is a directory, not a file."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayInstall gw("mainini-" + std::to_string(n++), "AttachmentsNotAllowed=*.vbs\n");
    gw.spool("A.MS$", MailWithAttachment("a.exe", "exe-body-a"));
    ASSERT_EQ(gw.run(), 0) << gw.output();
    ASSERT_NE(gw.delivered("A.MSG").find("exe-body-a"), std::string::npos) << gw.report();

    const std::string ini = px::resolve_case(gw.install() + "PARCELOX.INI");
    if (c.ini.empty()) {
      fs::remove(ini);
      fs::create_directory(ini);
    } else {
      ASSERT_TRUE(px::test::write_file(ini, c.ini));
    }
    gw.spool("B.MS$", MailWithAttachment("b.exe", "exe-body-b"));
    gw.run();
    if (c.said == nullptr) {
      const std::string out = gw.delivered("B.MSG");
      ASSERT_FALSE(out.empty()) << gw.report();
      EXPECT_EQ(out.find("exe-body-b"), std::string::npos) << out;
      EXPECT_NE(out.find("Hello Bob."), std::string::npos) << out;
      continue;
    }
    EXPECT_TRUE(gw.delivered("B.MSG").empty());
    EXPECT_TRUE(fs::exists(gw.out() + "B.MS$"));
    const std::string said = gw.report() + gw.output();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (!c.ini.empty()) {
      EXPECT_NE(gw.report().find("B.MS$ stays in the spool for another pass: the main ini " + ini), std::string::npos)
          << gw.report();
      // The converter's own words reach the report line.
      EXPECT_NE(gw.report().find("WELBRIN.EXE ended with 1 (welbrin: cannot copy \"" + ini +
                                 "\" into its registry mirror: it holds a NUL byte at offset"),
                std::string::npos)
          << gw.report();
      EXPECT_EQ(px::test::read_file(ini), c.ini);  // every byte stays
    }
  }
}

// A fresh installation: the first run keeps every key of a UTF-16 main ini
// and records the domain in it, in UTF-16; a main ini it cannot write keeps
// every byte, the first run for the next start, and the mail waiting. On
// its way to recording the primary domain the engine says nothing about
// it being empty.
TEST(EngineStartup, FirstRunOnAMainIniOfEachForm) {
  const std::string general =
      "[General]\nReportDirectory=REPORTS\nQuarantineDirectory=QUARANTINE\nAttachmentsNotAllowed=*.vbs\n"
      "PerformLocalScan=0\n";
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "UTF-16" : "a stray NUL");
    GatewayInstall gw(whole ? "first-utf16" : "first-damaged");
    const std::string ini = px::resolve_case(gw.install() + "PARCELOX.INI");
    std::string text = general;
    for (const char* name : {"REPORTS", "QUARANTINE"}) {
      fs::create_directories(gw.install() + name);
      text.replace(text.find(name), std::string(name).size(), gw.install() + name);
    }
    const std::string bytes = whole ? Utf16File(text, false) : text + std::string("\0[Mail]\n", 8);
    ASSERT_TRUE(px::test::write_file(ini, bytes));
    px::test::write_file(gw.install() + "FIRSTIME.SEM", "");
    gw.spool("A.MS$", MailWithAttachment("love.vbs", "vbs-body"));

    ASSERT_EQ(gw.run(), 0) << gw.output();
    EXPECT_EQ(gw.output().find("Invalid Primary Domain!"), std::string::npos) << gw.output();
    EXPECT_TRUE(fs::exists(gw.out() + "A.MS$"));  // a first run makes no pass
    if (!whole) {
      EXPECT_EQ(px::test::read_file(ini), bytes);
      EXPECT_TRUE(fs::exists(gw.install() + "FIRSTIME.SEM"));
      EXPECT_NE(gw.output().find("Unable to write [General] LocalDomain into " + ini +
                                 "! Reason: it holds a NUL byte at offset "),
                std::string::npos)
          << gw.output();
      // The next start is a first run again: it says why nothing is scanned.
      ASSERT_EQ(gw.run(), 0) << gw.output();
      EXPECT_TRUE(fs::exists(gw.out() + "A.MS$"));
      EXPECT_TRUE(fs::exists(gw.install() + "FIRSTIME.SEM"));
      EXPECT_NE(gw.output().find("Nothing is scanned while the main ini " + ini + " cannot be read whole"),
                std::string::npos)
          << gw.output();
      continue;
    }
    EXPECT_FALSE(fs::exists(gw.install() + "FIRSTIME.SEM"));
    const std::string after = px::test::read_file(ini);
    EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"ReportDirectory", gw.install() + "REPORTS"},
                                                          {"QuarantineDirectory", gw.install() + "QUARANTINE"},
                                                          {"AttachmentsNotAllowed", "*.vbs"},
                                                          {"PerformLocalScan", "0"},
                                                          {"LocalDomain", "example.com"},
                                                          {"PrimaryDomain", "example.com"}})
      EXPECT_EQ(px::profile_get_string(ini, "General", key), value) << key;
    ASSERT_EQ(gw.run(), 0) << gw.output();
    const std::string out = gw.delivered("A.MSG");
    ASSERT_FALSE(out.empty()) << gw.output();
    EXPECT_EQ(out.find("vbs-body"), std::string::npos) << out;
  }
}

// Another program holds the main ini's writers' lock and does not let it
// go: the first run's write of the domain is said with that reason in the
// report log, and the next start is a first run again.
TEST(EngineStartup, FirstRunSaysAMainIniLockItCannotTake) {
  GatewayInstall gw("firstlock");
  const std::string ini = px::resolve_case(gw.install() + "PARCELOX.INI");
  ASSERT_TRUE(px::profile_write_string(ini, "General", "AttachmentsNotAllowed", "*.vbs"));
  std::vector<std::string> locks;
  for (const auto& e : fs::directory_iterator(px::sysroot_path("locks"))) locks.push_back(e.path().string());
  ASSERT_EQ(locks.size(), 1u);
  px::test::FrozenLockHolder frozen(locks[0]);
  ASSERT_TRUE(frozen.held());
  px::test::write_file(gw.install() + "FIRSTIME.SEM", "");
  ASSERT_EQ(gw.run(), 0) << gw.output();
  frozen.end();
  EXPECT_NE(
      gw.report().find("Unable to write [General] LocalDomain into " + ini + "! Reason: take the writers' lock of "),
      std::string::npos)
      << gw.report();
  EXPECT_NE(gw.report().find("another program holds it and does not let it go"), std::string::npos) << gw.report();
  EXPECT_TRUE(fs::exists(gw.install() + "FIRSTIME.SEM"));
}

// The main ini could not be copied into its mirror: the mail waits, also in
// the next run, until a copy succeeds.
TEST(EngineStartup, MirrorCopyThatFailsKeepsMailWaitingUntilItWorks) {
  GatewayInstall gw("mirrorfail", "AttachmentsNotAllowed=*.vbs\n");
  const std::string welbrin = gw.install() + "welbrin";
  fs::rename(welbrin, welbrin + ".real");
  ASSERT_TRUE(px::test::write_file(welbrin, "#!/bin/sh\nexit 3\n"));
  ::chmod(welbrin.c_str(), 0755);
  gw.spool("A.MS$", MailWithAttachment("love.vbs", "vbs-body"));
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(gw.run(), 0) << gw.output();
    EXPECT_TRUE(fs::exists(gw.out() + "A.MS$")) << run;
  }
  EXPECT_NE(gw.report().find("could not be copied into its registry mirror (WELBRIN.EXE ended with 3)"),
            std::string::npos)
      << gw.report();
  fs::rename(welbrin + ".real", welbrin);
  ASSERT_EQ(gw.run(), 0) << gw.output();
  const std::string out = gw.delivered("A.MSG");
  ASSERT_FALSE(out.empty()) << gw.report();
  EXPECT_EQ(out.find("vbs-body"), std::string::npos) << out;
}

}  // namespace

}  // namespace px::engine
