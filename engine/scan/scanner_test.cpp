// Scanner bindings: loading rules of brannock.so, the content plug-in and the
// self re-scan of mail attachments by a second engine run.
#include "engine/scan/scanner.h"

#include <sys/stat.h>

#include "engine/mime/message_test_support.h"
#include "engine/scan/scan_test_support.h"
#include "platform/files.h"
#include "platform/test_seams.h"

namespace px::engine {

namespace {

// Adds nothing to EngineScanTest; it gives the tests below a suite name of their own.
class ScannerTest : public EngineScanTest {};

// Only the leading digits of the setting decide: "2abc" loads like a plain 2, while "x1" counts as
// off. With "1" but no library file, no attempt is noted either, so set_up_attempted stands for a
// try at a library that was there.
TEST_F(ScannerTest, LibraryLoadsOnlyForModeOneOrTwoWhenPresent) {
  struct {
    const char* value;  // nullptr: key missing
    bool library_present;
    bool loaded;
    bool attempted;
  } cases[] = {{"0", true, false, false},  {nullptr, true, false, false}, {"x1", true, false, false},
               {"1", false, false, false}, {"1", true, true, true},       {"2abc", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    SetUpEngine();
    UseFakeScanner();
    if (c.value) {
      SetWinIni("ExternalInterfaceDLL", c.value);
    } else {
      // The key is deleted rather than set to an empty string, so the case really tests a missing
      // key.
      ASSERT_TRUE(px::profile_delete_key(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL"));
    }
    // Has to come after UseFakeScanner and before the binding is set up, so that the setup meets a
    // valid mode with no file behind it.
    if (!c.library_present) fs::remove(install_ + "/brannock.so");
    SetUpScannerBinding();
    EXPECT_EQ(c.loaded, ScannerLoaded());
    EXPECT_EQ(c.attempted, Scanner().set_up_attempted);
    // The call count must start afresh in each case: "1" and "2abc" both expect exactly 1, not a
    // running total.
    EXPECT_EQ(c.loaded ? 1 : 0, FakeCalls("init"));
    EXPECT_EQ("", ReportLog());
    // Called by hand so that the next case starts from a new engine. GoogleTest calls TearDown
    // again after the body, so it has to bear a second call.
    TearDown();
  }
}

TEST_F(ScannerTest, FailedInitialisationUnloadsAndReportsTheText) {
  SetUpEngine("kavssdi.so", "0");  // server down, no local scanning
  SetUpScannerBinding();
  EXPECT_FALSE(ScannerLoaded());
  // The attempt stays noted after the unload, which tells a failed initialisation from a library
  // that was never tried.
  EXPECT_TRUE(Scanner().set_up_attempted);
  EXPECT_NE(std::string::npos, ReportLog().find("PXL_Initialize failed: Server Down!!!")) << ReportLog();
}

TEST_F(ScannerTest, ZeroFromInitializeKeepsTheLibraryAndReleaseUninitialises) {
  SetUpEngine();
  UseFakeScanner();
  SetUpScannerBinding();
  ASSERT_TRUE(ScannerLoaded());
  // The fake logs the argument it was given: the binding must pass the AVPLITE path inside the
  // install directory.
  EXPECT_NE(std::string::npos, px::test::read_file(fake_scan_log_).find("init " + install_ + "/AVPLITE"));
  ReleaseScannerBindings();
  EXPECT_FALSE(ScannerLoaded());
  EXPECT_EQ(1, FakeCalls("uninit"));
}

TEST_F(ScannerTest, PendingReloadIsCalledOnceAfterLoading) {
  SetUpEngine();
  StartServer();
  // Set before the binding exists, so the reload has to come from the loading step itself.
  Engine().reload_pending = true;
  SetUpScannerBinding();
  ASSERT_TRUE(ScannerLoaded());
  EXPECT_FALSE(Engine().reload_pending);
  EXPECT_NE(std::string::npos, ReportLog().find("Database Reload Successful."));
}

// The content plug-in pxcrmtest.so.
class PluginTest : public EngineScanTest {
 protected:
  // SetUpEngine runs first because the log path is built from root_. The environment belongs to
  // the whole process, so the fake's result variables are unset here; otherwise values from an
  // earlier test or loop case would carry over. Tests set their own values after this call.
  void SetUpPlugin() {
    SetUpEngine();
    crm_log_ = (root_ / "crm.log").string();
    setenv(px::seam::kFakeCrmLog, crm_log_.c_str(), 1);
    unsetenv(px::seam::kFakeCrmInit);
    unsetenv(px::seam::kFakeCrmResult);
    unsetenv(px::seam::kFakeCrmOutput);
    SetIni("LoadDLL", std::string(PX_BIN_DIR) + "/pxcrmtest.so");
    AddMessageFiles();
  }
  std::string Calls() { return px::test::read_file(crm_log_); }
  std::string crm_log_;
};

TEST_F(PluginTest, InitOnceMainProgramPerMessageReleaseAtEnd) {
  SetUpPlugin();
  setenv(px::seam::kFakeCrmResult, "5", 1);
  for (int message = 0; message < 2; ++message) {
    // Neither -2 nor "x" is an expected outcome, so the checks below prove that the call overwrote
    // both variables.
    int result = -2;
    std::string output = "x";
    CallPluginMainProgram(CurrentMessage(), result, output);
    EXPECT_EQ(5, result);
    EXPECT_EQ("", output);  // a result without an output folder: nothing to copy
  }
  ReleaseScannerBindings();
  std::string header = work_ + "/11111111.HDR";
  // The plug-in receives the header file's path together with the length of that path.
  std::string main = "MainProgram " + header + " " + std::to_string(header.size()) + "\n";
  // Comparing the whole log checks order and count at once: one initialisation for two messages,
  // and the closing call only on release.
  EXPECT_EQ("IniteCrmDll\n" + main + main + "UnIniteCrmDll\n", Calls());
}

TEST_F(PluginTest, OutputFolderBecomesEmlPath) {
  SetUpPlugin();
  setenv(px::seam::kFakeCrmOutput, "/srv/copies", 1);
  int result = -2;
  std::string output;
  CallPluginMainProgram(CurrentMessage(), result, output);
  EXPECT_EQ(0, result);
  // The path is the plug-in's folder, a slash, and the message's base name with .EML, here
  // 11111111.
  EXPECT_EQ("/srv/copies/11111111.EML", output);
}

// Covers a failing initialisation and a MainProgram result of -1. Either way the caller gets 0, so
// a broken plug-in looks like one that had no objection.
TEST_F(PluginTest, FailuresSwitchThePluginOffForTheRun) {
  struct {
    const char* init;
    const char* result;
    const char* report;
    const char* calls;
  } cases[] = {{"-1", "0", "IniteCrmDLL Failed!", "IniteCrmDll\n"}, {"0", "-1", "", "IniteCrmDll\nMainProgram"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init + std::string("/") + c.result);
    SetUpPlugin();
    setenv(px::seam::kFakeCrmInit, c.init, 1);
    setenv(px::seam::kFakeCrmResult, c.result, 1);
    // The first message meets the failure; the other two show that the plug-in stays off.
    for (int message = 0; message < 3; ++message) {
      int result = -2;
      std::string output;
      CallPluginMainProgram(CurrentMessage(), result, output);
      EXPECT_EQ(0, result);
    }
    EXPECT_TRUE(Scanner().plugin_disabled);
    EXPECT_EQ(nullptr, Scanner().plugin);
    // Position 0 means that the log starts with the expected calls.
    EXPECT_EQ(0u, Calls().find(c.calls)) << Calls();
    // Looks for a second MainProgram after the first. In the second case the first stands at 12,
    // so the search starts at 13. In the first case there is none: npos + 1 wraps to 0, the whole
    // log is searched, and the check proves that MainProgram was never called.
    EXPECT_EQ(std::string::npos, Calls().find("MainProgram", Calls().find("MainProgram") + 1)) << Calls();
    if (*c.report) {
      EXPECT_NE(std::string::npos, ReportLog().find(c.report));
    }
    TearDown();
  }
}

// The second engine run on mail attachments, with a stand-in engine program
// in the install directory that records its argument and acts on the file.
class MailAttachmentTest : public EngineScanTest {
 protected:
  // The script appends its first argument to calls_ and then runs the action, so that file exists
  // only once the program has been started. The action can use "$1" for the same argument.
  void SetUpEngineProgram(const std::string& action) {
    SetUpEngine();
    calls_ = (root_ / "second.log").string();
    std::string script = "#!/bin/sh\necho \"$1\" >> '" + calls_ + "'\n" + action + "\n";
    px::test::write_file(install_ + "/parcelox", script);
    // The script needs the execute bit to be started as a program.
    fs::permissions(install_ + "/parcelox", fs::perms::owner_all);
  }
  std::string calls_;
};

TEST_F(MailAttachmentTest, OnlyListedExtensionsAfterTheFirstDotAreRescanned) {
  // An empty list still covers eml and msg, in any letter case. The extension runs from the first
  // dot, so "note.eml.txt" has "eml.txt", which is not listed. "0, EML" re-scans nothing although
  // EML is in it, and blanks around entries such as " doc " are ignored.
  struct {
    const char* name;
    const char* email_files;
    bool rescanned;
  } cases[] = {{"note.eml", "", true},     {"NOTE.Msg", "", true},        {"note.eml.txt", "", false},
               {"noextension", "", false}, {"note.eml", "0, EML", false}, {"x.doc", " doc , xls", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" / ") + c.email_files);
    SetUpEngineProgram("true");
    SetIni("EmailFiles", c.email_files);
    px::engine::PartNode& part = AddAttachment(c.name, "From: a@b\r\n\r\nhello\r\n");
    int changed = 0;
    ScanAttachedMailFiles(CurrentMessage(), changed);
    EXPECT_EQ(c.rescanned, fs::exists(calls_));
    EXPECT_EQ(0, changed);
    EXPECT_EQ("From: a@b\r\n\r\nhello\r\n", px::test::read_file(part.path));
    TearDown();
  }
}

// The argument is a directory, and the actions find the mail there as *.MSG although the
// attachment is called note.eml. Both a deletion and new content must find their way back to the
// part.
TEST_F(MailAttachmentTest, RemovedOrChangedMailFileSetsChanged) {
  struct {
    const char* action;
    bool present;
    const char* report;
  } cases[] = {{"rm -f \"$1\"/*.MSG", false, "note.eml has been removed by Parcelox."},
               {"for f in \"$1\"/*.MSG; do printf changed > \"$f\"; done", true, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    SetUpEngineProgram(c.action);
    px::engine::PartNode& part = AddAttachment("note.eml", "From: a@b\r\n\r\nhello\r\n");
    int changed = 0;
    ScanAttachedMailFiles(CurrentMessage(), changed);
    EXPECT_EQ(1, changed);
    EXPECT_EQ(c.present, fs::exists(part.path));
    if (*c.report) {
      EXPECT_NE(std::string::npos, ReportLog().find(c.report));
    }
    // The temporary directory is gone again.
    std::string dir = px::test::read_file(calls_);
    // Drops the newline written by echo; what remains is a path only because the program ran
    // exactly once.
    dir.pop_back();
    EXPECT_FALSE(fs::exists(dir)) << dir;
    // rfind with position 0 tests the prefix: the directory's name must start with PAR.
    EXPECT_EQ(0u, fs::path(dir).filename().string().rfind("PAR", 0)) << dir;
    TearDown();
  }
}

TEST_F(MailAttachmentTest, StepBackFileTimesMovesTheWriteTimeBack) {
  SetUpEngine();
  std::string path = (root_ / "f.txt").string();
  px::test::write_file(path, "x");
  std::int64_t before = 0, after = 0;
  ASSERT_TRUE(px::get_file_time(path, &before));
  StepBackFileTimes(path);
  ASSERT_TRUE(px::get_file_time(path, &after));
  // The step is 100 * 2^32 * 100 = 42,949,672,960,000 file time units; the LL suffixes keep the
  // product in 64 bits.
  EXPECT_EQ(100LL * (1LL << 32) * 100LL, before - after);
  // A file held by another handle is left alone.
  px::File held = px::File::open(path, px::GENERIC_READ, px::FILE_SHARE_NONE, px::Disposition::OpenExisting);
  // Without a valid exclusive handle the next call would move the time again and the last check
  // would mean nothing.
  ASSERT_TRUE(held.valid());
  StepBackFileTimes(path);
  ASSERT_TRUE(px::get_file_time(path, &before));
  EXPECT_EQ(after, before);
}

}  // namespace

}  // namespace px::engine
