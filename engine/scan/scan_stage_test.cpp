// The scanning stage with real peers: dunmere + brannock.so + the libclamav
// adapter and our test database, the command-line scanner avpdos32, and a
// scriptable scanning library for the result codes.
#include "engine/scan/scan_stage.h"

#include <signal.h>

#include <memory>

#include "abi/outside_scanners.h"
#include "engine/mime/message_test_support.h"
#include "engine/scan/scan_test_support.h"
#include "platform/named.h"
#include "platform/test_seams.h"

namespace px::engine {

using px::test::kEicar;

namespace {

class ScanStageTest : public EngineScanTest {};

TEST_F(ScanStageTest, InterfaceRemovesInfectedAttachmentAndWarns) {
  SetUpEngine();
  StartServer();
  SetUpScannerBinding();
  ASSERT_TRUE(ScannerLoaded());
  AddMessageFiles();
  px::engine::PartNode& clean = AddAttachment("report.txt", std::string(3000, 'a'));
  px::engine::PartNode& bad = AddAttachment("eicar.com", kEicar);
  RecordActions();

  EXPECT_EQ(kScanStatusRemoved, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  EXPECT_EQ(kScanWayInterface, Message().scan_way);
  EXPECT_EQ(px::engine::kPartKept, clean.state);
  EXPECT_TRUE(fs::exists(clean.path));
  EXPECT_EQ(px::engine::kPartRemoved, bad.state);
  EXPECT_FALSE(fs::exists(bad.path));
  EXPECT_EQ(1, bad.scan_result);
  EXPECT_EQ(0u, bad.virus_name.rfind("Parcelox.Test.EICAR", 0)) << bad.virus_name;
  std::string log = ReportLog();
  EXPECT_NE(std::string::npos, log.find("Giving attachments to External Interface for Scanning..."));
  EXPECT_NE(std::string::npos, log.find("Att : eicar.com <Attachment Deleted or Renamed. Possibly Virus>")) << log;
  EXPECT_NE(std::string::npos, log.find("Vir : Parcelox.Test.EICAR"));
  EXPECT_EQ(std::string::npos, log.find("Att : report.txt"));

  ApplyVirusActions(CurrentMessage());
  std::vector<std::string> expected = {"VirusWarningToSender alice@remote.test",
                                       "VirusWarningToRecipient bob@example.org,carol@example.org",
                                       "VirusWarningToAdmin Postmaster@example.org", "alert"};
  EXPECT_EQ(expected, actions_);
  EXPECT_NE(std::string::npos, px::test::read_file(install_ + "/INFSEND.LST").find("alice@remote.test"));
}

TEST_F(ScanStageTest, CleanMessageGetsNoActions) {
  SetUpEngine();
  StartServer();
  SetUpScannerBinding();
  AddMessageFiles();
  px::engine::PartNode& clean = AddAttachment("report.txt", "harmless");
  RecordActions();
  EXPECT_EQ(0, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  ApplyVirusActions(CurrentMessage());
  EXPECT_EQ(px::engine::kPartKept, clean.state);
  EXPECT_TRUE(actions_.empty());
  EXPECT_FALSE(fs::exists(install_ + "/INFSEND.LST"));
}

TEST_F(ScanStageTest, KilledServerGives255ThenReinitialisesAndScansAgain) {
  SetUpEngine();
  pid_t server = StartServer();
  SetUpScannerBinding();
  ASSERT_TRUE(ScannerLoaded());
  ::kill(server, SIGKILL);
  EXPECT_EQ(137, WaitExit(server));
  Forget(server);
  AddMessageFiles();
  px::engine::PartNode& bad = AddAttachment("eicar.com", kEicar);

  // The first call finds the server lost; after re-initialising, the client
  // library scans in this process.
  EXPECT_EQ(kScanStatusRemoved, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  EXPECT_EQ(px::engine::kPartRemoved, bad.state);
  EXPECT_TRUE(ScannerLoaded());
  EXPECT_NE(std::string::npos, ComponentLog().find("Server Down.... Doing Local Scan Now..."));
}

struct ResultCase {
  const char* results;
  const char* inits;
  const char* action;
  int state;
  int status;
  bool file_kept;
  const char* report;
  int scans;
  int init_calls;  // PXL_Initialize calls, the set-up's included
};

TEST_F(ScanStageTest, InterfaceResultHandling) {
  const ResultCase cases[] = {
      {"0", "0", "", px::engine::kPartKept, 0, true, "", 1, 1},
      {"1", "0", "", px::engine::kPartRemoved, 6, false, "<Attachment Deleted or Renamed. Possibly Virus>", 1, 1},
      {"3", "0", "", px::engine::kPartRemoved, 6, false, "Vir : Fake.Virus", 1, 1},
      {"2", "0", "", px::engine::kPartCleaned, 5, true, "<Attachments cleaned of Virus.>", 1, 1},
      {"2", "0", "1", px::engine::kPartRemoved, 6, false, "<Attachment Deleted or Renamed. Possibly Virus>", 1, 1},
      {"4", "0", "", px::engine::kPartKept, 0, true, "<ScanStatus: UnScanned>", 1, 1},
      {"5", "0", "", px::engine::kPartKept, 0, true, "<ScanStatus: TimedOut>", 1, 1},
      {"6", "0", "", px::engine::kPartKept, 0, true, "<ScanStatus: OperationCancelled>", 1, 1},
      {"9", "0", "", px::engine::kPartKept, 0, true, "<ScanStatus: Failure (9)>", 1, 1},
      {"-5", "0", "", px::engine::kPartKept, 0, true, "<ScanStatus: Not scanned, scanner error FFFFFFFB", 1, 1},
      {"255,1", "0", "", px::engine::kPartRemoved, 6, false, "Possibly Virus", 2, 2},
      {"255", "0", "", px::engine::kPartKept, 0, true, "<ScanStatus: Not scanned, the scan server was lost>", 4, 4},
      {"255", "0,-7", "", px::engine::kPartKept, 0, true, "Re-call of PXL_Initialize failed: fake error -7", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.results) + " init " + c.inits + " action " + c.action);
    SetUpEngine();
    UseFakeScanner();
    setenv(px::seam::kFakeScanResults, c.results, 1);
    setenv(px::seam::kFakeScanInit, c.inits, 1);
    SetIni("action", c.action);
    SetUpScannerBinding();
    ASSERT_TRUE(ScannerLoaded());
    AddMessageFiles();
    px::engine::PartNode& part = AddAttachment("file.doc", "content");
    EXPECT_EQ(c.status, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
    EXPECT_EQ(c.state, part.state);
    EXPECT_EQ(c.file_kept, fs::exists(part.path));
    if (*c.report) {
      EXPECT_NE(std::string::npos, ReportLog().find(c.report)) << ReportLog();
    }
    EXPECT_EQ(c.scans, FakeCalls("scan"));
    EXPECT_EQ(c.init_calls, FakeCalls("init"));
    TearDown();
  }
}

// A suspect attachment (result 3: what the scanner could not look into, a
// limit it reached) is removed with its finding's name and kept in the
// quarantine whatever the quarantine settings say; one that cannot be kept
// there is not given up: the message waits.
TEST_F(ScanStageTest, SuspectAttachmentIsKeptInTheQuarantine) {
  const std::string content(5000, 'd');
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "quarantine" : "no quarantine");
    SetUpEngine();
    UseFakeScanner();
    setenv(px::seam::kFakeScanResults, "3", 1);
    setenv(px::seam::kFakeScanVirus, "Heuristics.Limits.Exceeded.MaxFileSize", 1);
    // Made when missing; below a plain file it cannot be.
    px::test::write_file((root_ / "plain").string(), "a file");
    const std::string quarantine = (root_ / (writable ? "Quarant" : "plain/Quarant")).string();
    SetIni("QuarantineDirectory", quarantine);
    SetIni("QuarantineEveryFile", "0");
    SetUpScannerBinding();
    ASSERT_TRUE(ScannerLoaded());
    AddMessageFiles();
    px::engine::PartNode& part = AddAttachment("disk.img", content);
    const std::string path = part.path;
    const int status = ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool);
    const std::string log = ReportLog();
    if (writable) {
      EXPECT_EQ(kScanStatusRemoved, status);
      EXPECT_EQ(px::engine::kPartRemoved, part.state);
      EXPECT_TRUE(part.quarantined);
      EXPECT_FALSE(fs::exists(path));
      EXPECT_TRUE(px::test::read_file(quarantine + "/DISK.IMG") == content)
          << log;  // named as the attachment rules name it
      EXPECT_NE(std::string::npos, log.find("Att : disk.img <Attachment Deleted or Renamed. Possibly Virus>")) << log;
      EXPECT_NE(std::string::npos, log.find("Vir : Heuristics.Limits.Exceeded.MaxFileSize")) << log;
      EXPECT_NE(std::string::npos, log.find("kept in the quarantine as " + quarantine + "/DISK.IMG")) << log;
      EXPECT_FALSE(static_cast<bool>(Message().fault));
    } else {
      EXPECT_EQ(px::engine::kPartKept, part.state);
      EXPECT_TRUE(px::test::read_file(path) == content);
      EXPECT_TRUE(static_cast<bool>(Message().fault));
      EXPECT_NE(std::string::npos, log.find("could not be kept in the quarantine")) << log;
    }
    TearDown();
  }
}

TEST_F(ScanStageTest, FailedReinitialisationUnloadsAndStopsTheMessage) {
  SetUpEngine();
  UseFakeScanner();
  setenv(px::seam::kFakeScanResults, "255", 1);
  setenv(px::seam::kFakeScanInit, "0,-7", 1);
  SetUpScannerBinding();
  AddMessageFiles();
  px::engine::PartNode& first = AddAttachment("a.doc", "a");
  px::engine::PartNode& second = AddAttachment("b.doc", "b");
  EXPECT_EQ(0, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  EXPECT_FALSE(ScannerLoaded());
  EXPECT_EQ(1, FakeCalls("scan"));  // the second part was not scanned
  EXPECT_EQ(px::engine::kPartKept, first.state);
  EXPECT_EQ(px::engine::kPartKept, second.state);
}

// The command-line scanner: avpdos32 in AVPLITE with our database.
class CommandLineScanTest : public EngineScanTest {
 protected:
  // `engine`: what the command-line scanner scans with.
  void SetUpScanner(const std::string& engine = "kavssdi.so") {
    SetUpEngine(engine);
    SetWinIni("ExternalInterfaceDLL", "0");
    fs::copy_file(std::string(PX_BIN_DIR) + "/avpdos32", db_ + "/avpdos32");
    px::test::write_file(db_ + "/AVP.SET", "parcelox-test.ndb\r\n");
    quarantine_ = (root_ / "quarantine").string();
    fs::create_directories(quarantine_);
    SetIni("QuarantineDirectory", quarantine_);
    AddMessageFiles();
  }
  std::string quarantine_;
};

TEST_F(CommandLineScanTest, InfectedAmongThreeIsRescannedAloneAndQuarantined) {
  SetUpScanner();
  px::engine::PartNode& a = AddAttachment("a.txt", "first");
  px::engine::PartNode& bad = AddAttachment("eicar.com", kEicar);
  px::engine::PartNode& c = AddAttachment("c.txt", "third");
  RecordActions();
  EXPECT_EQ(4, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  EXPECT_EQ(kScanWayCommandLine, Message().scan_way);
  std::string log = ReportLog();
  EXPECT_NE(std::string::npos, log.find("Return Code from AV is 4"));
  EXPECT_NE(std::string::npos, log.find(bad.path + "\tinfected: Parcelox.Test.EICAR")) << log;
  EXPECT_GE(Message().scan_from, 0);

  ApplyVirusActions(CurrentMessage());
  EXPECT_EQ(4, Message().scan_status);
  EXPECT_EQ(px::engine::kPartKept, a.state);
  EXPECT_EQ(px::engine::kPartKept, c.state);
  EXPECT_EQ(px::engine::kPartRemoved, bad.state);
  std::string quarantined = quarantine_ + "/" + fs::path(bad.path).filename().string();
  EXPECT_EQ(kEicar, px::test::read_file(quarantined));
  log = ReportLog();
  EXPECT_NE(std::string::npos, log.find("Since some of the attachments are still infected,"));
  EXPECT_NE(std::string::npos, log.find("Moving infected file eicar.com to Quarantine Directory."));
  EXPECT_NE(std::string::npos, log.find("This file is saved as " + quarantined + "."));
  EXPECT_EQ(4u, actions_.size());
}

TEST_F(CommandLineScanTest, DeleteActionRemovesTheFile) {
  SetUpScanner();
  SetIni("action", "1");
  px::engine::PartNode& bad = AddAttachment("eicar.com", kEicar);
  px::engine::PartNode& ok = AddAttachment("ok.txt", "fine");
  EXPECT_EQ(6, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  EXPECT_TRUE(Message().delete_instead_of_clean);
  EXPECT_EQ(px::engine::kPartRemoved, bad.state);
  EXPECT_FALSE(fs::exists(bad.path));
  EXPECT_EQ(px::engine::kPartKept, ok.state);
}

// A suspect attachment (what the scanner could not look into: here an lzop
// file) that the command-line scanner deletes is kept in the quarantine
// first, whatever the quarantine settings say; when no copy can be kept
// there it is not deleted and the message waits. The copy is the product
// group's to read and write, whatever the scanner's umask.
TEST_F(CommandLineScanTest, DeletedSuspectIsKeptInTheQuarantine) {
  const std::string suspect = std::string("\x89LZO\x00\x0D\x0A\x1A\x0A", 9) + "packed by an outside program";
  const px::test::Umask closed(077);
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "quarantine" : "no quarantine");
    SetUpScanner();
    SetIni("action", "1");
    SetIni("QuarantineEveryFile", "0");
    px::test::write_file((root_ / "plain").string(), "a file");
    const std::string quarantine = writable ? quarantine_ : (root_ / "plain/quarantine").string();
    SetIni("QuarantineDirectory", quarantine);
    PartNode& part = AddAttachment("notes.lzo", suspect);
    const std::string path = part.path;
    const int status = ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool);
    const std::string log = ReportLog();
    EXPECT_NE(std::string::npos, log.find(path + "\tinfected: Heuristics.CannotUnpack.LZOP")) << log;
    if (writable) {
      EXPECT_EQ(6, status);
      EXPECT_EQ(kPartRemoved, part.state);
      EXPECT_FALSE(fs::exists(path));
      const std::string kept = quarantine + "/" + fs::path(path).filename().string();
      EXPECT_EQ(suspect, px::test::read_file(kept));
      struct stat st {};
      ASSERT_EQ(0, ::lstat(kept.c_str(), &st));
      EXPECT_EQ(0660u, st.st_mode & 07777);
      EXPECT_NE(std::string::npos, log.find(path + "\tkept in the quarantine as " + kept)) << log;
      EXPECT_FALSE(static_cast<bool>(Message().fault));
    } else {
      EXPECT_EQ(kScanStatusScannerMissing, status);
      EXPECT_EQ(kPartKept, part.state);
      EXPECT_EQ(suspect, px::test::read_file(path));
      EXPECT_TRUE(static_cast<bool>(Message().fault));
      EXPECT_NE(std::string::npos, log.find(path + "\tnot scanned (no copy kept in the quarantine: ")) << log;
    }
    TearDown();
  }
}

TEST_F(CommandLineScanTest, MissingSettingsFileGivesMinusOneAndNoActions) {
  SetUpScanner();
  fs::remove(db_ + "/AVP.SET");
  px::engine::PartNode& bad = AddAttachment("eicar.com", kEicar);
  RecordActions();
  EXPECT_EQ(kScanStatusScannerMissing, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  ApplyVirusActions(CurrentMessage());
  EXPECT_EQ(px::engine::kPartKept, bad.state);
  EXPECT_TRUE(actions_.empty());
  EXPECT_NE(std::string::npos, ReportLog().find("Unable to find " + db_ + "/AVP.SET!"));
}

TEST_F(CommandLineScanTest, CorruptedFilesCountOnlyWhenAsked) {
  struct {
    const char* mark;
    int status;
  } cases[] = {{"", 0}, {"1", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark);
    SetUpScanner();
    px::test::write_file(db_ + "/avpdos32", "#!/bin/sh\nexit 8\n");
    fs::permissions(db_ + "/avpdos32", fs::perms::owner_all);
    SetIni("MarkCorruptedFilesAsInfected", c.mark);
    AddAttachment("a.txt", "x");
    EXPECT_EQ(c.status, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
    TearDown();
  }
}

// Exit codes that are no verdict, and a scanner that cannot scan, keep
// every part and fail the message: it waits for a scanner. The real scanner
// scans with the scriptable engine; the others are scripts.
TEST_F(CommandLineScanTest, NoVerdictMakesTheMessageWait) {
  struct {
    const char* fake;    // control lines of the engine behind avpdos32
    const char* script;  // or a script in its place
    int status;
    const char* report;
  } cases[] = {
      {"", nullptr, 0, "Return Code from AV is 0"},
      {"init=-1", nullptr, -1, "AVPDOS32.EXE has no usable virus database!"},
      {"scan_fail=-5", nullptr, -1, "AVPDOS32.EXE could not read or scan every file!"},
      {"result=4", nullptr, -1, "AVPDOS32.EXE could not read or scan every file!"},
      {nullptr, "exit 255", 0, "Return Code from AV is 0"},
      {nullptr, "exit 1", -1, "AVPDOS32.EXE gave no verdict (exit code 1)!"},
      {nullptr, "kill -SEGV $$", -1, "AVPDOS32.EXE gave no verdict (exit code 139)!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fake ? c.fake : c.script);
    SetUpScanner("kavfake.so");
    if (c.fake) SetFake(c.fake);
    if (c.script) {
      px::test::write_file(db_ + "/avpdos32", std::string("#!/bin/sh\n") + c.script + "\n");
      fs::permissions(db_ + "/avpdos32", fs::perms::owner_all);
    }
    px::engine::PartNode& part = AddAttachment("a.txt", "x");
    RecordActions();
    EXPECT_EQ(c.status, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
    EXPECT_EQ(c.status < 0 ? FaultKind::kNoScanner : FaultKind::kNone, Message().fault.kind);
    EXPECT_TRUE(Message().fault.lasting || c.status == 0);
    EXPECT_EQ(px::engine::kPartKept, part.state);
    EXPECT_TRUE(fs::exists(part.path));
    EXPECT_NE(std::string::npos, ReportLog().find(c.report)) << ReportLog();
    ApplyVirusActions(CurrentMessage());
    EXPECT_TRUE(actions_.empty());
    TearDown();
  }
}

// The run over the message finds a virus, the separate run over one of its
// attachments gives no verdict: nothing is kept or removed on a guess and no
// warning goes out; the message waits for a scanner.
TEST_F(CommandLineScanTest, SeparateRescanWithoutVerdictMakesTheMessageWait) {
  SetUpScanner();
  px::test::write_file(db_ + "/avpdos32", "#!/bin/sh\nfor last; do :; done\n[ -d \"$last\" ] && exit 4\nexit 78\n");
  fs::permissions(db_ + "/avpdos32", fs::perms::owner_all);
  px::engine::PartNode& a = AddAttachment("a.txt", "first");
  px::engine::PartNode& b = AddAttachment("b.txt", "second");
  RecordActions();
  EXPECT_EQ(4, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
  ApplyVirusActions(CurrentMessage());
  EXPECT_EQ(FaultKind::kNoScanner, Message().fault.kind);
  EXPECT_TRUE(Message().fault.lasting);
  for (const px::engine::PartNode* part : {&a, &b}) {
    EXPECT_EQ(px::engine::kPartKept, part->state);
    EXPECT_TRUE(fs::exists(part->path));
  }
  EXPECT_TRUE(fs::is_empty(quarantine_));
  EXPECT_TRUE(actions_.empty());
  EXPECT_NE(std::string::npos, ReportLog().find("AVPDOS32.EXE has no usable virus database!")) << ReportLog();
}

}  // namespace

namespace {

// Monitor and background scanning with a monitor at work that finds
// nothing (its sign of life held here): every file is handed over and comes
// back unchanged, so every part passes. Without a monitor that serves, no
// part passes: the message waits for a scanner.
TEST_F(ScanStageTest, MonitorAndBackgroundWaysHandFilesOverAndBack) {
  struct {
    const char* ivrel;
    const char* only_for;
    int way;
    const char* report;
  } cases[] = {{"1", "", kScanWayMonitor, "Unable to open AVKWaechter key!!!"},
               {"0", "*.txt, *.doc", kScanWayBackground, "Doing background scanning of attachments..."},
               {"0", "*.doc", kScanWayCommandLine, "Attachments <a.txt> not present in BackGroundScanningOnlyFor"}};
  for (const bool serving : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.way) + (serving ? ", monitor serving" : ", no monitor"));
      SetUpEngine();
      std::unique_ptr<px::NamedEvent> sign;
      if (serving) {
        sign = px::NamedEvent::create(pxscan::kMonitorServingEvent, true, true);
        ASSERT_TRUE(sign);
      }
      SetWinIni("ExternalInterfaceDLL", "0");
      SetIni("ScanType", "1");
      SetIni("Ivrel_for_Parcelox", c.ivrel);
      SetIni("BackGroundScanningOnlyFor", c.only_for);
      SetIni("OpenCount", "2");
      AddMessageFiles();
      px::engine::PartNode& part = AddAttachment("a.txt", "content");
      const bool command_line = c.way == kScanWayCommandLine;
      EXPECT_EQ(command_line ? -1 : 0, ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool));
      EXPECT_EQ(c.way, Message().scan_way);
      EXPECT_EQ(px::engine::kPartKept, part.state);
      EXPECT_EQ("content", px::test::read_file(part.path));
      const std::string log = ReportLog();
      EXPECT_NE(std::string::npos, log.find(c.report)) << log;
      const bool waits = command_line || !serving;
      EXPECT_EQ(waits ? FaultKind::kNoScanner : FaultKind::kNone, Message().fault.kind) << Message().fault.text;
      EXPECT_EQ(
          !command_line && !serving,
          log.find("Att : a.txt <ScanStatus: Not scanned, the on-access monitor is not running>") != std::string::npos)
          << log;
      sign.reset();
      TearDown();
    }
  }
}

// The way of scanning is first recorded in the main ini when it is not
// there yet, and the converter copies the main ini into the registry mirror
// the way is then read from. A main ini that takes no write (here: one
// holding a NUL byte, which is never rewritten) or a converter that cannot
// be run keeps the message waiting, scanned by no way.
TEST_F(ScanStageTest, UnrecordedWayKeepsTheMessageWaiting) {
  enum class Converter { kWorks, kMissing, kNotExecutable };
  struct {
    const char* what;
    bool writable;
    Converter converter;
    const char* report;
  } cases[] = {
      {"main ini takes no write", false, Converter::kWorks, "Unable to write [General] Ivrel_for_Parcelox into "},
      {"converter missing", true, Converter::kMissing, "was not refreshed: WELBRIN.EXE could not be run"},
      {"converter not executable", true, Converter::kNotExecutable, "was not refreshed: WELBRIN.EXE could not be run"},
      {"main ini writable, converter works", true, Converter::kWorks, nullptr},  // last: leaves the mirror sound
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUpEngine();
    const std::string converter = install_ + "/welbrin";
    if (c.converter != Converter::kWorks) fs::remove(converter);
    if (c.converter == Converter::kNotExecutable) {
      ASSERT_TRUE(px::test::write_file(converter, "#!/bin/sh\nexit 0\n"));
    }
    SetWinIni("ExternalInterfaceDLL", "0");
    const std::string bytes =
        c.writable ? "[General]\nScanType=1\n" : std::string("[General]\nScanType=1\nNote=a") + '\0' + "b\n";
    px::test::write_file(Engine().main_ini, bytes);
    AddMessageFiles();
    PartNode& part = AddAttachment("a.txt", "content");
    ScanMessageAttachments(CurrentMessage(), work_, SpoolMode::kSmtpSpool);
    const std::string log = ReportLog();
    if (!c.report) {
      EXPECT_NE(kScanWayNone, Message().scan_way);
      EXPECT_NE(std::string::npos, px::test::read_file(Engine().main_ini).find("Ivrel_for_Parcelox=0"));
      EXPECT_NE(FaultKind::kSettings, Message().fault.kind) << Message().fault.text;
    } else {
      EXPECT_EQ(kScanWayNone, Message().scan_way);
      EXPECT_EQ(FaultKind::kSettings, Message().fault.kind);
      EXPECT_TRUE(Message().fault.lasting);
      EXPECT_NE(std::string::npos, log.find(c.report + (c.writable ? std::string() : Engine().main_ini))) << log;
      EXPECT_EQ(kPartKept, part.state);
      EXPECT_EQ("content", px::test::read_file(part.path));
    }
    if (!c.writable) {
      EXPECT_EQ(bytes, px::test::read_file(Engine().main_ini));
    }
    TearDown();
  }
}

// A message scanned whole keeps its viruses whatever the scanner does to
// the copies it is given: a file found in it that the scanner cleans (its
// copy cleaned, the message not) holds the message like one it removes.
TEST_F(ScanStageTest, WholeMessageWithACleanedFileIsNotPassed) {
  SetUpEngine();
  UseFakeScanner();
  // The copy of the message clean, the file found in it cleaned.
  setenv(px::seam::kFakeScanResults, "0,2", 1);
  SetUpScannerBinding();
  ASSERT_TRUE(ScannerLoaded());
  const std::string spool = work_ + "/../WHOLE.MS$";
  px::test::write_file(spool,
                       "Subject: figures\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"da\"; boundary=\"db\"\r\n\r\n"
                       "--da\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n--db\r\n"
                       "Content-Type: application/octet-stream; name=\"a.doc\"\r\n"
                       "Content-Disposition: attachment; filename=\"a.doc\"\r\n\r\nmacro\r\n--db--\r\n--da--\r\n");
  Message().spool_path = spool;
  px::engine::AddPartNode(spool, px::engine::kPartMessageFile, 0, 0, std::nullopt, 0);
  const WholeScanVerdict verdict = ScanWholeMessage(CurrentMessage(), work_, SpoolMode::kDirectory);
  EXPECT_EQ(FakeCalls("scan"), 2) << ReportLog();
  EXPECT_EQ(verdict, WholeScanVerdict::kInfected) << ReportLog();
  EXPECT_NE(ReportLog().find("The message holds a virus: it is not delivered."), std::string::npos) << ReportLog();
}

}  // namespace

}  // namespace px::engine
