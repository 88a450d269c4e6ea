// The monitor and background ways of scanning, end to end: the real engine
// program over a spool directory while the on-access monitor avkmonitor
// watches the install directory's PXLTEMP folder with our ClamAV test
// database. An infected attachment is taken away by the monitor, the engine
// notices, reports and rebuilds; the rest of the message is delivered, and
// clean mail goes on byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/base/engine_test_support.h"
#include "engine/mime/base64uu.h"
#include "outside/avkmonitor_test_support.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

class MonitoredGateway : public TempInstall {
 public:
  MonitoredGateway(const std::string& tag, const std::string& general) : TempInstall(tag) {
    for (const char* prog : {"parcelox", "welbrin", "brinmore"})
      fs::copy_file(fs::path(PX_BIN_DIR) / prog, fs::path(dir()) / prog, fs::copy_options::overwrite_existing);
    fs::create_directories(dir() + "spool/out");
    fs::create_directories(dir() + "spool/in");
    write("SMTP.INI",
          "[Config]\nthisdomain=example.com\nInDir=spool/in\nOutDir=spool/out\n[SMTP]\nMaximumHops=15\n"
          "[LocalDomains]\nexample.com=\n");
    // One second after each removal (the least LoadFactor gives); a clean
    // file is handed over a few times before it passes.
    write("PARCELOX.INI", "[General]\nPrimaryDomain=example.com\nScanType=1\nOpenCount=50\nLoadFactor=0\n" + general +
                              "[VirusWarningToRecipient]\nEnabled=1\nSubject=Virus removed\nFilename=vwarn.txt\n");
    write("vwarn.txt", "A virus was removed:\n<show_virus_list>\n");
    pxtest::WriteMonitorDatabase(root() + "/db");
  }

  std::string monitor_log() const { return root() + "/avk.log"; }

  void Spool(const std::string& name, const std::string& message) const {
    std::ofstream(dir() + "spool/out/" + name, std::ios::binary) << message;
  }
  std::string Delivered(const std::string& name) const { return read(dir() + "spool/in/" + name); }
  std::string Report() const { return read(dir() + "REPORT.LOG"); }

  // One spool pass of the engine while the monitor watches PXLTEMP. False
  // when the monitor cannot check opens (then its verdict comes too late
  // for the engine, which looks only a few times).
  bool Run() const {
    pxtest::AvkMonitor monitor({"--db", root() + "/db", "--log", monitor_log(), dir() + "PXLTEMP"},
                               root() + "/avk.err");
    EXPECT_TRUE(monitor.ready()) << read(root() + "/avk.err");
    if (!monitor.on_access()) return false;
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open((root() + "/engine.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("PARCELOX_TEST_TIMESCALE", "0.01", 1);
      std::string prog = dir() + "parcelox";
      char* argv[] = {prog.data(), nullptr};
      ::execv(prog.c_str(), argv);
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read(root() + "/engine.out");
    EXPECT_EQ(monitor.Stop(), 0);
    return true;
  }
};

std::string Base64(const std::string& bytes) {
  std::string out;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), out);
  return out;
}

std::string Mail(const std::string& id, const std::string& parts) {
  const std::string head =
      "X-Really-To: <bob@example.com>\r\n"
      "Return-Path: <eve@remote.net>\r\n"
      "From: Eve <eve@remote.net>\r\n"
      "To: bob@example.com\r\n";
  const std::string mime =
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
      "\r\n"
      "--b1\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "Hello Bob.\r\n";
  return head + "Subject: files " + id + "\r\nMessage-ID: <" + id + "@remote.net>\r\n" + mime + parts + "--b1--\r\n";
}

std::string Attachment(const std::string& name, const std::string& body, bool base64) {
  return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n" +
         (base64 ? "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(body) : "\r\n" + body) + "\r\n";
}

struct Infected {
  std::string id;    // the spool file is <id>.MS$, delivered as <id>.MSG
  std::string name;  // the infected attachment's name
};

void ExpectRemovedAndDelivered(const MonitoredGateway& gw, const Infected& v, bool virus_name_known) {
  SCOPED_TRACE(v.name);
  std::string out = gw.Delivered(v.id + ".MSG");
  ASSERT_FALSE(out.empty()) << gw.Report();
  EXPECT_EQ(out.find(pxtest::kEicar), std::string::npos) << out;
  EXPECT_EQ(out.find(Base64(pxtest::kEicar).substr(0, 40)), std::string::npos) << out;
  EXPECT_NE(out.find("Hello Bob."), std::string::npos) << out;
  EXPECT_NE(out.find("notes-body"), std::string::npos) << out;
  // The recipients' warning, embedded in the text, names the attachment and
  // what was found in it.
  const std::size_t warning = out.find("A virus was removed:");
  ASSERT_NE(warning, std::string::npos) << out;
  EXPECT_NE(out.find(v.name, warning), std::string::npos) << out;
  EXPECT_EQ(out.find("Parcelox.Test.EICAR", warning) != std::string::npos, virus_name_known) << out;
  EXPECT_NE(gw.Report().find("Att : " + v.name + " <Attachment Deleted or Renamed. Possibly Virus>"), std::string::npos)
      << gw.Report();
}

const std::string kCleanMail = Mail("clean", Attachment("plan.txt", "the plan, nothing more", false) +
                                                 Attachment("photo.com", std::string(3000, 'p'), true));

TEST(ScanWays, MonitorWayRemovesInfectedAttachmentsAndNamesTheVirus) {
  MonitoredGateway gw("ways-monitor", "Ivrel_for_Parcelox=1\n");
  // "eicar.com" goes to the monitor under its own name, "virus.txt" under
  // its work file's name: the virus name is found in the log either way.
  const Infected infected[] = {{"V", "eicar.com"}, {"T", "virus.txt"}};
  for (const auto& v : infected)
    gw.Spool(v.id + ".MS$",
             Mail(v.id, Attachment(v.name, pxtest::kEicar, true) + Attachment("notes.txt", "notes-body", false)));
  gw.Spool("C.MS$", kCleanMail);
  // The monitor's log is full at 4 KB: the engine reads its last 2 KB.
  const char* key = "Software\\G Data\\AVKWaechter";
  ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "LogSize", 1));
  ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "LogSizeKB", 4));
  std::string older;
  while (older.size() < 5000) older += "an older line of the monitor's log\r\n";
  pxtest::WriteFile(gw.monitor_log(), older);
  if (!gw.Run()) GTEST_SKIP() << "the monitor cannot check opens here (fanotify needs CAP_SYS_ADMIN)";

  for (const auto& v : infected) ExpectRemovedAndDelivered(gw, v, true);
  EXPECT_EQ(gw.Delivered("C.MSG"), kCleanMail);
  const std::string report = gw.Report();
  EXPECT_NE(report.find("Giving attachments to ** Ivrel ** for Scanning..."), std::string::npos) << report;
  EXPECT_EQ(report.find("Unable to open AVKWaechter key"), std::string::npos) << report;
  EXPECT_EQ(report.find("*not* scanned"), std::string::npos) << report;
  const std::string log = TempInstall::read(gw.monitor_log());
  EXPECT_NE(log.find("PXLTEMP/"), std::string::npos) << log;
  EXPECT_NE(log.find("/eicar.com\""), std::string::npos) << log;
  EXPECT_EQ(log.size(), 4096u);
}

TEST(ScanWays, BackgroundWayRemovesInfectedAttachments) {
  MonitoredGateway gw("ways-background", "Ivrel_for_Parcelox=0\nBackGroundScanningOnlyFor=*.com, *.txt\n");
  const Infected v{"V", "eicar.com"};
  gw.Spool("V.MS$", Mail("V", Attachment(v.name, pxtest::kEicar, true) + Attachment("notes.txt", "notes-body", false)));
  gw.Spool("C.MS$", kCleanMail);
  if (!gw.Run()) GTEST_SKIP() << "the monitor cannot check opens here (fanotify needs CAP_SYS_ADMIN)";

  // The background scanner's findings are looked for in REPORT.LOG under the
  // attachment's own path, where the monitor never saw it: no name.
  ExpectRemovedAndDelivered(gw, v, false);
  EXPECT_EQ(gw.Delivered("C.MSG"), kCleanMail);
  EXPECT_NE(gw.Report().find("Doing background scanning of attachments..."), std::string::npos) << gw.Report();
  EXPECT_NE(TempInstall::read(gw.monitor_log()).find("Parcelox.Test.EICAR"), std::string::npos);
}

}  // namespace
