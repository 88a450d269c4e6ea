// The update downloader's run without its window: in process, as the
// automatic runs ("/a", "/b") of the program `download` make it, and the
// program itself, which starts them without the GUI libraries.
#include "tools/download/update_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QSignalSpy>
#include <chrono>
#include <thread>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/program_runner.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "tools/download/download_test_support.h"

namespace {

using namespace dltest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = inst_.dir() + "/site/pub/update";
    WriteSite(site_);
  }
  px::DesktopContext Context() const {
    px::DesktopContext ctx;
    ctx.program = QStringLiteral("download");
    ctx.appDir = QString::fromStdString(inst_.install()) + u'/';
    ctx.languageFile = ctx.appDir + QStringLiteral("download.lan");
    return ctx;
  }
  // Runs the downloader in process to its end: its exit status, or -1 when
  // it did not end within `ms`.
  int Run(const QStringList& args, int ms = 120000) {
    const std::string cwd = px::current_directory();
    px::download::UpdateRun run(Context(), args);
    QSignalSpy ended(&run, &px::download::UpdateRun::programEnded);
    run.FormCreate();
    const bool done = px::test::spinUntil([&] { return !ended.isEmpty(); }, ms);
    px::set_current_directory(cwd);
    mode_ = run.mode();
    return done ? ended.first().first().toInt() : -1;
  }
  Installation inst_;
  Peers peers_{inst_.dir() + "/peers"};
  std::string site_;
  px::download::UpdateRun::Mode mode_ = px::download::UpdateRun::Mode::None;
};

// A run with no view fetches, checks and hands over as the window's run
// does; "/b" leaves no "success.sem".
TEST_F(UpdateRunTest, AnAutomaticRunWithoutAViewFetchesAndHandsOver) {
  px::test::app();
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "updater", "run-pw");
  inst_.Ftp(ftp.port(), "updater", "run-pw");
  EXPECT_EQ(0, Run({QStringLiteral("/b")})) << inst_.log();
  EXPECT_EQ(px::download::UpdateRun::Mode::Ftp, mode_);
  EXPECT_TRUE(inst_.Exists("download.sem"));
  EXPECT_FALSE(inst_.Exists("success.sem"));
  EXPECT_TRUE(Has(inst_.log(), "Starting Automatic FTP session to host 127.0.0.1 \r\n")) << inst_.log();
  EXPECT_TRUE(Has(inst_.log(), "Downloaded 3 files.Terminating session...\r\n")) << inst_.log();
  EXPECT_EQ(read_file(site_ + "/kav0001.avc"), read_file(inst_.temp() + "/kav0001.avc"));
}

// Another program holds the main ini's writers' lock and does not let it
// go: the values the run records are not written, and its log says each
// one with the reason; the files are fetched all the same.
TEST_F(UpdateRunTest, AValueTheRunCannotRecordIsSaidInItsLog) {
  px::test::app();
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "updater", "run-pw");
  inst_.Ftp(ftp.port(), "updater", "run-pw");
  std::vector<std::string> locks;
  for (const auto& e : std::filesystem::directory_iterator(px::sysroot_path("locks")))
    locks.push_back(e.path().string());
  ASSERT_EQ(locks.size(), 1u);
  // Held through a descriptor of the test's own, never let go during the
  // run: a lock is the open file's, so the run's writers, which open the
  // lock anew, find it taken as when another program holds it (and no
  // signal to another process can let it go early).
  const int holder = ::open(locks[0].c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const int status = Run({QStringLiteral("/b")}, 600000);
  ::close(holder);
  ASSERT_NE(status, -1) << inst_.log();
  EXPECT_TRUE(Has(inst_.log(), "Downloaded 3 files.Terminating session...\r\n")) << inst_.log();
  EXPECT_TRUE(Has(inst_.log(), "cannot write [Config] Lastver into " + px::resolve_case(inst_.ini()) +
                                   ": take the writers' lock of "))
      << inst_.log();
  EXPECT_TRUE(Has(inst_.log(), "another program holds it and does not let it go")) << inst_.log();
  EXPECT_EQ(inst_.Get("Config", "Lastver"), "<missing>");
}

// A stamp the ini writers refuse (a control character put into the file by
// hand) is said in the log and costs the run none of its other values: the
// update is recorded, the counters reset, the files handed over.
TEST_F(UpdateRunTest, AValueTheFileRefusesCostsNoOtherValue) {
  px::test::app();
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "updater", "run-pw");
  inst_.Ftp(ftp.port(), "updater", "run-pw");
  inst_.Set("Config", "Fileno", "2");
  inst_.Set("Config", "Hosttry", "1");
  std::string ini = read_file(inst_.ini());
  const std::size_t at = ini.find("[Config]\r\n");
  ASSERT_NE(at, std::string::npos) << ini;
  ini.insert(at + 10, "Lastver=12/01/2003\x01 10:00:00\r\n");
  write_file(inst_.ini(), ini);
  EXPECT_EQ(0, Run({QStringLiteral("/a")})) << inst_.log();
  EXPECT_TRUE(inst_.Exists("download.sem"));
  EXPECT_TRUE(Has(inst_.log(), "cannot write [Config] oldlastver into ")) << inst_.log();
  EXPECT_TRUE(Has(inst_.log(), "cannot write [Config] Lastver into ")) << inst_.log();
  EXPECT_FALSE(Has(inst_.log(), "cannot write [Config] LastUpdate")) << inst_.log();
  EXPECT_NE(inst_.Get("Config", "LastUpdate"), "<missing>");
  EXPECT_NE(inst_.Get("Config", "LastSuccessfulDownload"), "<missing>");
  EXPECT_EQ(inst_.Get("Config", "Lastver"), "");
  EXPECT_EQ(inst_.Get("Config", "Fileno"), "0");
  EXPECT_EQ(inst_.Get("Config", "Hosttry"), "0");
}

// The database list is fetched with a changed database under the name the
// site gives it: a web server that tells letter cases apart has no
// "avp.set" beside its "AVP.SET".
TEST_F(UpdateRunTest, TheListGoesWithADatabaseUnderTheSitesName) {
  px::test::app();
  write_file(inst_.dest() + "/AVP.SET", read_file(site_ + "/AVP.SET"));
  write_file(inst_.dest() + "/notes.txt", read_file(site_ + "/notes.txt"));
  WriteDirList(site_);
  Peer& web = peers_.HttpServer(site_);
  inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
  EXPECT_EQ(0, Run({QStringLiteral("/b")})) << inst_.log();
  EXPECT_TRUE(inst_.Exists("download.sem"));
  EXPECT_EQ(read_file(site_ + "/AVP.SET"), read_file(inst_.temp() + "/AVP.SET"));
  EXPECT_TRUE(Has(inst_.log(), "Downloaded 2 files.Terminating session...\r\n")) << inst_.log();
}

// An update an earlier run fetched whole but never handed over (killed
// before its end, or its hand-over dropped by the engine while another run
// held the lock) is handed over by the next run that finds it in Tempdir,
// from every kind of source; one a hand-over still names is left to it.
TEST_F(UpdateRunTest, AnUpdateFetchedBeforeButNeverHandedOverIsHandedOver) {
  px::test::app();
  WriteDirList(site_);
  Peer& web = peers_.HttpServer(site_);
  for (const char* kind : {"http", "network"}) {
    SCOPED_TRACE(kind);
    if (std::string(kind) == "http") {
      inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
    } else {
      inst_.Set("Config", "DownloadType", "3");
      inst_.Set("Config", "SourceUNCPath", site_);
    }
    for (const char* f : {"AVP.SET", "kav0001.avc", "notes.txt", "dirlist.txt"})
      write_file(inst_.temp() + "/" + f, read_file(site_ + "/" + f));
    std::filesystem::remove(inst_.install() + "/download.sem");
    EXPECT_EQ(0, Run({QStringLiteral("/b")})) << inst_.log();
    EXPECT_TRUE(inst_.Exists("download.sem")) << inst_.log();
    EXPECT_NE(inst_.Get("Config", "LastUpdate"), "<missing>");
    // Still there, not yet installed: a second run leaves the hand-over as
    // it is.
    const auto stamp = std::filesystem::last_write_time(inst_.install() + "/download.sem");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, Run({QStringLiteral("/b")})) << inst_.log();
    EXPECT_EQ(stamp, std::filesystem::last_write_time(inst_.install() + "/download.sem"));
  }
  // Installed (the engine empties Tempdir): nothing more to hand over.
  for (const auto& e : std::filesystem::directory_iterator(inst_.temp())) std::filesystem::remove(e.path());
  for (const char* f : {"AVP.SET", "kav0001.avc", "notes.txt", "dirlist.txt"})
    write_file(inst_.dest() + "/" + f, read_file(site_ + "/" + f));
  std::filesystem::remove(inst_.install() + "/download.sem");
  EXPECT_EQ(0, Run({QStringLiteral("/b")})) << inst_.log();
  EXPECT_FALSE(inst_.Exists("download.sem"));
}

// Another member's link where the run makes its lock or its hand-over is
// never written through, and the run says so rather than end quietly or
// count an update the engine never hears of; the files it fetched are
// handed over by the next run once the name is free.
TEST_F(UpdateRunTest, ALockOrHandOverThatCannotBeMadeIsSaidNotTakenForSuccess) {
  WriteDirList(site_);
  Peer& web = peers_.HttpServer(site_);
  inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
  const std::string elsewhere = inst_.dir() + "/elsewhere";
  for (const char* name : {"download.lck", "download.sem"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_symlink(elsewhere, inst_.install() + "/" + name);
    const RunResult r = inst_.Start({"/a"});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Has(r.err + r.log, px::resolve_case(inst_.install()) + "/" + name + " cannot be made: "))
        << r.err << r.log;
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_FALSE(inst_.Exists("success.sem"));
    std::filesystem::remove(inst_.install() + "/" + name);
  }
  const RunResult r = inst_.Start({"/a"});
  EXPECT_EQ(0, r.code) << r.log;
  EXPECT_TRUE(inst_.Exists("download.sem"));
  EXPECT_TRUE(inst_.Exists("success.sem"));
}

// Only the automatic runs are the run's alone; any other command line has
// a window.
TEST(UpdateRunCommandLine, OnlyOneSwitchIsAnAutomaticRun) {
  using px::download::IsAutomatic;
  for (const char* s : {"/a", "/A", "/b", "/B"}) EXPECT_TRUE(IsAutomatic({QString::fromLatin1(s)})) << s;
  EXPECT_FALSE(IsAutomatic({}));
  EXPECT_FALSE(IsAutomatic({QStringLiteral("/c")}));
  EXPECT_FALSE(IsAutomatic({QStringLiteral("-a")}));
  EXPECT_FALSE(IsAutomatic({QStringLiteral("/a"), QStringLiteral("/b")}));
}

// The program the tray monitor starts every few minutes needs no GUI
// library; its window lives in the program beside it.
TEST(UpdateRunProgram, TheAutomaticProgramNeedsNoGuiLibrary) {
  std::string out, err;
  ASSERT_EQ(0, px::RunCapturing({"ldd", std::string(PX_BIN_DIR) + "/download"}, 60000, &out, &err)) << err;
  EXPECT_TRUE(Has(out, "libQt6Core.so")) << out;
  for (const char* gui : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6PrintSupport.so", "libQt6DBus.so"})
    EXPECT_FALSE(Has(out, gui)) << gui << "\n" << out;
  ASSERT_EQ(0, px::RunCapturing({"ldd", std::string(PX_BIN_DIR) + "/download_window"}, 60000, &out, &err)) << err;
  EXPECT_TRUE(Has(out, "libQt6Widgets.so")) << out;
}

}  // namespace
