// The monitor and background ways of scanning, end to end: the real engine
// program over a spool directory while the on-access monitor avkmonitor
// watches the install directory's PXLTEMP folder with our ClamAV test
// database. An infected attachment is taken away by the monitor, the engine
// notices, reports and rebuilds; the rest of the message is delivered, and
// clean mail goes on byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/engine_test_support.h"
#include "engine/mime/base64_uu.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "outside/avkmonitor_test_support.h"
#include "platform/registry.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

class MonitoredGateway : public TempInstall, public SpoolGateway {
 public:
  // One second after each removal (the least LoadFactor gives); a clean
  // file is handed over a few times before it passes.
  MonitoredGateway(const std::string& tag, const std::string& general)
      : TempInstall(tag),
        SpoolGateway(root(), dir(),
                     "ScanType=1\nOpenCount=50\nLoadFactor=0\n" + general +
                         "[VirusWarningToRecipient]\nEnabled=1\nSubject=Virus removed\nFilename=vwarn.txt\n") {
    write("vwarn.txt", "A virus was removed:\n<show_virus_list>\n");
    px::test::WriteMonitorDatabase(db());
  }

  std::string db() const { return root() + "/db"; }
  std::string monitor_log() const { return root() + "/avk.log"; }

  // One run of the engine over `place` while the monitor watches PXLTEMP.
  // False when the monitor cannot check opens (then its verdict comes too
  // late for the engine, which looks only a few times).
  bool Run(const Place& place) const {
    px::test::AvkMonitor monitor({"--db", db(), "--log", monitor_log(), dir() + "PXLTEMP"}, root() + "/avk.err");
    EXPECT_TRUE(monitor.ready()) << read(root() + "/avk.err");
    if (!monitor.on_access()) return false;
    EXPECT_EQ(place.run(), 0) << output();
    EXPECT_EQ(monitor.Stop(), 0) << read(root() + "/avk.err");
    return true;
  }
  bool Run() const { return Run(Place(*this, false, root())); }
};

std::string Base64(const std::string& bytes) {
  std::string out;
  Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), out);
  return out;
}

std::string Head(const std::string& id) {
  return "X-Really-To: <bob@example.com>\r\n"
         "Return-Path: <eve@remote.net>\r\n"
         "From: Eve <eve@remote.net>\r\n"
         "To: bob@example.com\r\n"
         "Subject: files " +
         id + "\r\nMessage-ID: <" + id + "@remote.net>\r\n";
}

// A message without attachments.
std::string Plain(const std::string& id) { return Head(id) + "\r\nJust text.\r\n"; }

std::string Mail(const std::string& id, const std::string& parts) {
  const std::string mime =
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
      "\r\n"
      "--b1\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "Hello Bob.\r\n";
  return Head(id) + mime + parts + "--b1--\r\n";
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
  std::string out = gw.delivered(v.id + ".MSG");
  ASSERT_FALSE(out.empty()) << gw.report();
  EXPECT_EQ(out.find(px::test::kEicar), std::string::npos) << out;
  EXPECT_EQ(out.find(Base64(px::test::kEicar).substr(0, 40)), std::string::npos) << out;
  EXPECT_NE(out.find("Hello Bob."), std::string::npos) << out;
  EXPECT_NE(out.find("notes-body"), std::string::npos) << out;
  // The recipients' warning, embedded in the text, names the attachment and
  // what was found in it.
  const std::size_t warning = out.find("A virus was removed:");
  ASSERT_NE(warning, std::string::npos) << out;
  EXPECT_NE(out.find(v.name, warning), std::string::npos) << out;
  EXPECT_EQ(out.find("Parcelox.Test.EICAR", warning) != std::string::npos, virus_name_known) << out;
  EXPECT_NE(gw.report().find("Att : " + v.name + " <Attachment Deleted or Renamed. Possibly Virus>"), std::string::npos)
      << gw.report();
}

const std::string kCleanMail = Mail("clean", Attachment("plan.txt", "the plan, nothing more", false) +
                                                 Attachment("photo.com", std::string(3000, 'p'), true));

TEST(ScanWays, MonitorWayRemovesInfectedAttachmentsAndNamesTheVirus) {
  MonitoredGateway gw("ways-monitor", "Ivrel_for_Parcelox=1\n");
  // "eicar.com" goes to the monitor under its own name, "virus.txt" under
  // its work file's name: the virus name is found in the log either way.
  const Infected infected[] = {{"V", "eicar.com"}, {"T", "virus.txt"}};
  for (const auto& v : infected)
    gw.spool(v.id + ".MS$",
             Mail(v.id, Attachment(v.name, px::test::kEicar, true) + Attachment("notes.txt", "notes-body", false)));
  gw.spool("C.MS$", kCleanMail);
  // The monitor's log is full at 4 KB: the engine reads its last 2 KB.
  const char* key = "Software\\G Data\\AVKWaechter";
  ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "LogSize", 1));
  ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, key, "LogSizeKB", 4));
  std::string older;
  while (older.size() < 5000) older += "an older line of the monitor's log\r\n";
  px::test::write_file(gw.monitor_log(), older);
  if (!gw.Run()) GTEST_SKIP() << "the monitor cannot check opens here (fanotify needs CAP_SYS_ADMIN)";

  for (const auto& v : infected) ExpectRemovedAndDelivered(gw, v, true);
  EXPECT_EQ(gw.delivered("C.MSG"), kCleanMail);
  const std::string report = gw.report();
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
  gw.spool("V.MS$",
           Mail("V", Attachment(v.name, px::test::kEicar, true) + Attachment("notes.txt", "notes-body", false)));
  gw.spool("C.MS$", kCleanMail);
  if (!gw.Run()) GTEST_SKIP() << "the monitor cannot check opens here (fanotify needs CAP_SYS_ADMIN)";

  // The background scanner's findings are looked for in REPORT.LOG under the
  // attachment's own path, where the monitor never saw it: no name.
  ExpectRemovedAndDelivered(gw, v, false);
  EXPECT_EQ(gw.delivered("C.MSG"), kCleanMail);
  EXPECT_NE(gw.report().find("Doing background scanning of attachments..."), std::string::npos) << gw.report();
  EXPECT_NE(TempInstall::read(gw.monitor_log()).find("Parcelox.Test.EICAR"), std::string::npos);
}

// The monitor scans with the anti-virus engine and the databases of its
// folder. Without a usable database there (the folder missing, empty,
// holding only other files or a signature file that does not load) it does
// not serve, and the engine takes no file the monitor left alone as clean:
// mail with attachments waits in the spool, the postmaster is told, mail
// without attachments goes on. With a good database the infected attachment
// goes and clean mail passes. In both spool modes.
TEST(ScanWays, MonitorWithoutUsableDatabaseMakesMailWait) {
  px::test::TempDir sink_dir("ways-sink");
  SmtpSink sink(sink_dir.str());
  ASSERT_TRUE(sink.ok());
  MonitoredGateway gw("ways-nodb", "Ivrel_for_Parcelox=1\n[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" +
                                       std::to_string(sink.port()) + "\n");
  std::vector<std::string> states = {"good"};
  states.insert(states.end(), std::begin(px::test::kUnusableDatabases), std::end(px::test::kUnusableDatabases));
  int round = 0;
  for (const std::string& how : states) {
    px::test::MakeDatabaseFolder(gw.db(), how);
    for (const bool directory : {false, true}) {
      const Place place(gw, directory, gw.root());
      SCOPED_TRACE(how + ", " + place.name());
      const std::string tag = "M" + std::to_string(round++);
      const std::string plain = Plain(tag + "P");
      const std::string clean = Mail(tag + "C", Attachment("plan.txt", "the plan, nothing more", false));
      place.put(tag + "V.MS$", Mail(tag + "V", Attachment("eicar.com", px::test::kEicar, true) +
                                                   Attachment("notes.txt", "notes-body", false)));
      place.put(tag + "C.MS$", clean);
      place.put(tag + "P.MS$", plain);
      const std::size_t notices = sink.messages().size();
      const std::string err = gw.root() + "/avk-" + tag + ".err";
      px::test::AvkMonitor monitor({"--db", gw.db(), "--log", gw.monitor_log(), gw.dir() + "PXLTEMP"}, err);
      if (how == "good") {
        ASSERT_TRUE(monitor.ready()) << TempInstall::read(err);
        if (!monitor.on_access()) continue;  // its verdict would come too late for the engine
      } else {
        EXPECT_FALSE(monitor.ready());
        EXPECT_EQ(monitor.Stop(), 1);
        EXPECT_NE(TempInstall::read(err).find("no usable virus database"), std::string::npos) << TempInstall::read(err);
      }
      ASSERT_EQ(place.run(), 0) << gw.output();
      monitor.Stop();
      EXPECT_EQ(place.delivered(tag + "P.MS$"), plain);
      const std::string lines = place.report(tag + "V.MS$");
      if (how == "good") {
        const std::string out = place.delivered(tag + "V.MS$");
        EXPECT_EQ(out.find(px::test::kEicar), std::string::npos) << out;
        EXPECT_EQ(out.find(Base64(px::test::kEicar).substr(0, 40)), std::string::npos) << out;
        EXPECT_NE(out.find("notes-body"), std::string::npos) << out;
        EXPECT_NE(lines.find("Att : eicar.com <Attachment Deleted or Renamed. Possibly Virus>"), std::string::npos)
            << lines;
        EXPECT_EQ(place.delivered(tag + "C.MS$"), clean);
        EXPECT_EQ(sink.messages().size(), notices);
        continue;
      }
      for (const char* waiting : {"V.MS$", "C.MS$"}) {
        EXPECT_TRUE(place.waiting(tag + waiting)) << waiting;
        EXPECT_EQ(place.delivered(tag + waiting), "") << waiting;
      }
      EXPECT_NE(lines.find("<ScanStatus: Not scanned, the on-access monitor is not running>"), std::string::npos)
          << lines;
      EXPECT_NE(lines.find("stays in the spool for another pass: no scanner looked at"), std::string::npos) << lines;
      ExpectScannerWaitNotice(sink, notices);
      for (const char* waiting : {"V.MS$", "C.MS$"}) fs::remove(place.dir() + tag + waiting);
    }
  }
}

}  // namespace

}  // namespace px::engine
