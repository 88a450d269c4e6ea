// The console program run as the administrator runs it: copied into an
// installation of its own, with a system root of its own, on the offscreen
// platform, its message boxes answered and recorded through the seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/base/engine_test_support.h"
#include "platform/files.h"
#include "platform/msg_bus.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;
using px::engine::InstallCommandLineScanner;

std::string bin(const char* name) { return std::string(PX_BIN_DIR) + "/" + name; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// The limit of every wait here, which only catches a hang: a sanitized
// console on a busy machine may take a minute to start, show a window or end.
constexpr int kRunLimitMs = 180000;

template <typename Pred>
bool waitFor(Pred done) {
  return px::test::wait_for(done, kRunLimitMs);
}

class QuarvelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = root_.mkdir("inst") + "/";
    shots_ = root_.mkdir("shots");
    copy("quarvel");
  }
  void copy(const char* program) const {
    fs::copy_file(bin(program), inst_ + program, fs::copy_options::overwrite_existing);
  }
  void write(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(px::test::write_file(inst_ + name, text));
  }
  std::string read(const std::string& name) const { return px::test::read_file(inst_ + name); }
  // An installation that starts interactively (with a DNS server, without
  // which the gateway page does not let the console close).
  void installed() const {
    write("Parcelox.ini", "[General]\r\nDisplaySplash=0\r\nReportDirectory=" + inst_ + "Log\r\n");
    write("smtp.ini", "[Config]\r\nThisDomain=example.org\r\n[SMTP]\r\nDnsServers=10.0.0.1 \r\n");
    write("verinfo.ini", "[General]\r\nVersion=3.0\r\n");
  }
  px::StartOptions options(std::vector<std::string> env = {}) const {
    px::StartOptions o;
    o.working_dir = root_.str();
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "PARCELOX_MSGBOX_LOG=" + root_.sub("boxes.log"),
                   "PARCELOX_SCREENSHOT_DIR=" + shots_};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    return o;
  }
  px::Process start(const std::vector<std::string>& args = {}, std::vector<std::string> env = {}) const {
    std::vector<std::string> argv{inst_ + "quarvel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return px::Process::start(argv, options(std::move(env)));
  }
  // Runs to its end; the exit code, or -1 after `ms`.
  long run(const std::vector<std::string>& args, std::vector<std::string> env = {},
           std::uint32_t ms = kRunLimitMs) const {
    std::vector<std::string> argv{inst_ + "quarvel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return px::run_and_wait(argv, options(std::move(env)), ms);
  }
  bool lockHeld() const {
    px::File f = px::File::open(inst_ + "quarvel.lck", px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                                px::Disposition::OpenExisting);
    return !f && px::last_error() == px::ERROR_SHARING_VIOLATION;
  }
  // Waits until the console's window has been shown (its picture saved).
  bool shown() const {
    return waitFor([&] { return fs::exists(shots_ + "/quarvel-TAdmin.png"); });
  }
  // SIGTERM, and the end within the time the close takes.
  long terminate(px::Process& p) const {
    ::kill(p.pid(), SIGTERM);
    if (p.wait(kRunLimitMs) != px::WaitResult::Signaled) {
      p.terminate(99);
      return -1;
    }
    std::uint32_t code = 0;
    p.exit_code(&code);
    return code;
  }
  std::string cperror() const { return px::test::read_file(root_.sysroot() + "/windows/CPERROR.LOG"); }
  // Waits until the window of that object name has been shown.
  bool windowShown(const std::string& name) const {
    return waitFor([&] { return fs::exists(shots_ + "/quarvel-" + name + ".png"); });
  }
  // The picture of a window, where the test run keeps the pictures.
  void keepPicture(const std::string& name) const {
    if (const char* keep = std::getenv("PARCELOX_SCREENSHOT_DIR"); keep != nullptr && *keep != '\0') {
      fs::create_directories(keep);
      fs::copy_file(shots_ + "/quarvel-" + name + ".png", std::string(keep) + "/quarvel-" + name + ".png",
                    fs::copy_options::overwrite_existing);
    }
  }

  px::test::TempRoot root_{"quarvel"};
  std::string inst_;
  std::string shots_;
};

TEST_F(QuarvelRun, AnUnknownSwitchEndsAtOnceAndLeavesTheLockFree) {
  installed();
  EXPECT_EQ(run({"/zz"}), 0);
  EXPECT_TRUE(fs::exists(inst_ + "quarvel.lck"));
  EXPECT_FALSE(lockHeld());
  EXPECT_FALSE(fs::exists(shots_ + "/quarvel-TAdmin.png"));
}

TEST_F(QuarvelRun, ASecondConsoleAsksTheFirstToComeForwardAndEnds) {
  installed();
  px::Process first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(shown());
  ASSERT_TRUE(waitFor([] { return px::live_listener_count() >= 1; }));

  // A listener of our own sees what the second console broadcasts; a
  // message the test posts once the second has ended marks the end of what
  // it sent (the bus keeps each listener's messages in order).
  const std::string heard = root_.sub("listen.out");
  const int out = ::open(heard.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  px::StartOptions lo;
  lo.stdout_fd = out;
  const int before = px::live_listener_count();
  px::Process listen =
      px::Process::start({bin("pxmsg"), "listen", "--count", "2", "--timeout", std::to_string(kRunLimitMs)}, lo);
  ::close(out);
  ASSERT_TRUE(waitFor([&] { return px::live_listener_count() > before; }));

  px::Process second = start();
  ASSERT_EQ(second.wait(kRunLimitMs), px::WaitResult::Signaled);
  std::uint32_t code = 99;
  second.exit_code(&code);
  EXPECT_EQ(code, 0u);
  const std::uint32_t end_mark = px::register_window_message("PxTestEndOfSecondConsole");
  ASSERT_NE(end_mark, 0u);
  ASSERT_GE(px::post_broadcast(end_mark, 0, 0), 1);
  EXPECT_EQ(listen.wait(kRunLimitMs), px::WaitResult::Signaled);
  EXPECT_EQ(lines(px::test::read_file(heard)),
            (std::vector<std::string>{"UM_SHOWSMTP 0 0", "PxTestEndOfSecondConsole 0 0"}));

  EXPECT_EQ(first.wait(0), px::WaitResult::Timeout);  // the first runs on
  EXPECT_TRUE(lockHeld());
  EXPECT_EQ(terminate(first), 0);
  EXPECT_FALSE(lockHeld());
}

// The first console is stopped (SIGSTOP) while a second one starts: the
// second asks it to come forward, gives up on its answer at the bus's
// limit and ends; the first, let go on, reads the request whose asker is
// gone and runs on with its lock.
TEST_F(QuarvelRun, ASecondConsoleEndsWhenTheFirstIsFrozen) {
  installed();
  px::Process first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(shown());
  ASSERT_TRUE(waitFor([] { return px::live_listener_count() >= 1; }));
  px::Process second;
  // However the test ends, neither console outlives it (a stopped one would
  // stay, and hold the test's output open).
  struct EndBoth {
    px::Process& first;
    px::Process& second;
    ~EndBoth() {
      ::kill(first.pid(), SIGCONT);
      for (px::Process* p : {&first, &second})
        if (*p && p->wait(0) == px::WaitResult::Timeout) p->terminate(99);
    }
  } end{first, second};
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  ASSERT_TRUE(waitFor([&] { return px::test::is_stopped(first.pid()); }));

  second = start();
  ASSERT_TRUE(second);
  ASSERT_EQ(second.wait(kRunLimitMs), px::WaitResult::Signaled) << "the second console waits for the frozen first";
  std::uint32_t code = 99;
  second.exit_code(&code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(px::test::is_stopped(first.pid()));

  ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
  // What the first still had to read is read: a message posted now comes
  // after it, and the first is still there to take it.
  const std::uint32_t mark = px::register_window_message("PxTestAfterTheFrozenConsole");
  ASSERT_NE(mark, 0u);
  EXPECT_GE(px::send_broadcast(mark, 0, 0, kRunLimitMs), 1);
  EXPECT_EQ(first.wait(0), px::WaitResult::Timeout);
  EXPECT_TRUE(lockHeld());
  EXPECT_EQ(terminate(first), 0);
  EXPECT_FALSE(lockHeld());
}

TEST_F(QuarvelRun, WithoutSmtpIniItSaysSoAndPutsTheMainIniAside) {
  write("Parcelox.ini", "[General]\r\nDisplaySplash=0\r\nAction=1\r\n");
  write("Parcelox.ini.bak", "an older copy\r\n");
  EXPECT_EQ(run({}), 0);
  // The picture message box, then the console's own message dialog.
  const std::vector<std::string> boxes = lines(px::test::read_file(root_.sub("boxes.log")));
  EXPECT_EQ(boxes, (std::vector<std::string>{"quarvel\t1\tError\tCannot find Smtp.ini!\tOk\tOk",
                                             "quarvel\t1\tError\tCannot find Smtp.ini!\tOk\t"}));
  EXPECT_FALSE(fs::exists(inst_ + "Parcelox.ini"));
  EXPECT_EQ(read("Parcelox.ini.bak"), "an older copy\r\n");
  EXPECT_EQ(read("Parcelox.ini_1.bak"), "[General]\r\nDisplaySplash=0\r\nAction=1\r\n");
  EXPECT_FALSE(fs::exists(shots_ + "/quarvel-TAdmin.png"));

  // The next start sets up a fresh installation (its first-run dialog closed).
  px::Process setUp = start();
  ASSERT_TRUE(windowShown("Tunitconfig"));
  EXPECT_EQ(terminate(setUp), 0);
  EXPECT_NE(read("Parcelox.ini").find("\r\nAttachmentsNotAllowed=PRETTY*.EXE,"), std::string::npos);
}

TEST_F(QuarvelRun, SigtermClosesAndHandsTheFiveIniFilesToTheRegistryInOrder) {
  installed();
  // welbrin as the console finds it, noting each file before it copies it.
  fs::copy_file(bin("welbrin"), inst_ + "welbrin.real");
  write("welbrin",
        "#!/bin/sh\necho \"$1\" >> '" + root_.sub("welbrin.log") + "'\nexec '" + inst_ + "welbrin.real' \"$@\"\n");
  fs::permissions(inst_ + "welbrin", fs::perms::owner_all);
  write("Sorbek.ini", "[Parcelox]\r\nProgram=" + inst_ + "parcelox\r\n");

  px::Process console = start();
  ASSERT_TRUE(console);
  ASSERT_TRUE(shown());
  keepPicture("TAdmin");
  EXPECT_EQ(terminate(console), 0);
  // mxcache.ini is not there: nothing to hand over, no converter run.
  EXPECT_EQ(lines(px::test::read_file(root_.sub("welbrin.log"))),
            (std::vector<std::string>{inst_ + "Parcelox.ini", inst_ + "verinfo.ini", inst_ + "Sorbek.ini",
                                      inst_ + "smtp.ini"}));
  EXPECT_EQ(
      px::reg_get_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(inst_ + "smtp.ini") + "\\Config", "ThisDomain"),
      "example.org");
  EXPECT_EQ(
      px::reg_get_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(inst_ + "verinfo.ini") + "\\General", "Version"),
      "3.0");
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(inst_ + "mxcache.ini")));
  EXPECT_FALSE(lockHeld());
}

TEST_F(QuarvelRun, WithoutTheConverterEachFileLeavesALineInCperrorLog) {
  installed();
  write("Sorbek.ini", "[Parcelox]\r\nProgram=" + inst_ + "parcelox\r\n");
  write("mxcache.ini", "[Domains]\r\n");
  px::Process console = start({}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(console);
  ASSERT_TRUE(shown());
  const std::size_t before = lines(cperror()).size();
  EXPECT_EQ(terminate(console), 0);
  const std::vector<std::string> log = lines(cperror());
  ASSERT_EQ(log.size(), before + 5);
  for (std::size_t i = before; i < log.size(); ++i) {
    EXPECT_NE(log[i].find("Welbrin.exe " + inst_), std::string::npos) << log[i];
  }
}

// The default settings of a fresh installation, with the installation's
// directory written as "<APPPATH>/".
std::string golden(const char* name) {
  return px::test::read_file(std::string(PX_SOURCE_DIR) + "/console/shell/testdata/" + name);
}
std::string withAppPath(std::string text, const std::string& inst) {
  for (std::size_t at; (at = text.find(inst)) != std::string::npos;) text.replace(at, inst.size(), "<APPPATH>/");
  return text;
}

// Where nobody can answer a window (no display, no platform chosen, no
// test seam), nothing waits for a click: the set-up writes the defaults and
// hands them on, says what the first-run questions would have asked as the
// pxini commands that give the answers, and ends with 1; once they are given
// it ends with 0. Any other start says that the console needs a display.
TEST_F(QuarvelRun, WithoutADisplayNothingWaitsForAClick) {
  copy("welbrin");
  copy("brinmore");
  copy("pxini");
  const std::string err = root_.sub("stderr.txt");
  auto headless = [&](const std::vector<std::string>& args) {
    px::StartOptions o;
    o.working_dir = root_.str();
    o.extra_env = {
        "QT_QPA_PLATFORM=",        "DISPLAY=", "WAYLAND_DISPLAY=", "PARCELOX_MSGBOX_LOG=", "PARCELOX_MSGBOX_ANSWER=",
        "PARCELOX_SCREENSHOT_DIR="};
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.stderr_fd = fd;
    std::vector<std::string> argv{inst_ + "quarvel"};
    argv.insert(argv.end(), args.begin(), args.end());
    const long code = px::run_and_wait(argv, o, kRunLimitMs);
    ::close(fd);
    return code;
  };
  EXPECT_EQ(headless({"/a"}), 1);
  const std::string said = px::test::read_file(err);
  EXPECT_NE(said.find("quarvel: no display: the first-run questions"), std::string::npos) << said;
  EXPECT_EQ(withAppPath(read("Parcelox.ini"), inst_), golden("fresh-Parcelox.ini"));
  EXPECT_EQ(withAppPath(read("smtp.ini"), inst_), golden("fresh-smtp.ini"));
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(inst_ + "Parcelox.ini") + "\\General",
                               "DisplaySplash"),
            "1");

  // The commands as said, with the machine's answers in place of the
  // examples, run as they stand: the tools are not on the search path.
  for (const std::string& line : lines(said)) {
    if (line.rfind("  ", 0) != 0) continue;
    std::string command = line.substr(2);
    for (const auto& [example, answer] : std::vector<std::pair<std::string, std::string>>{
             {"192.0.2.53", "127.0.0.53"}, {"192.0.2.10", "127.0.0.10"}, {"example.org", "gateway.test"}})
      for (std::size_t at; (at = command.find(example)) != std::string::npos;)
        command.replace(at, example.size(), answer);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  EXPECT_EQ(px::profile_get_string(inst_ + "smtp.ini", "Config", "ThisDomain"), "gateway.test");
  EXPECT_EQ(px::profile_get_string(inst_ + "smtp.ini", "LocalDomains", "gateway.test"), "#");
  EXPECT_EQ(px::profile_get_string(inst_ + "mxcache.ini", "Domains", "gateway.test"), "2020 1 14 10 10 48;127.0.0.10");
  EXPECT_EQ(px::profile_get_string(inst_ + "Parcelox.ini", "General", "AdminEmailId"), "Postmaster@gateway.test");
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(inst_ + "smtp.ini") + "\\SMTP", "DnsServers"),
            "127.0.0.53");
  EXPECT_EQ(headless({"/a"}), 0) << px::test::read_file(err);

  EXPECT_EQ(headless({}), 1);
  EXPECT_NE(px::test::read_file(err).find("quarvel: no display: the console needs one"), std::string::npos);
  EXPECT_FALSE(lockHeld());
}

TEST_F(QuarvelRun, SetUpWritesTheDefaultsTheEngineWorksWith) {
  copy("welbrin");
  copy("parcelox");
  // The splash, then the first-run dialog; closing that dialog goes on to
  // the hand-over to the registry.
  px::Process setUp = start({"/a"});
  ASSERT_TRUE(windowShown("TSplash"));
  ASSERT_TRUE(windowShown("Tunitconfig"));
  keepPicture("TSplash");
  keepPicture("Tunitconfig");
  EXPECT_EQ(terminate(setUp), 0);
  EXPECT_EQ(withAppPath(read("Parcelox.ini"), inst_), golden("fresh-Parcelox.ini"));
  EXPECT_EQ(withAppPath(read("smtp.ini"), inst_), golden("fresh-smtp.ini"));
  EXPECT_EQ(withAppPath(read("Sorbek.ini"), inst_), golden("fresh-Sorbek.ini"));
  // Handed to the registry mirror as well.
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(inst_ + "Parcelox.ini") + "\\General",
                               "DisplaySplash"),
            "1");
  // A second set-up changes nothing.
  EXPECT_EQ(run({"/a"}), 0);
  EXPECT_EQ(withAppPath(read("Parcelox.ini"), inst_), golden("fresh-Parcelox.ini"));

  // The domain the first-run dialog asks for, then one pass of the engine
  // over a directory (with a scanner, which a message with attachments
  // waits for): the script attachment goes by the default list, clean mail
  // passes unchanged.
  InstallCommandLineScanner(inst_);
  ASSERT_TRUE(px::profile_write_string(inst_ + "smtp.ini", "Config", "ThisDomain", "example.org"));
  ASSERT_TRUE(px::profile_write_string(inst_ + "smtp.ini", "LocalDomains", "example.org", "#"));
  const std::string in = root_.mkdir("mail-in"), out = root_.mkdir("mail-out");
  const std::string clean =
      "X-Really-To: <alice@example.org>\r\nFrom: Bob <bob@partner.example>\r\nTo: alice@example.org\r\n"
      "Subject: Lunch\r\nMessage-ID: <clean1@partner.example>\r\n\r\nAt noon?\r\n";
  const std::string script =
      "X-Really-To: <alice@example.org>\r\nFrom: Mallory <m@outside.example>\r\nTo: alice@example.org\r\n"
      "Subject: Update\r\nMessage-ID: <vbs1@outside.example>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
      "Please run it.\r\n--b1\r\nContent-Type: text/vbscript; name=\"update.vbs\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"update.vbs\"\r\n\r\n"
      "TXNnQm94ICJoZWxsbyI=\r\n--b1--\r\n";
  ASSERT_TRUE(px::test::write_file(in + "/CLEAN001.MSG", clean));
  ASSERT_TRUE(px::test::write_file(in + "/SCRIPT01.MSG", script));
  const px::test::ProgramRun engine = px::test::run_program({inst_ + "parcelox", in, out}, inst_);
  EXPECT_EQ(engine.code, 0) << engine.out << engine.err;
  EXPECT_EQ(px::test::read_file(out + "/CLEAN001.MSG"), clean);
  const std::string cleaned = px::test::read_file(out + "/SCRIPT01.MSG");
  EXPECT_NE(cleaned.find("Please run it."), std::string::npos) << cleaned;
  EXPECT_EQ(cleaned.find("TXNnQm94ICJoZWxsbyI="), std::string::npos) << cleaned;
}

TEST_F(QuarvelRun, SplashOnlyEndsByItselfAndChangesNothing) {
  installed();
  write("smtp.ini", "[Config]\r\n");  // no start-up check runs for "/l"
  const auto before = px::test::read_file(inst_ + "Parcelox.ini") + px::test::read_file(inst_ + "smtp.ini");
  EXPECT_EQ(run({"/l"}), 0);
  EXPECT_TRUE(fs::exists(shots_ + "/quarvel-TSplash.png"));
  EXPECT_FALSE(fs::exists(shots_ + "/quarvel-TAdmin.png"));
  EXPECT_EQ(px::test::read_file(inst_ + "Parcelox.ini") + px::test::read_file(inst_ + "smtp.ini"), before);
  EXPECT_FALSE(fs::exists(root_.sub("boxes.log")));
}

// Started under its Windows name (as the tray starts programs), the
// console is still the program "quarvel" in its pictures.
TEST_F(QuarvelRun, StartedAsQuarvelExeItsPicturesAreNamedAfterTheProgram) {
  installed();
  EXPECT_EQ(px::run_and_wait({inst_ + "Quarvel.exe", "/l"}, options(), kRunLimitMs), 0);
  EXPECT_TRUE(fs::exists(shots_ + "/quarvel-TSplash.png"));
  EXPECT_FALSE(fs::exists(shots_ + "/Quarvel.exe-TSplash.png"));
}

TEST_F(QuarvelRun, AStoredPasswordIsAskedForBeforeTheWindowShows) {
  installed();
  // A password in its hashed form (which one does not matter here).
  write("Parcelox.ini",
        "[General]\r\nDisplaySplash=0\r\nUserPassword=$pbkdf2-sha256$10$000102030405060708090a0b0c0d0e0f$"
        "5d2eb3a63ef9ca09cb9cf4dae2c1cb0e6c93d6a9ac3a84cc0fcb28e7c0ba7be5\r\n");
  px::Process console = start();
  ASSERT_TRUE(console);
  ASSERT_TRUE(windowShown("Tfrmpassword"));
  keepPicture("Tfrmpassword");
  EXPECT_FALSE(fs::exists(shots_ + "/quarvel-TAdmin.png"));
  // Closed without the password: the console ends without its window.
  EXPECT_EQ(terminate(console), 0);
  EXPECT_FALSE(fs::exists(shots_ + "/quarvel-TAdmin.png"));
  EXPECT_FALSE(lockHeld());
}

}  // namespace
