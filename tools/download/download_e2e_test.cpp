// An update end to end, from every kind of peer: `download /b` fetches a new
// ClamAV signature from the site, then the next start of the real engine
// installs it, the running scan server (dunmere) reloads, "VIRUSDATAUPDATED"
// reaches the bus, and a mail carrying the new signature's marker is
// reported infected.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/msg_bus_testutil.h"
#include "scanservice/client/scan_fixture.h"
#include "tools/download/download_test_support.h"

namespace {

using px::test::hex;
using px::test::read_file;
using px::test::write_file;
namespace fs = std::filesystem;

// The one string that ties the test together: new.ndb holds it as hex, while fresh.bin and the
// mail attachment hold it as plain text. They all build on this constant, so it can be changed
// here alone.
const std::string kNewMarker = "PARCELOX-DOWNLOADED-SIGNATURE-2718";

// One way to reach the site. An empty `logon` means no proxy, and a `kind` other than ftp or http
// takes the network branch of the test.
struct Way {
  const char* name;
  const char* kind;   // ftp, http, network
  const char* logon;  // proxy logon type for ftp; "proxy" for http
};

// Serves both TEST_P and TEST_F. GetParam() has a value only in the parameterised test, so the
// helpers here must not call it.
class UpdateEndToEnd : public px::test::ScanServiceTest, public ::testing::WithParamInterface<Way> {
 protected:
  // Each test calls this first: temp_ and site_ are empty until then, and Set() changes the
  // parcelox.ini written here.
  void SetUpInstall() {
    SetUpService("kavssdi.so");
    const std::string bin = PX_BIN_DIR;
    // copy_file throws when the target exists, so this can run only once for an installation.
    // "download_window" is left out, as a run with /b does not need it.
    for (const char* prog : {"parcelox", "welbrin", "brinmore", "fallowby", "download"})
      fs::copy_file(bin + "/" + prog, install_ + "/" + prog);
    fs::create_symlink(bin + "/kavvlg.so", install_ + "/kavvlg.so");
    fs::create_directories(install_ + "/spool/in");
    fs::create_directories(install_ + "/spool/out");
    temp_ = (root_ / "ftptemp").string();
    site_ = (root_ / "site" / "pub" / "update").string();
    fs::create_directories(temp_);
    fs::create_directories(site_);
    write_file(install_ + "/SMTP.INI",
               "[Config]\r\nthisdomain=example.org\r\nInDir=spool/in\r\nOutDir=spool/out\r\n"
               "[LocalDomains]\r\nexample.org=\r\n");
    // Username and Password must match the login given to the FTP peers. Tempdir is where
    // `download` leaves its files, DestDir where the engine installs them.
    write_file(install_ + "/parcelox.ini",
               "[General]\r\nDebug=5\r\nReportDirectory=" + logs_ +
                   "\r\nPerformLocalScan=1\r\nPrimaryDomain=example.org\r\n"
                   "[Config]\r\nTempdir=" +
                   temp_ + "\r\nDestDir=" + db_ + "\r\nLogFilePath=" + logs_ +
                   "\r\nUsername=updater\r\nPassword=site-secret\r\nLastver=03/01/2024 09:00:00\r\n");
    // The site: the database list, the new signature and a database file
    // of the outside format.
    write_file(site_ + "/AVP.SET", "; database\r\nparcelox-test.ndb\r\nnew.ndb\r\n");
    // Target 0 and offset * let the signature match in a file of any type at any position. In
    // fresh.bin the marker starts at byte 5, after "data ".
    write_file(site_ + "/new.ndb", "Parcelox.Test.New:0:*:" + hex(kNewMarker) + "\n");
    // The stated length equals the real one: 1000 is 0x3E8, so bytes 140 to 143 are E8 03 00 00.
    // AVP.SET does not name this file, yet the test expects it to be installed too.
    write_file(site_ + "/kav0001.avc", dltest::Avc(1000, 1000));
  }

  // Has to return void, because ASSERT_TRUE leaves by a plain return. A failed write therefore
  // marks the test as failed but ends only this call.
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(px::profile_write_string(install_ + "/parcelox.ini", section, key, value));
  }

  // The switch must be the sole argument: with any other command line `download` turns into the
  // window program, which this installation does not have.
  int RunDownload() {
    px::StartOptions o;
    o.working_dir = install_;
    o.extra_env = {"QT_QPA_PLATFORM=offscreen", "PARCELOX_MSGBOX_LOG=" + (root_ / "boxes.log").string()};
    return static_cast<int>(px::run_and_wait({install_ + "/download", "/b"}, o, 120000));
  }
  int RunEngine() {
    px::StartOptions o;
    o.working_dir = install_;
    return static_cast<int>(px::run_and_wait({install_ + "/parcelox"}, o, 120000));
  }

  // A mail whose attachment carries the new signature's marker.
  void SpoolMarkedMail() {
    // The part has no transfer encoding, so the marker stands readable in the mail and can be
    // searched for after delivery. The closing CRLF is needed because the boundary must begin a
    // line.
    const std::string attachment = "data " + kNewMarker + " data\r\n";
    write_file(install_ + "/spool/out/NEWSIG.MS$",
               "X-Really-To: <bob@example.org>\r\n"
               "From: alice@outside.example\r\nTo: bob@example.org\r\nSubject: new signature\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
               "--b1\r\nContent-Type: application/octet-stream; name=\"marked.bin\"\r\n"
               "Content-Disposition: attachment; filename=\"marked.bin\"\r\n\r\n" +
                   attachment + "--b1--\r\n");
  }

  std::string temp_, site_;
};

TEST_P(UpdateEndToEnd, DownloadThenTheEngineCommitsAndScansWithTheNewSignature) {
  const Way way = GetParam();
  SetUpInstall();
  // Lives to the end of the test, since its destructor kills the servers. The Peer references
  // below stay valid as more peers are added, each being allocated on its own.
  dltest::Peers peers((root_ / "peers").string());
  const std::string kind = way.kind;
  const std::string logon = way.logon;
  if (kind == "ftp") {
    Set("Config", "DownloadType", "1");
    Set("Config", "FtpHost", "127.0.0.1");
    Set("Config", "SourceDir", "/pub/update");
    int site_port = 0;
    if (logon == "1" || logon == "2") {
      std::vector<std::string> options{"--user", logon == "1" ? "updater@127.0.0.1" : "updater", "--password",
                                       "site-secret"};
      if (logon == "2")
        options.insert(options.end(), {"--mode", "proxy2", "--proxy-user", "updater", "--proxy-reply",
                                       "331 proxy ready, say OPEN", "--site", "127.0.0.1"});
      if (logon == "1") options.insert(options.end(), {"--mode", "proxy1"});
      dltest::Peer& proxy = peers.ScriptedFtp(site_, options);
      Set("FTP", "FTPProxyPort", std::to_string(proxy.port()));
      // The standard FTP port, where the test starts no server: the scripted proxy itself serves
      // the files of site_.
      site_port = 21;
    } else {
      // The root is two levels above site_, so that SourceDir "/pub/update" leads to it.
      dltest::Peer& ftp = peers.Pyftpd((root_ / "site").string(), "updater", "site-secret");
      site_port = ftp.port();
      if (logon == "4") {
        dltest::Peer& socks = peers.Socks();
        Set("FTP", "FTPProxyPort", std::to_string(socks.port()));
        Set("FTP", "SocksVersion", "5");
      } else {
        // Reached without a logon and with logon 3. The test starts nothing on port 1, so with
        // logon 3 a run that tried the proxy there would fail.
        Set("FTP", "FTPProxyPort", "1");
      }
    }
    Set("Config", "FtpPort", std::to_string(site_port));
    // The ini has no ConnectViaProxy until it is set here, so the direct case runs without that
    // key. The proxy password is set even for peers that ask for none, which lets the log check
    // below cover it.
    if (!logon.empty()) {
      Set("Config", "ConnectViaProxy", "1");
      Set("FTP", "ProxyLogonType", logon);
      Set("FTP", "FTPProxyServer", "127.0.0.1");
      Set("FTP", "FTPProxyUserName", "proxyuser");
      Set("FTP", "FTPProxyPassword", "proxy-secret");
    }
  } else if (kind == "http") {
    // Lists the files present now by name and size, such as "kav0001.avc 1000", so it must follow
    // SetUpInstall().
    dltest::WriteDirList(site_);
    dltest::Peer& web = peers.HttpServer(site_);
    Set("Config", "DownloadType", "2");
    Set("Config", "HTTPHost", "http://127.0.0.1:" + std::to_string(web.port()));
    Set("Config", "SourceURL", "http://127.0.0.1:" + std::to_string(web.port()));
    if (logon == "proxy") {
      // These credentials must agree with HTTPProxyUserName and HTTPProxyPassword below.
      dltest::Peer& proxy = peers.HttpScript(site_, {"--proxy-auth", "webuser:web-secret"});
      Set("Config", "ConnectViaProxy", "1");
      Set("HTTP", "HTTPProxyServer", "127.0.0.1");
      Set("HTTP", "HTTPProxyPort", std::to_string(proxy.port()));
      Set("HTTP", "HTTPProxyUserName", "webuser");
      Set("HTTP", "HTTPProxyPassword", "web-secret");
    }
  } else {
    Set("Config", "DownloadType", "3");
    Set("Config", "SourceUNCPath", site_);
  }

  // The server starts before the update and so holds the old database. Scanning fresh.bin must
  // give 0 now, or the 1 at the end would prove nothing about the update.
  StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  const std::string fresh = (root_ / "fresh.bin").string();
  write_file(fresh, "data " + kNewMarker + " data");
  ASSERT_EQ(0, Scan(fresh));
  // Created before the engine runs, so that its notice is not missed.
  px::test::BusMessageCounter notices("VIRUSDATAUPDATED");

  ASSERT_EQ(0, RunDownload()) << read_file(logs_ + "/Download.log");
  const std::string log = read_file(logs_ + "/Download.log");
  for (const char* secret : {"site-secret", "proxy-secret", "web-secret"})
    EXPECT_EQ(std::string::npos, log.find(secret)) << log;
  // `download` only hands over: it leaves "download.sem" for the engine and the files in Tempdir.
  // "success.sem" must be absent because of /b.
  ASSERT_TRUE(fs::exists(install_ + "/download.sem")) << log;
  EXPECT_FALSE(fs::exists(install_ + "/success.sem"));
  EXPECT_TRUE(fs::exists(temp_ + "/new.ndb"));

  // Spooled before the engine's only start, so that one run has to install the signature and then
  // scan this mail with it.
  SpoolMarkedMail();
  ASSERT_EQ(0, RunEngine());
  EXPECT_FALSE(fs::exists(install_ + "/download.sem"));
  EXPECT_EQ(read_file(site_ + "/new.ndb"), read_file(db_ + "/new.ndb"));
  EXPECT_TRUE(fs::exists(db_ + "/kav0001.avc"));
  // The notice comes from another process and may arrive late; this waits at most 500 times 10 ms,
  // about 5 seconds, and stops at the first one.
  for (int i = 0; i < 500 && notices.seen == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, notices.seen);
  // The server reloaded on the engine's word: this client never asked it to.
  std::string name;
  EXPECT_EQ(1, Scan(fresh, &name));
  // rfind from position 0 tests for a prefix: the name may go on after it, as ClamAV appends
  // ".UNOFFICIAL" to names from unsigned databases.
  EXPECT_EQ(0u, name.rfind("Parcelox.Test.New", 0)) << name;
  const std::string report = read_file(logs_ + "/REPORT.LOG");
  EXPECT_NE(std::string::npos, report.find("AntiVirus Updates Complete.")) << report;
  EXPECT_NE(std::string::npos, report.find("Parcelox.Test.New")) << report;
  // The mail spooled as NEWSIG.MS$ in spool/out is expected as NEWSIG.MSG in spool/in, without the
  // marker.
  const std::string delivered = read_file(install_ + "/spool/in/NEWSIG.MSG");
  EXPECT_EQ(std::string::npos, delivered.find(kNewMarker)) << delivered;
}

// The engine starts while another run holds "download.lck" and drops the
// waiting hand-over; the files stay in Tempdir. The next run finds them
// there with nothing new on the site and hands them over again, and the
// engine's next start installs them.
TEST_F(UpdateEndToEnd, AnUpdateTheEngineDroppedIsHandedOverByTheNextRun) {
  SetUpInstall();
  // The network path needs no peer process, and this test is about the hand-over, not the
  // transfer.
  Set("Config", "DownloadType", "3");
  Set("Config", "SourceUNCPath", site_);
  StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, RunDownload()) << read_file(logs_ + "/Download.log");
  ASSERT_TRUE(fs::exists(install_ + "/download.sem"));
  {
    // Held for this block only, since the next `download` run needs the lock. The engine must
    // still end with 0 when it drops an update.
    px::File held = px::File::open(install_ + "/download.lck", px::GENERIC_WRITE, px::FILE_SHARE_READ,
                                   px::Disposition::CreateAlways);
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(0, RunEngine());
  }
  EXPECT_FALSE(fs::exists(install_ + "/download.sem"));
  EXPECT_FALSE(fs::exists(db_ + "/new.ndb"));
  EXPECT_NE(std::string::npos, read_file(logs_ + "/REPORT.LOG").find("DOWNLOAD.LCK is held. Update dropped."));

  ASSERT_EQ(0, RunDownload()) << read_file(logs_ + "/Download.log");
  ASSERT_TRUE(fs::exists(install_ + "/download.sem")) << read_file(logs_ + "/Download.log");
  ASSERT_EQ(0, RunEngine());
  EXPECT_EQ(read_file(site_ + "/new.ndb"), read_file(db_ + "/new.ndb"));
  EXPECT_NE(std::string::npos, read_file(logs_ + "/REPORT.LOG").find("AntiVirus Updates Complete."));
}

// The last argument turns `name` into the test's suffix, so names must be unique and use only
// letters, digits and underscores. A new ftp logon other than 1, 2 or 4 gets the pyftpdlib site
// and proxy port 1.
INSTANTIATE_TEST_SUITE_P(EveryPeer, UpdateEndToEnd,
                         ::testing::Values(Way{"FtpDirect", "ftp", ""}, Way{"FtpUserAtHost", "ftp", "1"},
                                           Way{"FtpOpenSite", "ftp", "2"}, Way{"FtpPassive", "ftp", "3"},
                                           Way{"FtpSocks5", "ftp", "4"}, Way{"Http", "http", ""},
                                           Way{"HttpProxy", "http", "proxy"}, Way{"NetworkPath", "network", ""}),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
