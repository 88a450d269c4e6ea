// An anti-virus update end to end: a download as the downloader leaves it is
// committed by the next start of the real engine program, the running scan
// server (dunmere with the libclamav engine) reloads through the engine's
// scanner binding, the next scan finds the new signature, the virus-name
// list is regenerated, and "VIRUSDATAUPDATED" reaches a listener on the bus.
// A copy that fails midway leaves the old database in service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_test_support.h"
#include "engine/run/av_update.h"
#include "platform/msg_bus_testutil.h"
#include "platform/process.h"
#include "scanservice/client/scan_fixture.h"

namespace px::engine {

using namespace px::test;

namespace {

using px::test::read_file;
using px::test::write_file;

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
                                               "[config]\r\ntempdir=" +
                                               download_ + "\r\ndestdir=" + db_ + "\r\n");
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

// A gateway that mail keeps busy, with the real dispatcher: the polling
// engine never idles, yet a download that comes in goes into service after
// the message in hand. The engine ends its run between two messages, the
// dispatcher starts it again, the start installs the update and the scan
// server reloads. Mail is delivered all along.
TEST_F(AvUpdateEndToEnd, UpdateGoesIntoServiceWhileMailKeepsArriving) {
  SetUpInstall();
  StartServer();
  fs::copy_file(std::string(PX_BIN_DIR) + "/sorbek", install_ + "/sorbek");
  write_file(install_ + "/Sorbek.ini", "[Parcelox]\r\nProgram=parcelox\r\n");
  const std::string out = install_ + "/spool/out/", in = install_ + "/spool/in/";
  auto spool = [&](const std::string& name, const std::string& mail) {
    write_file(out + name + ".tmp", mail);
    fs::rename(out + name + ".tmp", out + name);
  };
  auto mail = [](const std::string& subject, const std::string& attachment) {
    return "X-Really-To: <bob@example.org>\r\nFrom: Mallory <mallory@outside.example>\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain\r\n\r\nSee attached.\r\n--b1\r\nContent-Type: application/octet-stream; "
           "name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64(attachment) + "--b1--\r\n";
  };
  auto delivered = [&](const std::string& name) { return read_file(in + name); };
  auto waiting = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) n += e.path().extension() == ".MS$" ? 1 : 0;
    return n;
  };
  // Each wait's limit only catches a hang: on a busy machine a sanitized
  // engine, its restart and the reload take long.
  auto wait_for = [](const std::function<bool()>& done) { return px::test::wait_for(done, 180000); };

  px::StartOptions o;
  o.working_dir = install_;
  const int output = ::open((root_ / "engine.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  o.stdout_fd = o.stderr_fd = output;
  px::Process dispatcher = px::Process::start({install_ + "/sorbek", install_}, o);
  if (output >= 0) ::close(output);
  ASSERT_TRUE(dispatcher);
  // A message every 500 ms, whatever else happens, while fewer than four
  // wait: the engine never runs out of mail, and on a busy machine it does
  // not fall ever further behind.
  std::atomic<bool> feeding{true};
  std::atomic<int> fed{0};
  std::thread feeder([&] {
    for (int n = 0; feeding; std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
      if (waiting() >= 4) continue;
      spool("F" + std::to_string(n) + ".MS$", mail("steady " + std::to_string(n), "steady data"));
      fed = ++n;
    }
  });
  EXPECT_TRUE(wait_for([&] { return !delivered("F2.MSG").empty(); })) << "mail does not flow";

  LeaveDownload();
  EXPECT_TRUE(wait_for([&] {
    return read_file(logs_ + "/REPORT.LOG").find("Database Reload Successful.") != std::string::npos;
  })) << "the update did not go into service";
  EXPECT_FALSE(fs::exists(install_ + "/DOWNLOAD.SEM"));
  spool("NEW.MS$", mail("new", "data " + kNewMarker + " data"));
  EXPECT_TRUE(wait_for([&] { return !delivered("NEW.MSG").empty(); }));
  const std::string fresh = delivered("NEW.MSG");
  EXPECT_NE(fresh.find("See attached."), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find(Base64("data " + kNewMarker + " data").substr(0, 40)), std::string::npos) << fresh;

  feeding = false;
  feeder.join();
  EXPECT_TRUE(wait_for([&] { return fs::is_empty(out); })) << "mail stays in the spool";
  for (int i = 0; i < fed; ++i) EXPECT_FALSE(delivered("F" + std::to_string(i) + ".MSG").empty()) << i;
  const std::string report = read_file(logs_ + "/REPORT.LOG");
  EXPECT_NE(report.find("An anti-virus update is waiting. Ending this run"), std::string::npos) << report;
  EXPECT_NE(report.find("AntiVirus Updates Complete."), std::string::npos) << report;
  EXPECT_NE(report.find("Vir : Parcelox.Test.New"), std::string::npos) << report;

  write_file(install_ + "/SORBEK.SEM", "");
  write_file(install_ + "/EXITSCAN.SEM", "");
  if (dispatcher.wait(180000) != px::WaitResult::Signaled) {
    dispatcher.terminate(1);
    ADD_FAILURE() << "the dispatcher did not stop";
  }
}

}  // namespace

}  // namespace px::engine
