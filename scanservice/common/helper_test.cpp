/*
 * Checks the result-code tables, the log line format and the settings and logging helpers. The
 * HelperSettings tests each get a directory tree of their own with a parcelox.ini and a WIN.INI
 * entry pointing at it, then change the ini, the registry mirror or the platform facts and compare
 * what the readers return. Log output is checked by reading tbnXface.log back from disk.
 */
#include "scanservice/common/helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "scanservice/common/codes.h"

using namespace pxscan;
namespace fs = std::filesystem;

// Codes 2..7 map to 0x80047008 plus the code and 12..17 to 0x80047004 plus the code: 5 gives
// 0x8004700D and 14 gives 0x80047012. The cases 1, 8, 11, 18 and -1 lie just outside the ranges
// and must fall to 0x80004005.
TEST(ScanCodes, MapIpcResultTable) {
  struct {
    std::int32_t code;
    std::uint32_t hr;
  } cases[] = {{0, 0},           {2, 0x8004700A},  {3, 0x8004700B},  {5, 0x8004700D}, {7, 0x8004700F},
               {12, 0x80047010}, {14, 0x80047012}, {17, 0x80047015}, {1, 0x80004005}, {8, 0x80004005},
               {11, 0x80004005}, {18, 0x80004005}, {-1, 0x80004005}};
  for (const auto& c : cases) EXPECT_EQ(static_cast<std::int32_t>(c.hr), MapIpcResult(c.code)) << c.code;
}

// The texts are compared letter by letter, spelling included, so a change to the table must be
// matched here. 0x80047006 has no entry and gives nullptr.
TEST(ScanCodes, ErrorTexts) {
  EXPECT_STREQ("Server Already Running...", ErrorCodeText(hr(0x80047012u)));
  EXPECT_STREQ("The function completed successfully.", ErrorCodeText(0));
  EXPECT_STREQ("PXO_ScanAndClean File Input Parameter is emtpy", ErrorCodeText(hr(0x80047002u)));
  EXPECT_STREQ("AntiVirus has no usable virus database", ErrorCodeText(hr(0x80047005u)));
  EXPECT_EQ(nullptr, ErrorCodeText(hr(0x80047006u)));
}

TEST(ComponentLogLine, PrefixTagAndLineEnd) {
  std::string line = FormatComponentLogLine(1234, "brannock.dll", "hello");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[01234\] \d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3} :\[brannock\.dll\]hello\r\n)")))
      << line;
  EXPECT_TRUE(std::regex_match(FormatComponentLogLine(7, "", "x"), std::regex(R"(\[00007\] .* :x\r\n)")));
}

class HelperSettings : public ::testing::Test {
 protected:
  // Process id and counter keep the trees of parallel runs and of tests in one process apart;
  // remove_all clears what an earlier process with the same id may have left.
  void SetUp() override {
    static int n = 0;
    root_ = fs::temp_directory_path() / ("px_h7_helper_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sys");
    fs::create_directories(root_ / "inst");
    px::set_sysroot((root_ / "sys").string());
    ini_ = (root_ / "inst" / "parcelox.ini").string();
    std::ofstream(ini_) << "[General]\r\nDebug=4\r\nReportDirectory=" << root_.string() << "\r\nKey=file\r\n";
    ASSERT_TRUE(
        px::profile_write_string(px::win_ini_path(), "Parcelox", "InstallDirectory", (root_ / "inst").string()));
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::string ini_;
};

TEST_F(HelperSettings, MirrorWinsAndMirrorWithoutValueGivesDefault) {
  EXPECT_EQ("file", GetPrivateProfileStringX("General", "Key", "def", ini_));
  std::string mirror = px::ini_mirror_key(ini_) + "\\General";
  ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, mirror));
  EXPECT_EQ("def", GetPrivateProfileStringX("General", "Key", "def", ini_));
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "Key", "mirror"));
  EXPECT_EQ("mirror", GetPrivateProfileStringX("General", "Key", "def", ini_));
}

// Without a mirror, a main ini that cannot be read whole gives no default
// either, and says why.
TEST_F(HelperSettings, FileThatCannotBeReadWholeGivesNoDefault) {
  std::string why;
  EXPECT_EQ("file", GetPrivateProfileStringX("General", "Key", "def", ini_, &why));
  EXPECT_EQ("", why);
  EXPECT_EQ("def", GetPrivateProfileStringX("General", "Other", "def", ini_, &why));
  EXPECT_EQ("", why);
  // The length 10 is given because the string would otherwise end at the NUL. The damage is in
  // another line, yet the lookup of a missing key now gives no default.
  std::ofstream(ini_, std::ios::binary | std::ios::app) << std::string("Late=a\0b\r\n", 10);
  EXPECT_EQ("", GetPrivateProfileStringX("General", "Other", "def", ini_, &why));
  EXPECT_NE(std::string::npos, why.find("NUL")) << why;
}

// A mirror value that cannot be read, its key open: no default, no file's
// value, and the component log says so.
TEST_F(HelperSettings, MirrorValueThatCannotBeReadGivesNoDefault) {
  const std::string mirror = px::ini_mirror_key(ini_) + "\\General";
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "Key", "mirror"));
  // Once the mirror key exists the ini file is not read, so the report directory must be in the
  // mirror for the log to land in root_.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "ReportDirectory", root_.string()));
  {
    px::test::UnreadableRegistryValue unreadable("HKLM\\" + mirror + "\\Key");
    EXPECT_EQ("", GetPrivateProfileStringX("General", "Key", "def", ini_));
    EXPECT_TRUE(px::reg_read_failed());
  }
  EXPECT_EQ("mirror", GetPrivateProfileStringX("General", "Key", "def", ini_));
  // Debug counts as 0 here, and the message still arrives because error lines ignore the level.
  px::test::UnreadableRegistryValue unreadable("HKLM\\" + mirror + "\\Debug");
  fs::remove(root_ / "tbnXface.log");
  ComponentLog log("tresswell.dll");
  ASSERT_TRUE(log.LoadSettings("no dir %s", "no ini %s"));
  ASSERT_TRUE(log.CreateMutexHolder());
  std::ifstream in(root_ / "tbnXface.log");
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(std::string::npos, all.find("cannot be read")) << all;
}

TEST_F(HelperSettings, TerminalServerWinIniMirror) {
  EXPECT_EQ((root_ / "inst").string(), ReadParceloxInstallDirectory());
  ASSERT_TRUE(px::set_platform_facts({true, true}));
  ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI"));
  EXPECT_EQ("", ReadParceloxInstallDirectory());  // mirror present, no [Parcelox] subkey
  // A mirror value that cannot be read is no missing one.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge\\WIN.INI\\Parcelox", "InstallDirectory",
                                 "/elsewhere"));
  EXPECT_EQ("/elsewhere", ReadWinIniValue("Parcelox", "InstallDirectory", "def"));
  {
    px::test::UnreadableRegistryValue unreadable("HKLM\\Software\\Tarnbridge\\WIN.INI\\Parcelox\\InstallDirectory");
    EXPECT_EQ("", ReadWinIniValue("Parcelox", "InstallDirectory", "def"));
    EXPECT_TRUE(px::reg_read_failed());
  }
  // With one of the two facts false the store is skipped, so the file's answer returns although
  // the mirror still holds /elsewhere.
  ASSERT_TRUE(px::set_platform_facts({true, false}));
  EXPECT_EQ((root_ / "inst").string(), ReadParceloxInstallDirectory());
}

TEST_F(HelperSettings, DebugLevelDecidesInformationalLines) {
  // 4 and 5 lie on either side of the limit. The log is removed in each round, as lines of the
  // round before would otherwise be found.
  for (int level : {4, 5}) {
    ASSERT_TRUE(px::profile_write_string(ini_, "General", "Debug", std::to_string(level)));
    fs::remove(root_ / "tbnXface.log");
    ComponentLog log("tresswell.dll");
    ASSERT_TRUE(log.LoadSettings("no dir %s", "no ini %s"));
    ASSERT_TRUE(log.CreateMutexHolder());
    log.Info("info line");
    log.Error("error line");
    std::ifstream in(root_ / "tbnXface.log");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(std::string::npos, all.find("[tresswell.dll]error line"));
    EXPECT_EQ(level >= 5, all.find("info line") != std::string::npos) << level;
  }
}

TEST_F(HelperSettings, EmptyReportDirectoryLogsUnderBareName) {
  ASSERT_TRUE(px::profile_write_string(ini_, "General", "ReportDirectory", ""));
  // At Debug 4 with readable settings LoadSettings itself writes no line, so the bare name makes
  // no file in the working directory.
  ComponentLog log("x");
  ASSERT_TRUE(log.LoadSettings("", ""));
  EXPECT_EQ("tbnXface.log", log.path());
}

// The other process that writes the log may be stopped while it holds the
// log's mutex (a holder that never lets go): lines are written all the same.
TEST_F(HelperSettings, LinesWrittenWhileAHolderNeverLetsGo) {
  ComponentLog log("brannock.dll");
  ASSERT_TRUE(log.LoadSettings("no dir %s", "no ini %s"));
  ASSERT_TRUE(log.CreateMutexHolder());
  // held tells the main thread that the mutex is taken before the first line is logged; done keeps
  // it taken until the second is written.
  std::promise<bool> held;
  std::promise<void> done;
  std::thread other([&] {
    auto m = px::NamedMutex::open("LOGFILE_MUTEX");
    const bool took = m && m->wait(0) == px::WaitResult::Signaled;
    held.set_value(took);
    done.get_future().wait();
    if (took) {
      EXPECT_TRUE(m->release());
    }
  });
  // Not an ASSERT: returning here would skip done and join, and destroying a thread that is still
  // joinable ends the program.
  EXPECT_TRUE(held.get_future().get());
  // The first line waits the full second for the mutex; the second finds the flag set and tries
  // once without waiting.
  log.Error("first line");
  log.Error("second line");
  done.set_value();
  other.join();
  // The mutex is free again, so this line gets it and clears the flag.
  log.Error("third line");
  std::ifstream in(root_ / "tbnXface.log");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  for (const char* text : {"first line", "second line", "third line"}) {
    EXPECT_NE(std::string::npos, all.find(std::string("[brannock.dll]") + text + "\r\n")) << text;
  }
}
