// The update downloader as the tray monitor and the console start it: the
// real program against real servers on loopback, judged by the files,
// settings, log lines and message boxes it leaves.
#include "tools/download/download_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "desktop/common/gui_test_support.h"
#include "tools/download/download_test_support.h"

namespace {

using namespace dltest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Two files with the same content (without printing megabytes on failure).
::testing::AssertionResult SameFile(const std::string& a, const std::string& b) {
  const std::string x = read_file(a), y = read_file(b);
  if (x == y && fs::exists(a)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " (" << x.size() << " bytes) differs from " << b << " (" << y.size()
                                       << " bytes)";
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = inst_.dir() + "/site/pub/update";
    WriteSite(site_);
  }
  Installation inst_;
  Peers peers_{inst_.dir() + "/peers"};
  std::string site_;
};

// --- FTP ----------------------------------------------------------------

TEST_F(Download, FtpFetchesTheChangedFilesAndHandsThemOver) {
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "updater", "s3cret-login");
  inst_.Ftp(ftp.port(), "updater", "s3cret-login");
  inst_.Set("Config", "Lastver", "12/01/2003 10:00:00");
  // notes.txt is installed already at its size; kav0001.avc is outdated.
  write_file(inst_.dest() + "/notes.txt", "update notes\r\n");
  write_file(inst_.dest() + "/kav0001.avc", Avc(3000, 3000));

  const RunResult r = inst_.Start({"/b"}, {"PARCELOX_CLOCK=2024-03-05 15:07:09"});
  EXPECT_EQ(0, r.code) << r.log;
  EXPECT_TRUE(SameFile(site_ + "/kav0001.avc", inst_.temp() + "/kav0001.avc"));
  EXPECT_TRUE(SameFile(site_ + "/AVP.SET", inst_.temp() + "/AVP.SET"));
  EXPECT_FALSE(fs::exists(inst_.temp() + "/notes.txt"));
  EXPECT_TRUE(inst_.Exists("download.sem"));
  EXPECT_FALSE(inst_.Exists("success.sem"));
  EXPECT_FALSE(inst_.Exists("download.lck"));
  EXPECT_EQ("12/01/2003 10:00:00", inst_.Get("Config", "Lastver"));
  EXPECT_EQ("12/01/2003 10:00:00", inst_.Get("Config", "oldlastver"));
  EXPECT_EQ("05-Mar-2024  3:07 PM", inst_.Get("Config", "LastUpdate"));
  EXPECT_EQ("03/05/2024", inst_.Get("Config", "LastSuccessfulDownload"));
  for (const char* line :
       {"Automatic FTP Downloader Ver 1.0.\r\n",
        "03/05/2024 15:07:09 Starting Automatic FTP session to host 127.0.0.1 \r\n",
        "Connecting to ftp host <Direct Connection>...\r\n",
        "Logged in to remote FTP server. Changing working directory...\r\n", "Directory listing requested...\r\n",
        "Successfully Downloaded file - kav0001.avc (4000)\r\n", "Successfully Downloaded file - avp.set (",
        "Downloaded 2 files.Terminating session...\r\n", " Terminating FTP session\r\n"})
    EXPECT_TRUE(Has(r.log, line)) << line << "\n" << r.log;
  EXPECT_TRUE(Has(peers_.pyftpd_log(), "CWD /pub/update")) << peers_.pyftpd_log();
  // The sizes are asked in binary mode, each name's by one SIZE that
  // nothing follows up: no "REST 0" the run never meant.
  for (const char* command : {"<- TYPE I\n", "<- SIZE notes.txt\n", "<- SIZE kav0001.avc\n", "<- SIZE AVP.SET\n"})
    EXPECT_TRUE(Has(peers_.pyftpd_log(), command)) << command << peers_.pyftpd_log();
  EXPECT_FALSE(Has(peers_.pyftpd_log(), "<- REST")) << peers_.pyftpd_log();
  EXPECT_TRUE(inst_.StrayFiles({"download.sem"}).empty());

  // Everything the same now: bookkeeping only, no hand-over.
  std::filesystem::remove(inst_.install() + "/download.sem");
  for (const char* f : {"kav0001.avc", "AVP.SET"})
    std::filesystem::rename(inst_.temp() + "/" + f, inst_.dest() + "/" + f);
  inst_.Set("Config", "Lastver", "12/02/2003 10:00:00");
  const RunResult again = inst_.Start({"/a"});
  EXPECT_EQ(0, again.code) << again.log;
  EXPECT_TRUE(Has(again.log, "Local file sizes matching remote files. Terminating session...")) << again.log;
  EXPECT_FALSE(inst_.Exists("download.sem"));
  EXPECT_FALSE(inst_.Exists("success.sem"));
  EXPECT_EQ("12/02/2003 10:00:00", inst_.Get("Config", "Lastver"));
}

// The finish step by the way the run was started and how it went.
TEST_F(Download, FinishStepByArgumentAndOutcome) {
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "u", "pw-finish");
  inst_.Ftp(ftp.port(), "u", "pw-finish");
  struct Case {
    std::vector<std::string> args;
    const char* outcome;  // "fetched", "nothing", "badavc"
    bool sem, success;
    int code;
  } cases[] = {
      {{"/a"}, "fetched", true, true, 0},   {{"/b"}, "fetched", true, false, 0},  {{}, "fetched", true, true, 0},
      {{"/a"}, "nothing", false, false, 0}, {{"/B"}, "nothing", false, false, 0}, {{}, "nothing", false, false, 0},
      {{"/A"}, "badavc", false, false, 1},  {{"/b"}, "badavc", false, false, 1},  {{}, "badavc", false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outcome) + " " + (c.args.empty() ? "(none)" : c.args[0]));
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(inst_.dest())) fs::remove(e.path());
    for (const char* f : {"download.sem", "success.sem"}) fs::remove(inst_.install() + "/" + f);
    inst_.Set("Config", "Lastupdate", "");
    write_file(site_ + "/kav0001.avc", Avc(4000, std::string(c.outcome) == "badavc" ? 3999 : 4000));
    if (std::string(c.outcome) == "nothing") {
      for (const char* f : {"kav0001.avc", "AVP.SET", "notes.txt"})
        fs::copy_file(site_ + "/" + f, inst_.dest() + "/" + f);
    }
    const RunResult r = inst_.Start(c.args);
    EXPECT_EQ(c.code, r.code) << r.log;
    EXPECT_EQ(c.sem, inst_.Exists("download.sem"));
    EXPECT_EQ(c.success, inst_.Exists("success.sem"));
    EXPECT_EQ(c.code == 0, inst_.Get("Config", "Lastupdate") != "") << inst_.Get("Config", "Lastupdate");
    if (std::string(c.outcome) == "badavc") {
      EXPECT_TRUE(Has(r.log, inst_.temp() + "/kav0001.avc : Integrity check failed!")) << r.log;
      EXPECT_FALSE(fs::exists(inst_.temp() + "/kav0001.avc"));
    }
    EXPECT_EQ("0", inst_.Get("Config", "Fileno"));
    EXPECT_TRUE(inst_.LockFree());
  }
}

// Every way of reaching the update site: direct, the four logon types of a
// proxy (the scripted proxy plays both proxy and site; dante carries SOCKS).
TEST_F(Download, ProxyLogonTypes) {
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "siteuser", "site-pass");
  struct Case {
    const char* name;
    std::string type;
    std::string socks;
  } cases[] = {{"user@host", "1", ""}, {"open site", "2", ""}, {"passive", "3", ""},
               {"socks 5", "4", "5"},  {"socks 4", "4", "4"},  {"socks 4A", "4", "4A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
    fs::remove(inst_.install() + "/download.sem");
    inst_.Ftp(ftp.port(), "siteuser", "site-pass");
    inst_.Set("Config", "ConnectViaProxy", "1");
    inst_.Set("FTP", "ProxyLogonType", c.type);
    inst_.Set("FTP", "FTPProxyUserName", "proxyuser");
    inst_.Secret("FTP", "FTPProxyPassword", "proxy-secret");
    inst_.Set("FTP", "SocksVersion", c.socks);
    inst_.Set("FTP", "FTPProxyServer", "127.0.0.1");
    std::string expect_line;
    std::optional<Peers> own;
    if (c.type == "1") {
      own.emplace(inst_.dir() + "/peers1");
      Peer& proxy =
          own->ScriptedFtp(site_, {"--mode", "proxy1", "--user", "siteuser@127.0.0.1:2121", "--password", "site-pass"});
      inst_.Set("FTP", "FTPProxyPort", std::to_string(proxy.port()));
      inst_.Set("Config", "FtpPort", "2121");
      inst_.Set("Config", "AddPortToHost", "1");
      expect_line = "Connecting to proxy server  127.0.0.1 <Logon Type: user@hostname>...";
    } else if (c.type == "2") {
      own.emplace(inst_.dir() + "/peers2");
      // The proxy hears the site's user name too: no logon type sends the
      // proxy's own.
      Peer& proxy =
          own->ScriptedFtp(site_, {"--mode", "proxy2", "--proxy-user", "siteuser", "--proxy-reply", "550 say OPEN",
                                   "--site", "127.0.0.1", "--user", "siteuser", "--password", "site-pass"});
      inst_.Set("FTP", "FTPProxyPort", std::to_string(proxy.port()));
      expect_line = "Connecting to proxy server 127.0.0.1  <Logon Type: Open Site>...";
    } else if (c.type == "3") {
      inst_.Set("FTP", "FTPProxyPort", "1");
      expect_line = "Connecting to FTP host <Passive Mode Enabled>...";
    } else if (c.socks == "4A") {
      own.emplace(inst_.dir() + "/peers4a");
      Peer& socks = own->Socks4a();
      inst_.Set("Config", "FtpHost", "localhost");
      inst_.Set("FTP", "FTPProxyPort", std::to_string(socks.port()));
      expect_line = "Connecting to ftp host <Socks Mode Enabled>...";
    } else {
      own.emplace(inst_.dir() + "/peers4");
      Peer& socks = own->Socks();
      inst_.Set("FTP", "FTPProxyPort", std::to_string(socks.port()));
      expect_line = "Connecting to ftp host <Socks Mode Enabled>...";
    }
    const RunResult r = inst_.Start({"/b"});
    EXPECT_EQ(0, r.code) << r.log;
    EXPECT_TRUE(Has(r.log, expect_line)) << r.log;
    EXPECT_TRUE(SameFile(site_ + "/kav0001.avc", inst_.temp() + "/kav0001.avc"));
    EXPECT_TRUE(inst_.Exists("download.sem"));
    if (c.type == "1") {
      EXPECT_TRUE(Has(own->script_log(), "USER siteuser@127.0.0.1:2121\n")) << own->script_log();
    }
    if (c.socks == "4A") {
      // The relay resolved the site's name: the request was of the 4A kind.
      EXPECT_TRUE(Has(own->socks_log(), "4A localhost:" + std::to_string(ftp.port()) + "\n")) << own->socks_log();
    }
    if (c.type == "2") {
      const std::string log = own->script_log();
      const auto proxy_user = log.find("USER siteuser\n");
      const auto open = log.find("OPEN 127.0.0.1\n");
      const auto site_user = log.find("USER siteuser\n", proxy_user + 1);
      EXPECT_TRUE(proxy_user < open && open < site_user && site_user != std::string::npos) << log;
      EXPECT_TRUE(Has(log, "PORT ")) << log;
    }
    // The proxy's own password is never sent.
    if (own && c.type != "4") {
      EXPECT_FALSE(Has(own->script_log(), "proxy-secret"));
    }
  }
}

// A site that fails ends the run without a hand-over and without a file
// outside Tempdir; the stamp of the failed attempt is kept for a resume.
TEST_F(Download, FtpFailuresAreFailures) {
  struct Case {
    const char* fault;
    std::vector<std::string> options;
    const char* line;
    bool times_out = false;  // the fault is a time-out: run on a shortened clock
  } cases[] = {
      {"login refused", {"--fault", "login530"}, "Error Occured:  530 login incorrect"},
      {"RETR refused", {"--fault", "retr550"}, "Error Occured:  550 cannot retrieve"},
      {"dropped mid-file", {"--fault", "drop"}, "Error Occured:  Connection to the server lost after "},
      {"SIZE not understood", {"--fault", "size500"}, "Error Occured:  500 SIZE not understood"},
      // The files are read to their end and compared with what SIZE said.
      {"SIZE smaller than the file",
       {"--fault", "sizeshort"},
       "Error Occured:  More than the 10 bytes announced arrived\r\n"},
      {"silent server", {"--fault", "silence"}, "Ftp session timed out...\r\nError : Time Out !!!\r\n", true},
      // Each line restarts the run's time-out; the client's own, from the
      // same setting, ends the wait for the reply.
      {"a greeting that never ends",
       {"--fault", "trickle"},
       "Ftp session timed out...\r\nError : Time Out !!!\r\n",
       true},
      {"names outside Tempdir", {"--names", ""}, "Error Occured:  ../x\r\nError Occured:  .\r\n"},
  };
  const std::string names = inst_.sub("peers") + "/names.txt";
  write_file(names, "../x\r\n.\r\nkav0001.avc\r\n");
  write_file(site_ + "/x", "escape");
  int n = 0;
  for (auto c : cases) {
    SCOPED_TRACE(c.fault);
    if (c.options[0] == "--names") c.options[1] = names;
    Peers peers(inst_.dir() + "/peers" + std::to_string(n++));
    c.options.insert(c.options.end(), {"--user", "u", "--password", "pw-fault"});
    Peer& ftp = peers.ScriptedFtp(site_, c.options);
    inst_.Ftp(ftp.port(), "u", "pw-fault");
    inst_.Set("Config", "Lastver", "12/01/2003 10:00:00");
    inst_.Set("Config", "Currentver", "");
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer slows the program several times over: its
    // time-out must still lie far above a fault reply's way.
    const RunResult r = inst_.Start({"/b"}, {"PARCELOX_TEST_TIMESCALE=0.1"}, 120000);
#else
    // Only the faults that are time-outs run on a shortened clock; the others
    // answer at once, and their time-out is a safety limit however busy the
    // machine.
    const RunResult r =
        inst_.Start({"/b"}, {c.times_out ? "PARCELOX_TEST_TIMESCALE=0.01" : "PARCELOX_TEST_TIMESCALE=1"}, 120000);
#endif
    EXPECT_EQ(1, r.code) << r.log;
    EXPECT_TRUE(Has(r.log, c.line)) << r.log;
    // The library's words for something else it tried are no reason.
    EXPECT_FALSE(Has(r.log, "inet_ntop")) << r.log;
    EXPECT_FALSE(inst_.Exists("download.sem"));
    EXPECT_EQ("", inst_.Get("Config", "Lastver"));
    if (std::string(c.fault) != "names outside Tempdir") {
      EXPECT_EQ("12/01/2003 10:00:00", inst_.Get("Config", "Currentver"));
    }
    if (c.options[1] == "sizeshort") {
      EXPECT_TRUE(fs::is_empty(inst_.temp()));
    }
    const auto stray = inst_.StrayFiles();
    EXPECT_TRUE(stray.empty()) << stray.front();
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
  }
}

// A real FTP server that hangs (it stops itself at one point of the
// session): the run ends by its time-out, says so, and hands nothing over;
// a file half fetched stays in Tempdir only under the name the next run
// resumes, never in DestDir, whose older copy stays as it was. A server
// that hangs only at QUIT, after every file came whole, still ends the run
// well.
TEST_F(Download, FrozenFtpServerEndsTheRunByItsTimeOut) {
  write_file(site_ + "/kav0001.avc", Avc(2000000, 2000000));
  const std::string old = Avc(1000, 1000);
  write_file(inst_.dest() + "/kav0001.avc", old);
  const struct {
    const char* stage;
    bool handed_over;
  } cases[] = {{"greeting", false}, {"login", false}, {"retr", false}, {"quit", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    Peers peers(inst_.dir() + "/frozen" + std::to_string(n++));
    Peer& ftp = peers.Pyftpd(inst_.dir() + "/site", "updater", "s3cret-login", c.stage);
    inst_.Ftp(ftp.port(), "updater", "s3cret-login");
    inst_.Set("Config", "Lastver", "12/01/2003 10:00:00");
    // The run's time-out is 1.8 s here; at QUIT it is 9 s, far above the
    // bound on the reply to QUIT.
    const RunResult r =
        inst_.Start({"/b"}, {c.handed_over ? "PARCELOX_TEST_TIMESCALE=0.05" : "PARCELOX_TEST_TIMESCALE=0.01"});
    EXPECT_TRUE(ftp.frozen()) << peers.pyftpd_log();
    EXPECT_EQ(c.handed_over ? 0 : 1, r.code) << r.log;
    // The log holds every run so far: the last one is at its end.
    const std::string last = r.log.substr(r.log.rfind("Automatic FTP Downloader Ver 1.0."));
    EXPECT_EQ(!c.handed_over, Has(last, "Ftp session timed out...\r\nError : Time Out !!!\r\n")) << last;
    EXPECT_EQ(c.handed_over, inst_.Exists("download.sem")) << r.log;
    EXPECT_EQ(c.handed_over, SameFile(site_ + "/kav0001.avc", inst_.temp() + "/kav0001.avc"));
    EXPECT_TRUE(read_file(inst_.dest() + "/kav0001.avc") == old);
    fs::remove(inst_.install() + "/download.sem");
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
  }
}

// A failed site gives way to the next line of ftpsites.txt, in a new
// process; the first failover after a reset takes line 0.
TEST_F(Download, FailoverRestartsWithTheNextSite) {
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "Anonymous", "Quillfen");
  const int refused = FreePort();
  inst_.Ftp(refused, "u", "pw-failover");
  write_file(inst_.install() + "/ftpsites.txt",
             "127.0.0.1 /pub/update u refused-pw " + std::to_string(FreePort()) +
                 "\r\n127.0.0.1 /pub/update  \r\n127.0.0.1 /pub/update Anonymous Quillfen " +
                 std::to_string(ftp.port()) + "\r\n");
  inst_.Set("Config", "Fileno", "0");
  inst_.Set("Config", "Hosttry", "0");
  const RunResult first = inst_.Start({"/b"});
  EXPECT_EQ(1, first.code);
  // The restarted runs go on without us: wait for the chain to finish.
  ASSERT_TRUE(WaitFor([&] { return inst_.Exists("download.sem") && inst_.LockFree(); }, 90000)) << inst_.log();
  ASSERT_TRUE(WaitFor([&] { return inst_.Get("Config", "Hosttry") == "0"; }, 30000)) << inst_.log();
  const std::string log = inst_.log();
  std::size_t sessions = 0;
  for (std::size_t at = log.find("Starting Automatic FTP session"); at != std::string::npos;
       at = log.find("Starting Automatic FTP session", at + 1))
    ++sessions;
  // Line 0 (refused) and line 1 (port 21, nobody there) fail; line 2 serves.
  EXPECT_EQ(4u, sessions) << log;
  EXPECT_EQ(std::to_string(ftp.port()), inst_.Get("Config", "FTPport"));
  EXPECT_EQ("Anonymous", inst_.Get("Config", "Username"));
  EXPECT_EQ("0", inst_.Get("Config", "Fileno"));
  EXPECT_TRUE(SameFile(site_ + "/kav0001.avc", inst_.temp() + "/kav0001.avc"));
}

// A site list that cannot be read whole is named with the reason in the
// log; the failed run takes no further site (it never restarts itself).
TEST_F(Download, ASiteListNotReadWholeIsNamedAndNoSiteIsTaken) {
  struct Case {
    const char* what;
    std::string bytes;  // "" puts a directory in the list's place
    const char* why;
  } cases[] = {
      {"a NUL", std::string("127.0.0.1 /pub\0\r\n", 17), "it holds a NUL byte at offset 14"},
      {"binary",
       "\x7F"
       "ELF\x02\x01\x01\r\n",
       "it holds binary data (a control character at offset 0)"},
      {"a directory", "", "it is a directory, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    inst.Ftp(FreePort(), "u", "pw-list");
    const std::string list = inst.install() + "/ftpsites.txt";
    if (c.bytes.empty()) {
      fs::create_directory(list);
    } else {
      write_file(list, c.bytes);
    }
    inst.Set("Config", "Fileno", "0");
    inst.Set("Config", "Hosttry", "0");
    const RunResult r = inst.Start({"/b"});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Has(
        r.log, "Error Occured:  " + list + " cannot be read whole: " + c.why + "; no further FTP site is tried\r\n"))
        << r.log;
    EXPECT_EQ("0", inst.Get("Config", "Hosttry"));
    EXPECT_EQ("", r.boxes);
  }
}

// A repeated attempt at the same version fetches the rest of a partial file.
TEST_F(Download, ResumeFetchesTheRestOfAPartialFile) {
  const std::string big = Avc(300000, 300000);
  write_file(site_ + "/kav0001.avc", big);
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "u", "pw-resume");
  inst_.Ftp(ftp.port(), "u", "pw-resume");
  write_file(inst_.temp() + "/kav0001.avc", big.substr(0, 100000));
  inst_.Set("Config", "Lastver", "12/01/2003 10:00:00");
  inst_.Set("Config", "Currentver", "12/1/2003 10:00");
  const RunResult r = inst_.Start({"/b"});
  EXPECT_EQ(0, r.code) << r.log;
  EXPECT_TRUE(Has(r.log, "Local version matches remote version. Resuming download...")) << r.log;
  EXPECT_TRUE(Has(peers_.pyftpd_log(), "REST 100000")) << peers_.pyftpd_log();
  EXPECT_TRUE(read_file(inst_.temp() + "/kav0001.avc") == big);
  EXPECT_TRUE(inst_.Exists("download.sem"));
}

// --- HTTP and network path -------------------------------------------------

TEST_F(Download, HttpDirectAndThroughAProxy) {
  WriteDirList(site_);
  Peer& web = peers_.HttpServer(site_);
  Peer& proxy = peers_.HttpScript(site_, {"--proxy-auth", "webuser:proxy-web-secret"});
  for (bool via_proxy : {false, true}) {
    SCOPED_TRACE(via_proxy ? "proxy" : "direct");
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
    fs::remove(inst_.install() + "/download.sem");
    inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
    inst_.Set("Config", "ConnectViaProxy", via_proxy ? "1" : "0");
    inst_.Set("HTTP", "HTTPProxyServer", "127.0.0.1");
    inst_.Set("HTTP", "HTTPProxyPort", std::to_string(proxy.port()));
    inst_.Set("HTTP", "HTTPProxyUserName", "webuser");
    inst_.Secret("HTTP", "HTTPProxyPassword", "proxy-web-secret");
    const RunResult r = inst_.Start({"/a"});
    EXPECT_EQ(0, r.code) << r.log;
    EXPECT_TRUE(Has(r.log, via_proxy ? "Connecting to proxy server  127.0.0.1\r\n"
                                     : "Connecting to HTTP host <Direct connection>\r\n"))
        << r.log;
    EXPECT_TRUE(Has(r.log, "Successfully Downloaded file - kav0001.avc (4000)\r\n")) << r.log;
    EXPECT_TRUE(SameFile(site_ + "/notes.txt", inst_.temp() + "/notes.txt"));
    EXPECT_TRUE(inst_.Exists("download.sem"));
    EXPECT_TRUE(inst_.Exists("success.sem"));
  }
  EXPECT_TRUE(Has(peers_.http_log(), "GET http://127.0.0.1:" + std::to_string(web.port()) + "/kav0001.avc"))
      << peers_.http_log();
}

// A login for the web server travels in the update address; the log shows
// that address with "****" for the password.
TEST_F(Download, AnAddressLoginStaysOutOfTheLog) {
  WriteDirList(site_);
  Peer& web = peers_.HttpServer(site_);
  inst_.Http("http://web:UrlS3cret@127.0.0.1:" + std::to_string(web.port()));
  const RunResult r = inst_.Start({"/b"});
  EXPECT_EQ(0, r.code) << r.log;
  EXPECT_TRUE(Has(r.log, "http://web:****@127.0.0.1:" + std::to_string(web.port()))) << r.log;
  EXPECT_FALSE(Has(r.log, "UrlS3cret")) << r.log;
  EXPECT_TRUE(inst_.Exists("download.sem"));
}

// A real web server that hangs before it answers: the run ends by its
// time-out, says so and hands nothing over.
TEST_F(Download, FrozenWebServerEndsTheRunByItsTimeOut) {
  WriteDirList(site_);
  Peer& web = peers_.HttpServer(site_);
  web.Freeze();
  inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
  const RunResult r = inst_.Start({"/b"}, {"PARCELOX_TEST_TIMESCALE=0.01"});
  EXPECT_TRUE(web.frozen());
  EXPECT_EQ(1, r.code) << r.log;
  EXPECT_TRUE(Has(r.log, "HTTP session timed out...\r\nError : Time Out !!!\r\n")) << r.log;
  EXPECT_FALSE(inst_.Exists("download.sem"));
  EXPECT_TRUE(fs::is_empty(inst_.temp()));
}

// A web server that stops (SIGSTOP) in the middle of a signature file's
// data: the run ends by its time-out and says so, hands nothing over, and
// the older copy in DestDir stays as it was.
TEST_F(Download, WebServerFrozenInAFilesDataKeepsTheOldFileWhole) {
  write_file(site_ + "/kav0001.avc", Avc(2000000, 2000000));
  WriteDirList(site_);
  const std::string old = Avc(1000, 1000);
  write_file(inst_.dest() + "/kav0001.avc", old);
  Peer& web = peers_.HttpScript(site_, {"--fault", "kav0001.avc=freeze"});
  inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
  const RunResult r = inst_.Start({"/b"}, {"PARCELOX_TEST_TIMESCALE=0.01"});
  EXPECT_TRUE(web.frozen()) << peers_.http_log();
  EXPECT_EQ(1, r.code) << r.log;
  EXPECT_TRUE(Has(r.log, "HTTP session timed out...\r\nError : Time Out !!!\r\n")) << r.log;
  EXPECT_FALSE(Has(r.log, "Downloaded ")) << r.log;
  EXPECT_FALSE(inst_.Exists("download.sem"));
  EXPECT_FALSE(SameFile(site_ + "/kav0001.avc", inst_.temp() + "/kav0001.avc"));
  EXPECT_TRUE(read_file(inst_.dest() + "/kav0001.avc") == old);
}

TEST_F(Download, HttpFailuresAreFailures) {
  write_file(site_ + "/big.bin", std::string(200000, 'b'));
  WriteDirList(site_);
  struct Case {
    const char* name;
    std::string fault;
    const char* line;
    int code;
  } cases[] = {
      {"file missing", "kav0001.avc=404", "Error Occured:  Not Found", 1},
      {"server error on the list", "dirlist.txt=500", "Error Occured:  Internal Server Error", 1},
      {"shorter than announced", "kav0001.avc=short", "Error Occured:  ", 1},
      {"stalled", "big.bin=stall", "HTTP session timed out...\r\nError : Time Out !!!\r\n", 1},
      {"slow but moving", "big.bin=slow", "Downloaded 4 files.Terminating session...", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peers peers(inst_.dir() + "/peers" + std::to_string(n++));
    Peer& web = peers.HttpScript(site_, {"--fault", c.fault});
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
    fs::remove(inst_.install() + "/download.sem");
    inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
    // 9 s of silence is a time-out (far above a loaded machine's start of a
    // sanitized program and its peer); the slow file moves every 0.33 s.
    const RunResult r = inst_.Start({"/b"}, {"PARCELOX_TEST_TIMESCALE=0.05"});
    EXPECT_EQ(c.code, r.code) << r.log;
    EXPECT_TRUE(Has(r.log, c.line)) << r.log;
    EXPECT_EQ(c.code == 0, inst_.Exists("download.sem"));
    if (c.code != 0) {
      EXPECT_FALSE(fs::exists(inst_.temp() + "/kav0001.avc") && std::string(c.name) != "stalled");
    }
    const auto stray = inst_.StrayFiles({"download.sem"});
    EXPECT_TRUE(stray.empty()) << stray.front();
  }
}

// A body is stopped as soon as it passes the size the list gave, however
// much the server means to send.
TEST_F(Download, HttpStopsABodyAtItsListedSize) {
  write_file(site_ + "/big.bin", std::string(200000, 'b'));
  WriteDirList(site_);
  Peer& web = peers_.HttpScript(site_, {"--fault", "big.bin=flood"});
  inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
  const RunResult r = inst_.Start({"/b"});
  EXPECT_EQ(1, r.code) << r.log;
  EXPECT_TRUE(Has(r.log, "Error Occured:  More than the 200000 bytes announced arrived\r\n")) << r.log;
  EXPECT_FALSE(fs::exists(inst_.temp() + "/big.bin"));
  EXPECT_FALSE(inst_.Exists("download.sem"));
  std::string sent;
  ASSERT_TRUE(WaitFor([&] { return Has(sent = peers_.http_log(), "flood sent "); }, 30000)) << sent;
  const long long bytes = std::stoll(sent.substr(sent.find("flood sent ") + 11));
  // What the socket buffers held when the downloader hung up, not the 128 MB.
  EXPECT_LT(bytes, 32LL << 20);
}

// A name planted in Tempdir as a symbolic link is never written through,
// in any mode; a Tempdir the run makes is the product group's (2770), so
// that the next member's run fetches into it too.
TEST_F(Download, DownloadTargetsAreNeverFollowedLinks) {
  const std::string outside = inst_.sub("outside") + "/victim";
  WriteDirList(site_);
  Peer& ftp = peers_.Pyftpd(inst_.dir() + "/site", "u", "pw-link");
  Peer& web = peers_.HttpServer(site_);
  for (const char* mode : {"ftp", "http", "network"}) {
    SCOPED_TRACE(mode);
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
    write_file(outside, "victim");
    fs::create_symlink(outside, inst_.temp() + "/kav0001.avc");
    if (std::string(mode) == "ftp") {
      inst_.Ftp(ftp.port(), "u", "pw-link");
    } else if (std::string(mode) == "http") {
      inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
    } else {
      inst_.Set("Config", "DownloadType", "3");
      inst_.Set("Config", "SourceUNCPath", site_);
    }
    const RunResult r = inst_.Start({"/b"});
    EXPECT_EQ(1, r.code) << r.log;
    EXPECT_TRUE(read_file(outside) == "victim");
    EXPECT_FALSE(inst_.Exists("download.sem"));
  }

  const std::string fresh = inst_.dir() + "/fresh-temp";
  inst_.Set("Config", "Tempdir", fresh);
  const RunResult r = inst_.Start({"/b"});
  EXPECT_EQ(0, r.code) << r.log;
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_TRUE(SameFile(site_ + "/kav0001.avc", fresh + "/kav0001.avc"));
}

TEST_F(Download, NetworkPathCopiesTheChangedFiles) {
  inst_.Set("Config", "DownloadType", "3");
  inst_.Set("Config", "SourceUNCPath", site_);
  fs::create_directories(site_ + "/subdir");
  write_file(inst_.dest() + "/notes.txt", "update notes\r\n");
  const RunResult r = inst_.Start({"/a", "extra"});
  EXPECT_EQ(0, r.code) << r.log;
  EXPECT_TRUE(Has(r.log, "Starting Automatic Directory copy session to host  " + Lower(site_))) << r.log;
  EXPECT_TRUE(Has(r.log, "Successfully Downloaded file - kav0001.avc (4000)")) << r.log;
  EXPECT_FALSE(fs::exists(inst_.temp() + "/notes.txt"));
  EXPECT_FALSE(fs::exists(inst_.temp() + "/subdir"));
  EXPECT_TRUE(inst_.Exists("download.sem"));
  EXPECT_TRUE(inst_.Exists("success.sem"));

  // All the same now: nothing copied, nothing recorded, still no failure.
  for (const char* f : {"kav0001.avc", "AVP.SET"}) fs::rename(inst_.temp() + "/" + f, inst_.dest() + "/" + f);
  fs::remove(inst_.install() + "/download.sem");
  inst_.Set("Config", "Lastupdate", "");
  const RunResult again = inst_.Start({"/b"});
  EXPECT_EQ(0, again.code) << again.log;
  EXPECT_FALSE(inst_.Exists("download.sem"));
  EXPECT_EQ("", inst_.Get("Config", "Lastupdate"));
}

// --- Start, settings, abort --------------------------------------------------

TEST_F(Download, SettingsErrorsEndTheRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;  // [Config] values, then "FTP.x" for [FTP]
    const char* line;
    const char* box;  // "" = none
  } cases[] = {
      {"no FTP host",
       {{"DownloadType", "1"}, {"FtpHost", ""}},
       "Error : Invalid FTP host specified in Parcelox.ini. Aborting FTP download...",
       "Invalid host name in Parcelox.ini"},
      {"port not a number",
       {{"DownloadType", "1"}, {"FtpHost", "h"}, {"FtpPort", "21a"}},
       "Error : Invalid FTP port specified in Parcelox.ini. Aborting FTP download...",
       "Error in Parcelox.ini FtpPort address invalid!"},
      {"Tempdir not creatable",
       {{"DownloadType", "2"}, {"Tempdir", "/nonexistent/a/b"}},
       "Error : Invalid Temporary Directory specified in Parcelox.ini. Aborting FTP download...",
       "Invalid Temporary directory specified in Parcelox.ini"},
      {"DestDir not creatable",
       {{"DownloadType", "3"}, {"DestDir", "/nonexistent/a/b"}},
       "Error : Invalid Destination Directory specified in Parcelox.ini. Aborting FTP download...",
       "Invalid destination directory specified in Parcelox.ini"},
      {"HTTP proxy without port",
       {{"DownloadType", "2"}, {"ConnectViaProxy", "1"}, {"HTTP.HTTPProxyServer", "p"}},
       "Error : Invalid Proxy settings specified",
       ""},
      {"FTP proxy logon type 0",
       {{"DownloadType", "1"},
        {"FtpHost", "h"},
        {"ConnectViaProxy", "1"},
        {"FTP.ProxyLogonType", "0"},
        {"FTP.FTPProxyUserName", "x"},
        {"FTP.FTPProxyServer", "p"},
        {"FTP.FTPProxyPort", "1"}},
       "Error : Invalid Proxy settings specified",
       ""},
      {"SOCKS version 4.A",
       {{"DownloadType", "1"},
        {"FtpHost", "h"},
        {"ConnectViaProxy", "1"},
        {"FTP.ProxyLogonType", "4"},
        {"FTP.SocksVersion", "4.A"},
        {"FTP.FTPProxyUserName", "x"},
        {"FTP.FTPProxyServer", "p"},
        {"FTP.FTPProxyPort", "1"}},
       "Error : Invalid Proxy settings specified",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    for (const auto& [key, value] : c.config) {
      if (key.rfind("FTP.", 0) == 0) {
        inst.Set("FTP", key.substr(4), value);
      } else if (key.rfind("HTTP.", 0) == 0) {
        inst.Set("HTTP", key.substr(5), value);
      } else {
        inst.Set("Config", key, value);
      }
    }
    const RunResult r = inst.Start({});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Has(r.log, std::string(c.line) + "\r\n")) << r.log;
    if (*c.box) {
      EXPECT_TRUE(Has(r.boxes, std::string("\tError\t") + c.box + "\t")) << r.boxes;
    } else {
      EXPECT_EQ("", r.boxes);
    }
    EXPECT_FALSE(inst.Exists("download.sem"));
    // An automatic run waits for no click: the box's text goes to standard
    // error and the run ends the same way.
    for (const char* automatic : {"/a", "/B"}) {
      fs::remove(inst.boxes());
      const RunResult a = inst.Start({automatic});
      EXPECT_EQ(1, a.code) << automatic;
      EXPECT_EQ("", a.boxes) << automatic;
      EXPECT_TRUE(Has(a.log, std::string(c.line) + "\r\n")) << a.log;
      if (*c.box) {
        EXPECT_TRUE(Has(a.err, std::string("download: ") + c.box + "\n")) << a.err;
      }
    }
  }
}

// Started where nobody can answer a window (no display, no platform
// chosen), the automatic run still starts, and with no FTP host it says so
// in its log and on standard error and ends with 1.
TEST_F(Download, AnAutomaticRunWithoutADisplayEndsWithoutAClick) {
  inst_.Set("Config", "DownloadType", "1");
  inst_.Set("Config", "FtpHost", "");
  const RunResult r = inst_.Start({"/a"}, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "PARCELOX_MSGBOX_LOG="});
  EXPECT_EQ(1, r.code) << r.err;
  EXPECT_TRUE(Has(r.log, "Error : Invalid FTP host specified in Parcelox.ini. Aborting FTP download...\r\n")) << r.log;
  EXPECT_TRUE(Has(r.err, "download: Invalid host name in Parcelox.ini\n")) << r.err;
}

TEST_F(Download, ASecondRunEndsAtOnce) {
  px::File held = px::File::open(inst_.install() + "/download.lck", px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                                 px::Disposition::CreateAlways);
  ASSERT_TRUE(held.valid());
  inst_.Set("Config", "DownloadType", "3");
  const RunResult automatic = inst_.Start({"/b"});
  EXPECT_EQ(1, automatic.code);
  EXPECT_EQ("", automatic.boxes);
  const RunResult manual = inst_.Start({});
  EXPECT_EQ(1, manual.code);
  EXPECT_TRUE(Has(manual.boxes, "\tInformation\tDownload already running\t")) << manual.boxes;
  EXPECT_EQ("", manual.log);
}

// A mode that is none of the three ends by the time-out; the language file
// replaces the texts it names and keeps English for the others.
TEST_F(Download, UnknownModeEndsByTheTimeOut) {
  inst_.Set("Config", "DownloadType", "4");
  write_file(inst_.install() + "/download.lan",
             "[Download]\r\nLogErrorTimeOut=Fehler : Zeitueberschreitung\r\nLogHTTPsessionTimedOut=\r\n");
  const RunResult r = inst_.Start({"/b"}, {"PARCELOX_TEST_TIMESCALE=0.005"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Fehler : Zeitueberschreitung\r\n", r.log);
}

// The end of the session is a user abort: the counters go back to 0.
TEST_F(Download, SessionEndAbortsTheRun) {
  write_file(site_ + "/big.bin", std::string(100000, 'b'));
  WriteDirList(site_);
  Peer& web = peers_.HttpScript(site_, {"--fault", "big.bin=stall"});
  inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
  inst_.Set("Config", "Fileno", "2");
  px::StartOptions o;
  o.extra_env = {"QT_QPA_PLATFORM=offscreen", "PARCELOX_MSGBOX_LOG=" + inst_.boxes()};
  px::Process p = px::Process::start({inst_.install() + "/download", "/b"}, o);
  ASSERT_TRUE(WaitFor([&] { return Has(inst_.log(), "Successfully Downloaded file - kav0001.avc"); }, 60000))
      << inst_.log();
  ::kill(p.pid(), SIGTERM);
  ASSERT_EQ(px::WaitResult::Signaled, p.wait(30000));
  std::uint32_t code = 0;
  p.exit_code(&code);
  EXPECT_EQ(1u, code);
  EXPECT_TRUE(Has(inst_.log(), "Error : User Aborted !!!\r\n")) << inst_.log();
  EXPECT_EQ("0", inst_.Get("Config", "Fileno"));
  EXPECT_FALSE(inst_.Exists("download.sem"));
}

// The program after the update: its parameters split into arguments first,
// placeholders replaced inside them, no shell; terminated after its wait
// when asked.
TEST_F(Download, RunAfterProgram) {
  const std::string run = inst_.sub("run");
  const std::string args_file = run + "/args.txt";
  const std::string script = run + "/after.py";
  write_file(script,
             "import sys, time\nopen(sys.argv[1], 'w').write('\\n'.join(sys.argv[2:]))\n"
             "time.sleep(float(sys.argv[2]) if sys.argv[2][0].isdigit() else 0)\n");
  inst_.Set("Config", "DownloadType", "3");
  inst_.Set("Config", "SourceUNCPath", site_);
  inst_.Set("General", "PrimaryDomain", "corp");
  inst_.Set("General", "Runafterdownload", "1");
  inst_.Set("General", "Runafterprogram", kPython);
  inst_.Set("General", "Runafterstartin", run);
  inst_.Set("General", "Runafterparam", "after.py " + args_file + " \"-d %d\" %s %d ; touch pwned $(id) %c");
  const RunResult r = inst_.Start({"/b"}, {"PARCELOX_CLOCK=2024-03-05 15:07:09"});
  EXPECT_EQ(0, r.code) << r.log;
  EXPECT_EQ("-d corp\n03/05/2024 15:07:09\n%d\n;\ntouch\npwned\n$(id)\n" + px::computer_name(), read_file(args_file));
  EXPECT_FALSE(fs::exists(run + "/pwned"));
  EXPECT_TRUE(Has(r.log, kPython + " after.py")) << r.log;
  EXPECT_TRUE(Has(r.log, " is Started.\r\n")) << r.log;

  // A program that outlives its wait is ended when the option says so.
  for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
  inst_.Set("General", "Runafterparam", "after.py " + args_file + " 60");
  inst_.Set("General", "Runafterwait", "1");
  inst_.Set("General", "Runafteroption", "1");
  const auto start = std::chrono::steady_clock::now();
  const RunResult killed = inst_.Start({"/b"});
  EXPECT_EQ(0, killed.code) << killed.log;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));

  // One that cannot start is logged with the reason.
  for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
  inst_.Set("General", "Runafterprogram", run + "/missing-program");
  const RunResult missing = inst_.Start({"/b"});
  EXPECT_EQ(0, missing.code);
  EXPECT_TRUE(Has(missing.log, "/missing-program after.py " + args_file +
                                   " 60 is not started, because The system cannot find the file specified.\r\n"))
      << missing.log;
}

// The window state of the program after the update travels with it; a
// value outside 0 to 3 asks for none.
TEST_F(Download, RunAfterProgramGetsItsWindowState) {
  const std::string run = inst_.sub("run");
  write_file(run + "/state.py",
             "import os, sys\nopen(sys.argv[1], 'w').write(os.environ.get('PARCELOX_WINDOW_STATE', '-'))\n");
  inst_.Set("Config", "DownloadType", "3");
  inst_.Set("Config", "SourceUNCPath", site_);
  inst_.Set("General", "Runafterdownload", "1");
  inst_.Set("General", "Runafterprogram", kPython);
  inst_.Set("General", "Runafterstartin", run);
  inst_.Set("General", "Runafterparam", "state.py " + run + "/state.txt");
  const std::pair<const char*, const char*> cases[] = {
      {"0", "normal"}, {"1", "minimized"}, {"2", "maximized"}, {"3", "hidden"}, {"9", "-"}};
  for (const auto& [value, state] : cases) {
    SCOPED_TRACE(value);
    for (const auto& e : fs::directory_iterator(inst_.temp())) fs::remove(e.path());
    inst_.Set("General", "Runafterhidden", value);
    const RunResult r = inst_.Start({"/b"});
    EXPECT_EQ(0, r.code) << r.log;
    EXPECT_EQ(state, read_file(run + "/state.txt"));
  }
}

// In process, shown as "Update Now" shows it: the window follows the
// transfer, and a fast transfer moves the progress bar a few times a second
// only, however many blocks arrive.
TEST_F(Download, TheWindowFollowsTheTransferAndCoalescesProgress) {
  px::test::app();
  QCoreApplication::setApplicationName(QStringLiteral("download"));
  write_file(site_ + "/slow.avc", Avc(400000, 400000));
  write_file(site_ + "/big.bin", std::string(48 << 20, 'b'));
  WriteDirList(site_);
  Peer& web = peers_.HttpScript(site_, {"--fault", "slow.avc=slow"});
  inst_.Http("http://127.0.0.1:" + std::to_string(web.port()));
  px::DesktopContext ctx;
  ctx.program = QStringLiteral("download");
  ctx.appDir = QString::fromStdString(inst_.install()) + u'/';
  ctx.languageFile = ctx.appDir + QStringLiteral("download.lan");
  const std::string cwd = px::current_directory();
  px::download::TFDwnload form(ctx, {});
  QSignalSpy ended(&form, &px::download::TFDwnload::programEnded);
  int moves = 0;
  QElapsedTimer bigTime;
  QObject::connect(form.Gauge1, &QProgressBar::valueChanged, [&] {
    if (form.Destination->text() == u"big.bin") {
      if (!bigTime.isValid()) bigTime.start();
      ++moves;
    }
  });
  form.FormCreate();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(QStringLiteral("Parcelox HTTP Update"), form.windowTitle());
  // Half-way through the slow file, as the administrator sees it.
  ASSERT_TRUE(px::test::spinUntil(
      [&] { return form.Destination->text() == u"slow.avc" && form.Gauge1->value() > form.Gauge1->maximum() / 3; },
      60000));
  EXPECT_EQ(QStringLiteral("Copying From : "), form.Label3->text());
  EXPECT_EQ(QStringLiteral("http://.../slow.avc"), form.Source->text());
  EXPECT_EQ(QStringLiteral("401 Kb"), form.size->text());
  EXPECT_EQ(400000, form.Gauge1->maximum());
  if (const char* dir = std::getenv("PARCELOX_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0') {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    form.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/download-FDwnload-transfer.png"));
  }
  ASSERT_TRUE(px::test::spinUntil([&] { return !ended.isEmpty(); }, 120000)) << inst_.log();
  EXPECT_EQ(0, ended.first().first().toInt()) << inst_.log();
  EXPECT_TRUE(inst_.Exists("download.sem"));
  // At most one move per 100 ms, a few more for the edges.
  EXPECT_LE(moves, bigTime.elapsed() / 100 + 5) << moves << " moves in " << bigTime.elapsed() << " ms";
  EXPECT_GE(moves, 1);
  px::set_current_directory(cwd);
}

}  // namespace
