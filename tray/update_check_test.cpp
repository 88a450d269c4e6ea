// The update check and the connectivity probe against a scripted version
// service on loopback, directly and through tinyproxy; the downloader is a
// recording stand-in.
#include "tray/update_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <memory>

#include "desktop/common/clock.h"
#include "desktop/common/gui_test_support.h"
#include "platform/msg_bus.h"
#include "platform/profile.h"
#include "tray/tray_test_support.h"
#include "tray/tray_window.h"

namespace {

using px::traytest::Installation;
using px::traytest::wait_for;
using px::traytest::fs::exists;

// A port nobody listens on at the moment.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The scripted version service (testdata/version_server.py).
class VersionServer {
 public:
  explicit VersionServer(const std::string& requestLog) : log_(requestLog) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    px::StartOptions o;
    o.stdout_fd = fds[1];
    process_ = px::Process::start(
        {"/usr/bin/python3", std::string(PX_SOURCE_DIR) + "/tray/testdata/version_server.py", requestLog}, o);
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
  }
  ~VersionServer() {
    if (process_) {
      process_.terminate(9);
      process_.wait(10000);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() const { return px::traytest::file_lines(log_); }

 private:
  std::string log_;
  px::Process process_;
  int port_ = 0;
};

class Tinyproxy {
 public:
  Tinyproxy(const std::string& dir, const std::string& user, const std::string& password) {
    port_ = FreePort();
    const std::string conf = dir + "/tinyproxy.conf";
    px::test::write_file(conf, "Port " + std::to_string(port_) +
                                   "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                   "Allow 127.0.0.1\nBasicAuth " +
                                   user + " " + password + "\nLogLevel Warning\n");
    process_ = px::Process::start({"/usr/bin/tinyproxy", "-d", "-c", conf});
    wait_for([&] { return Accepts(port_); });
  }
  ~Tinyproxy() {
    if (process_) {
      process_.terminate(9);
      process_.wait(10000);
    }
  }
  int port() const { return port_; }

 private:
  px::Process process_;
  int port_ = 0;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PARCELOX_TEST_TIMESCALE", "0.05", 1);
    px::test::app();
    inst_.installRecorder("download");
    ASSERT_GT(server_.port(), 0);
    px::setClock(QDateTime(QDate(2026, 12, 20), QTime(10, 0)));
  }
  void TearDown() override {
    form_.reset();
    px::setClock(QDateTime());
  }
  px::lanter::TFLantern& start(const std::string& config, const std::string& rest = "") {
    EXPECT_TRUE(inst_.writeIni("[Config]\r\n" + config + rest));
    form_ = std::make_unique<px::lanter::TFLantern>(inst_.context());
    EXPECT_TRUE(form_->FormCreate());
    return *form_;
  }
  std::string config(const char* key) const {
    return px::profile_get_string(inst_.path("Parcelox.ini"), "Config", key, "<missing>");
  }
  // Runs the event loop until the log's last line is `line`.
  bool logEndsWith(const std::string& line) {
    return px::test::spinUntil([&] {
      const auto lines = inst_.autoFtp();
      return !lines.empty() && lines.back() == line;
    });
  }
  std::vector<std::string> downloads() const { return inst_.records("download"); }

  Installation inst_;
  VersionServer server_{inst_.root().sub("requests.log")};
  std::unique_ptr<px::lanter::TFLantern> form_;
};

TEST_F(UpdateCheckTest, UpdateNowStartsTheDownloaderAndTheNextPollFindsTheVersionsMatch) {
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start(
      "AutomaticDownload=1\r\nConnectViaProxy=0\r\nCheckInterval=3\r\nVersionRequestTime=90\r\n"
      "HTTPHOST=" +
      server_.url("/version") + "\r\n");
  ASSERT_GE(px::post_broadcast(px::register_window_message("UM_UPDATENOW")), 1);
  ASSERT_TRUE(logEndsWith("New Version Found Invoking Downloader..."));
  ASSERT_TRUE(wait_for([&] { return downloads() == std::vector<std::string>{"/a"}; }));
  EXPECT_EQ(config("Lastver"), "12/13/2026 22:05:00");
  EXPECT_TRUE(f.Update->enabled());
  EXPECT_EQ(f.Update->interval(), 3 * 60000);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"Cache-Control\": \"no-cache\""), std::string::npos) << requests[0];

  f.updateCheck().UpdateTimer();
  ASSERT_TRUE(logEndsWith("Anti-virus Version Matches..."));
  EXPECT_EQ(f.Update->interval(), 90 * 60000);
  EXPECT_EQ(downloads().size(), 1u);
}

TEST_F(UpdateCheckTest, AnswersOfThePoll) {
  struct Row {
    const char* path;
    const char* last;  // the log's last line
    int interval;      // of Update afterwards
    bool downloader;
  };
  const Row rows[] = {
      {"/missing", "Error: 404  Not Found Version Request Failed...", 150000, false},
      {"/dribble", "New Version Found Invoking Downloader...", 150000, true},  // the whole body counts
      {"/plain", "Anti-virus Version Matches...", 3600000, false},
      {"/hang", "Error: 28  Timeout was reached Version Request Failed...", 150000, false},
  };
  ASSERT_TRUE(inst_.startDispatcher());
  for (const Row& r : rows) {
    px::traytest::fs::remove(inst_.sys("download.log"));
    px::traytest::fs::remove(inst_.path("AutoFtp.log"));
    px::lanter::TFLantern& f =
        start("AutomaticDownload=1\r\nConnectViaProxy=0\r\nHTTPHOST=" + server_.url(r.path) + "\r\n");
    f.updateCheck().UpdateTimer();
    EXPECT_FALSE(f.Update->enabled()) << r.path;  // a request in flight
    EXPECT_TRUE(logEndsWith(r.last)) << r.path << ": " << (inst_.autoFtp().empty() ? "" : inst_.autoFtp().back());
    EXPECT_TRUE(f.Update->enabled()) << r.path;
    EXPECT_EQ(f.Update->interval(), r.interval) << r.path;
    if (r.downloader) {
      EXPECT_TRUE(wait_for([&] { return exists(inst_.sys("download.log")); })) << r.path;
    } else {
      QTest::qWait(100);
      EXPECT_FALSE(exists(inst_.sys("download.log"))) << r.path;
    }
    form_.reset();
  }
}

TEST_F(UpdateCheckTest, DetailLinesAtTheHigherDebugLevel) {
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start(
      "AutomaticDownload=1\r\nConnectViaProxy=0\r\nDebugLevel=5\r\nLogFilePath=\r\n"
      "HTTPHOST=" +
      server_.url("/missing") + "\r\n");
  f.updateCheck().UpdateTimer();
  ASSERT_TRUE(logEndsWith("Error: 404  Not Found Version Request Failed..."));
  EXPECT_EQ(inst_.autoFtp(), (std::vector<std::string>{
                                 "Starting Parcelox Updater - Build 1.0",
                                 "Log file path not found in Parcelox.Ini. Using Application path...",
                                 "Check Interval time not found in Parcelox.ini. Using \"150000\" as default",
                                 "Requesting version information from URL  " + server_.url("/missing"),
                                 "HTTP Response: ",
                                 "HTTP ReasonPhrase: Not Found",
                                 "Error: 404  Not Found Version Request Failed...",
                             }));
}

// A login in the version address goes to the server; the log shows the
// address with "****" for its password.
TEST_F(UpdateCheckTest, AnAddressLoginStaysOutOfTheLog) {
  ASSERT_TRUE(inst_.startDispatcher());
  const std::string port = std::to_string(server_.port());
  px::lanter::TFLantern& f = start(
      "AutomaticDownload=1\r\nConnectViaProxy=0\r\nDebugLevel=5\r\n"
      "HTTPHOST=http://tray:TrayS3cret@127.0.0.1:" +
      port + "/missing\r\n");
  f.updateCheck().UpdateTimer();
  ASSERT_TRUE(logEndsWith("Error: 404  Not Found Version Request Failed..."));
  const auto lines = inst_.autoFtp();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Requesting version information from URL  http://tray:****@127.0.0.1:" + port + "/missing"),
            lines.end());
  EXPECT_EQ(px::test::read_file(inst_.path("AutoFtp.log")).find("TrayS3cret"), std::string::npos);
}

TEST_F(UpdateCheckTest, NothingIsAskedWhileTheDispatcherIsDownOrTheDownloaderRuns) {
  px::lanter::TFLantern& f =
      start("AutomaticDownload=1\r\nConnectViaProxy=0\r\nHTTPHOST=" + server_.url("/version") + "\r\n");
  f.updateCheck().UpdateTimer();  // no dispatcher
  ASSERT_TRUE(inst_.startDispatcher());
  px::File downloading =
      px::File::open(inst_.path("download.lck"), px::GENERIC_WRITE, px::FILE_SHARE_NONE, px::Disposition::CreateAlways);
  ASSERT_TRUE(downloading);
  f.updateCheck().UpdateTimer();
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "LastSuccessfulDownload", "01/01/2020"));
  f.updateCheck().downloadTimer();
  QTest::qWait(300);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(downloads().empty());
  EXPECT_TRUE(f.download->enabled());
  // A stale downloader lock does not hold anything up.
  downloading.close();
  f.updateCheck().UpdateTimer();
  ASSERT_TRUE(logEndsWith("New Version Found Invoking Downloader..."));
  EXPECT_FALSE(exists(inst_.path("download.lck")));
}

// A folder in the downloader lock's place is no downloader that runs and
// no lock that went: nothing is asked or started, and AutoFtp.log says why
// once, however often the timers come.
TEST_F(UpdateCheckTest, AFolderInTheDownloaderLocksPlaceIsSaidOnceInTheLog) {
  px::lanter::TFLantern& f =
      start("AutomaticDownload=1\r\nConnectViaProxy=0\r\nHTTPHOST=" + server_.url("/version") + "\r\n");
  ASSERT_TRUE(inst_.startDispatcher());
  ASSERT_TRUE(px::traytest::fs::create_directory(inst_.path("download.lck")));
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "LastSuccessfulDownload", "01/01/2020"));
  for (int i = 0; i < 3; ++i) {
    f.updateCheck().UpdateTimer();
    f.updateCheck().downloadTimer();
  }
  QTest::qWait(300);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(downloads().empty());
  int said = 0;
  for (const std::string& line : inst_.autoFtp())
    if (line.find("download.lck is a folder, not the downloader's lock") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
}

TEST_F(UpdateCheckTest, SuccessSemaphoreAndTheNetworkPathType) {
  ASSERT_TRUE(inst_.startDispatcher());
  ASSERT_TRUE(inst_.write("success.sem", ""));
  px::lanter::TFLantern& f = start(
      "AutomaticDownload=1\r\nConnectViaProxy=0\r\nDownloadType=1\r\n"
      "HTTPHOST=" +
      server_.url("/version") + "\r\n");
  f.updateCheck().UpdateTimer();
  EXPECT_FALSE(exists(inst_.path("success.sem")));
  EXPECT_EQ(f.Update->interval(), 3600000);
  QTest::qWait(200);
  EXPECT_TRUE(server_.requests().empty());

  ASSERT_TRUE(inst_.write("success.sem", ""));
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "DownloadType", "3"));
  f.updateCheck().UpdateTimer();
  EXPECT_FALSE(exists(inst_.path("success.sem")));
  EXPECT_EQ(f.Update->interval(), 1800000);
  EXPECT_EQ(inst_.autoFtp().back(), "Invoking network downloader...");
  ASSERT_TRUE(wait_for([&] { return downloads() == std::vector<std::string>{"/a"}; }));
  px::traytest::fs::remove(inst_.path("download"));
  f.updateCheck().UpdateTimer();
  EXPECT_EQ(inst_.autoFtp().back(), "Cannot find Download.exe!");
}

TEST_F(UpdateCheckTest, ThroughTheProxyItsLoginGoesToTheProxyOnlyAndNeverIntoTheLog) {
  Tinyproxy proxy(inst_.root().str(), "tray", "s3cret-pw");
  ASSERT_TRUE(inst_.startDispatcher());
  const std::string port = std::to_string(proxy.port());
  px::lanter::TFLantern& f =
      start("AutomaticDownload=1\r\nConnectViaProxy=1\r\nDebugLevel=9\r\nHTTPHOST=" + server_.url("/version") + "\r\n",
            "[HTTP]\r\nHTTPProxyserver=127.0.0.1\r\nHTTPProxyPort=0" + port +
                "\r\nHTTPProxyUsername=tray\r\nHTTPProxyPassword=s3cret-pw\r\n");
  EXPECT_TRUE(f.updateCheck().proxyValid());
  f.updateCheck().UpdateTimer();
  ASSERT_TRUE(logEndsWith("New Version Found Invoking Downloader..."));
  const auto lines = inst_.autoFtp();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Connecting via Proxy  127.0.0.1 : " + port), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Proxy Login Name tray"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Proxy Password ********"), lines.end());
  EXPECT_EQ(px::test::read_file(inst_.path("AutoFtp.log")).find("s3cret"), std::string::npos);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("tinyproxy"), std::string::npos) << requests[0];  // its Via header
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];

  // A refresh page from the proxy delays the next poll by its first digit.
  for (const auto& [content, interval] :
       std::vector<std::pair<std::string, int>>{{"5", 5000}, {"30", 3000}, {"X", 10000}, {"0", 150000}}) {
    ASSERT_TRUE(
        px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "HTTPHOST", server_.url("/refresh/" + content)));
    f.updateCheck().UpdateTimer();
    ASSERT_TRUE(px::test::spinUntil([&] { return f.Update->enabled(); })) << content;
    EXPECT_EQ(inst_.autoFtp().back(), "Delay page from proxy received. Waiting for proxy to connect to Internet...");
    EXPECT_EQ(f.Update->interval(), interval) << content;
  }

  // A page without a version through the proxy: the date-failed mark.
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "HTTPHOST", server_.url("/plain")));
  f.updateCheck().UpdateTimer();
  ASSERT_TRUE(logEndsWith("Cannot get version information from server... Unable to standardize date format..."));
  ASSERT_TRUE(px::test::spinUntil([&] { return f.Update->enabled(); }));
  EXPECT_TRUE(f.updateCheck().dateFailed());
  EXPECT_EQ(f.Update->interval(), 150000);
}

TEST_F(UpdateCheckTest, AWrongProxyPasswordIsAFailedRequest) {
  Tinyproxy proxy(inst_.root().str(), "tray", "right");
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f =
      start("AutomaticDownload=1\r\nConnectViaProxy=1\r\nHTTPHOST=" + server_.url("/version") + "\r\n",
            "[HTTP]\r\nHTTPProxyserver=127.0.0.1\r\nHTTPProxyPort=" + std::to_string(proxy.port()) +
                "\r\nHTTPProxyUsername=tray\r\nHTTPProxyPassword=wrong\r\n");
  f.updateCheck().UpdateTimer();
  // tinyproxy answers a wrong login with 401.
  ASSERT_TRUE(logEndsWith("Error: 401  Unauthorized Version Request Failed..."));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheckTest, InvalidProxySettingsAreLoggedAtStartAndSendNothing) {
  struct Row {
    std::string http;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"", {"Invalid proxy address specified...", "Invalid proxy port specified..."}},
      {"HTTPProxyserver=p\r\nHTTPProxyPort=80x\r\n", {"Invalid proxy port specified..."}},
      {"HTTPProxyserver=p\r\nHTTPProxyPort=80\r\nHTTPProxyUsername=u\r\n", {"Invalid proxy password specified..."}},
      {"HTTPProxyserver=p\r\nHTTPProxyPort=80\r\nHTTPProxyPassword=pw\r\n", {"Invalid proxy User Name specified..."}},
  };
  ASSERT_TRUE(inst_.startDispatcher());
  for (const Row& r : rows) {
    px::traytest::fs::remove(inst_.path("AutoFtp.log"));
    px::lanter::TFLantern& f =
        start("AutomaticDownload=1\r\nConnectViaProxy=1\r\nHTTPHOST=" + server_.url("/version") + "\r\n",
              "[HTTP]\r\n" + r.http);
    std::vector<std::string> want = r.lines;
    want.push_back("Starting Parcelox Updater - Build 1.0");
    EXPECT_EQ(inst_.autoFtp(), want) << r.http;
    EXPECT_FALSE(f.updateCheck().proxyValid());
    f.Update->setEnabled(true);
    f.updateCheck().UpdateTimer();
    EXPECT_TRUE(f.Update->enabled());  // nothing sent: the timer goes on
    form_.reset();
  }
  QTest::qWait(200);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheckTest, ProbeRunsWhenTheLastDownloadIsADayOld) {
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start("DNSlookupinterval=7\r\nConnectViaProxy=0\r\nDNSlookup=" + server_.url("/missing") +
                                   " , " + server_.url("/index.html") + "\r\nLastSuccessfulDownload=12/20/2026\r\n");
  f.updateCheck().downloadTimer();  // today: nothing asked
  EXPECT_TRUE(f.download->enabled());
  EXPECT_EQ(f.download->interval(), 7 * 60000);
  QTest::qWait(200);
  EXPECT_TRUE(server_.requests().empty());

  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "LastSuccessfulDownload", "12/19/2026"));
  f.updateCheck().downloadTimer();
  EXPECT_FALSE(f.download->enabled());
  ASSERT_TRUE(logEndsWith("New Version Found Invoking Hourly Scheduled Downloader..."));
  ASSERT_TRUE(wait_for([&] { return downloads() == std::vector<std::string>{"/b"}; }));
  EXPECT_EQ(server_.requests().size(), 2u);  // the first address failed, the second answered
  EXPECT_TRUE(f.download->enabled());
  EXPECT_EQ(f.updateCheck().probeIndex(), 0);
}

TEST_F(UpdateCheckTest, ProbeWritesItsBuiltInAddressAndEndsWhenAllAddressesFail) {
  ASSERT_TRUE(inst_.startDispatcher());
  px::lanter::TFLantern& f = start("ConnectViaProxy=0\r\nDNSlookup=\r\nLastSuccessfulDownload=12/20/2026\r\n");
  f.updateCheck().downloadTimer();  // the built-in address is written (and not asked today)
  EXPECT_EQ(config("DNSlookup"), "https://www.debian.org/index.html");
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "LastSuccessfulDownload", "garbage"));

  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "DNSlookup",
                                       server_.url("/missing") + "," + server_.url("/gone")));
  f.download->setEnabled(true);
  f.updateCheck().downloadTimer();
  ASSERT_TRUE(px::test::spinUntil([&] { return f.download->enabled(); }));
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(downloads().empty());

  // The dispatcher stops while an address is asked: the cycle ends and the
  // probe timer runs on.
  ASSERT_TRUE(px::profile_write_string(inst_.path("Parcelox.ini"), "Config", "DNSlookup",
                                       server_.url("/hang") + "," + server_.url("/index.html")));
  f.updateCheck().downloadTimer();
  EXPECT_FALSE(f.download->enabled());
  inst_.stopDispatcher();
  ASSERT_TRUE(px::test::spinUntil([&] { return f.download->enabled(); }));
  EXPECT_EQ(f.updateCheck().probeIndex(), 0);
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_TRUE(downloads().empty());
}

}  // namespace
