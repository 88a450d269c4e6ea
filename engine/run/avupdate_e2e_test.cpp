// An anti-virus update end to end: a download as the downloader leaves it is
// committed by the next start of the real engine program, the running scan
// server (dunmere with the libclamav engine) reloads through the engine's
// scanner binding, the next scan finds the new signature, the virus-name
// list is regenerated, and "VIRUSDATAUPDATED" reaches a listener on the bus.
// A copy that fails midway leaves the old database in service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_test_support.h"
#include "engine/run/avupdate.h"
#include "platform/msgbus_testutil.h"
#include "platform/process.h"
#include "scanservice/client/scan_fixture.h"

using namespace px::test;

namespace {

const std::string kNewMarker = "PARCELOX-NEW-SIGNATURE-0815";

class AvUpdateEndToEnd : public ScanServiceTest {
 protected:
  void SetUpInstall() {
    SetUpService("kavssdi.so");
    const std::string bin = PX_BIN_DIR;
    for (const char* prog : {"parcelox", "welbrin", "brinmore", "fallowby"})
      fs::copy_file(bin + "/" + prog, install_ + "/" + prog);
    fs::create_symlink(bin + "/kavvlg.so", install_ + "/kavvlg.so");
    fs::create_directories(install_ + "/spool/in");
    fs::create_directories(install_ + "/spool/out");
    download_ = (root_ / "download").string();
    fs::create_directories(download_);
    write_file(install_ + "/SMTP.INI",
              "[Config]\r\nthisdomain=example.org\r\nInDir=spool/in\r\nOutDir=spool/out\r\n"
              "[LocalDomains]\r\nexample.org=\r\n");
    write_file(install_ + "/parcelox.ini", "[General]\r\nDebug=5\r\nReportDirectory=" + logs_ +
                                              "\r\nPerformLocalScan=1\r\nPrimaryDomain=example.org\r\n"
                                              "[config]\r\ntempdir=" + download_ + "\r\ndestdir=" + db_ + "\r\n");
  }

  // The files and semaphore the downloader leaves.
  void LeaveDownload() {
    write_file(download_ + "/AVP.SET", "; database\r\nparcelox-test.ndb\r\nnew.ndb\r\n");
    write_file(download_ + "/new.ndb", "Parcelox.Test.New:0:*:" + hex(kNewMarker) + "\n");
    write_file(install_ + "/DOWNLOAD.SEM", "");
  }

  int RunEngine(const std::vector<std::string>& args = {}) {
    px::StartOptions o;
    o.working_dir = install_;
    std::vector<std::string> argv = {install_ + "/parcelox"};
    argv.insert(argv.end(), args.begin(), args.end());
    return static_cast<int>(px::run_and_wait(argv, o, 120000));
  }

  std::string download_;
};

TEST_F(AvUpdateEndToEnd, CommitReloadsTheServerAndAFailedCopyKeepsTheOldDatabase) {
  SetUpInstall();
  StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  const std::string fresh = (root_ / "fresh.bin").string();
  write_file(fresh, "data " + kNewMarker + " data");
  ASSERT_EQ(0, Scan(fresh));
  px::test::BusMessageCounter bus("VIRUSDATAUPDATED");

  // A copy that fails midway: nothing of the update goes into service.
  LeaveDownload();
  fs::create_directories(db_ + "/new.ndb" + kStagingSuffix);
  ASSERT_EQ(0, RunEngine());
  EXPECT_FALSE(fs::exists(db_ + "/new.ndb"));
  EXPECT_FALSE(fs::exists(install_ + "/DOWNLOAD.SEM"));
  ASSERT_EQ(0, brannock_.reload());
  std::string name;
  EXPECT_EQ(1, Scan(eicar_, &name)) << "the old database is no longer usable";
  EXPECT_EQ(0, Scan(fresh));
  std::string report = read_file(logs_ + "/REPORT.LOG");
  EXPECT_NE(report.find("Unable to copy"), std::string::npos) << report;
  EXPECT_EQ(report.find("AntiVirus Updates Complete."), std::string::npos);

  // The next download goes through.
  fs::remove(db_ + "/new.ndb" + kStagingSuffix);
  LeaveDownload();
  ASSERT_EQ(0, RunEngine());
  EXPECT_FALSE(fs::exists(install_ + "/DOWNLOAD.SEM"));
  EXPECT_TRUE(fs::is_empty(download_));
  // The engine's reload is what makes the server see it: this client never reloads.
  EXPECT_EQ(1, Scan(fresh, &name));
  EXPECT_EQ(0u, name.rfind("Parcelox.Test.New", 0)) << name;
  EXPECT_EQ(1, Scan(eicar_));
  for (int i = 0; i < 500 && bus.seen == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, bus.seen);
  report = read_file(logs_ + "/REPORT.LOG");
  EXPECT_NE(report.find("AntiVirus Updates Complete."), std::string::npos) << report;
  EXPECT_NE(report.find("Database Reload Successful."), std::string::npos) << report;
  EXPECT_NE(report.find("Virus List Generated."), std::string::npos) << report;
  std::string list = read_file(db_ + "/VLIST.TXT");
  EXPECT_NE(list.find("Parcelox.Test.New\r\n"), std::string::npos) << list;
  EXPECT_NE(list.find("Parcelox.Test.EICAR\r\n"), std::string::npos) << list;
}

// An update that would leave no loadable database is not committed: the
// old database stays in service, the server scans on with it and the
// infected attachment is taken out (in both spool modes); nothing passes
// unscanned.
TEST_F(AvUpdateEndToEnd, UpdateLeavingNoLoadableDatabaseIsRefused) {
  SetUpInstall();
  StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  const std::string mail =
      "X-Really-To: <bob@example.org>\r\nFrom: Mallory <mallory@outside.example>\r\nSubject: invoice\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
      "Content-Type: text/plain\r\n\r\nPlease pay.\r\n--b1\r\nContent-Type: application/octet-stream; "
      "name=\"invoice.com\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64(kEicar) + "--b1--\r\n";
  const std::string dirmode = (root_ / "dirmode").string();
  fs::create_directories(dirmode + "/out");
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "directory mode" : "spool");
    // The old database in service again.
    fs::remove(db_ + "/new.ndb");
    ASSERT_EQ(0, brannock_.reload());
    ASSERT_EQ(1, Scan(eicar_));
    write_file(download_ + "/AVP.SET", "parcelox-test.ndb\r\nnew.ndb\r\n");
    write_file(download_ + "/new.ndb", kBrokenSignature);
    write_file(install_ + "/DOWNLOAD.SEM", "");
    const std::string spooled = (directory ? dirmode : install_ + "/spool/out") + "/VIRUS.MS$";
    write_file(spooled, mail);
    const std::size_t reported = read_file(logs_ + "/REPORT.LOG").size();
    ASSERT_EQ(0, directory ? RunEngine({dirmode, dirmode + "/out"}) : RunEngine());
    const std::string report = read_file(logs_ + "/REPORT.LOG").substr(reported);
    EXPECT_NE(report.find("The anti-virus engine cannot load the new database! Not committing updates!"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("PXL_Reload() failed"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(db_ + "/new.ndb"));
    EXPECT_EQ(1, Scan(eicar_));
    EXPECT_FALSE(fs::exists(spooled));
    const std::string out = read_file((directory ? dirmode + "/out" : install_ + "/spool/in") + "/VIRUS.MSG");
    EXPECT_NE(out.find("Please pay."), std::string::npos) << out << report;
    EXPECT_EQ(out.find(Base64(kEicar).substr(0, 40)), std::string::npos) << out;
    EXPECT_NE(report.find("Att : invoice.com <Attachment Deleted or Renamed. Possibly Virus>"), std::string::npos)
        << report;
  }
}

}  // namespace
