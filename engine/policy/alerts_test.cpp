// Desktop alerts through the alert program, and the virus report lines.
#include "engine/policy/alerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/base/engine_test_support.h"
#include "engine/base/report_log.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/mime/parts.h"
#include "engine/policy/alert_test_support.h"
#include "engine/scan/scan_stage.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sysroot.h"

namespace px::engine {

namespace {

constexpr const char* kAvkKey = "SOFTWARE\\G DATA\\AntiVirenKit";

class AlertTest : public ::testing::Test {
 protected:
  AlertTest() : inst_("alerts") {
    Engine().console_quiet = true;
    Engine().report_log = inst_.dir() + "REPORT.LOG";
    ClearMessageState();
  }
  ~AlertTest() override { px::engine::part_list().Release(false); }

  void Settings(const std::string& general) { inst_.write("PARCELOX.INI", "[General]\n" + general); }

  std::vector<std::string> NewAlerts() { return alerts_.NewAlerts(); }

  TempInstall inst_;
  AlertRecorder alerts_{inst_.dir()};
};

TEST_F(AlertTest, ConditionsTable) {
  struct Case {
    bool ivrel;
    const char* show;                // ShowAlertDialog line ("" = missing)
    int infect;                      // InfectAutomatic: -2 no key, -1 key without value, else the value
    int virus, suspicious, content;  // alerts expected
  } cases[] = {
      {false, "", -2, 0, 0, 0},
      {false, "ShowAlertDialog=1\n", 1, 0, 0, 0},
      {true, "", -2, 1, 1, 1},
      {true, "ShowAlertDialog=0\n", 1, 0, 0, 0},
      {true, "ShowAlertDialog=0 please\n", 1, 0, 0, 0},
      {true, "ShowAlertDialog=yes\n", 1, 1, 1, 1},
      {true, "", 0, 0, 1, 1},
      {true, "", -1, 0, 1, 1},
      {true, "", 7, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.show) + " ivrel " + std::to_string(c.ivrel) + " infect " + std::to_string(c.infect));
    Settings(c.show);
    px::RegDeleteTree(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\G DATA");
    px::RegDeleteKey(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\G DATA");
    if (c.infect == -1) px::reg_create_key(px::HKEY_LOCAL_MACHINE, kAvkKey);
    if (c.infect >= 0) px::reg_set_dword(px::HKEY_LOCAL_MACHINE, kAvkKey, "InfectAutomatic", c.infect);
    Message().installed_for_ivrel = c.ivrel;

    ShowVirusAlert(Message(), "\"W32.Test\"", "a.exe", "Deleted");
    ShowSuspiciousAttachmentAlert(Message(), "b.vbs", "Removed");
    ShowRestrictedContentAlert(Message(), "free money", "Quarantined");
    int virus = 0, suspicious = 0, content = 0;
    for (const auto& line : NewAlerts()) {
      virus += line.find("had Viruses") != std::string::npos;
      suspicious += line.find("may have Viruses") != std::string::npos;
      content += line.find("Restricted Contents") != std::string::npos;
    }
    EXPECT_EQ(virus, c.virus);
    EXPECT_EQ(suspicious, c.suspicious);
    EXPECT_EQ(content, c.content);
  }
}

TEST_F(AlertTest, VirusAlertTextAndTitle) {
  Message().installed_for_ivrel = true;
  ShowVirusAlert(Message(), "\"W32.Test\"", "a%s.exe", "Deleted");
  ShowVirusAlert(Message(), "", "b.exe", "Deleted");  // no virus name: no alert
  auto lines = NewAlerts();
  ASSERT_EQ(lines.size(), 1u);
  // The text comes with a line feed in front, the style follows; mail text
  // is filled in as it is, never read as a format.
  EXPECT_EQ(lines[0],
            "\\nALERT!!!\\n\\nThe Following attachments in the eMail had Viruses in it!\\n\\nAttachment Name: "
            "a%s.exe\\nVirus Name: W32.Test\\nAction Taken: Deleted\\n\\n\\n\t48");
}

TEST_F(AlertTest, LastVirusAlertBelongsToItsMessage) {
  // The fields of one message's report line never show in the alert of the
  // next message, which made no report line (its warnings were off).
  Message().installed_for_ivrel = true;
  Message().last_virus_report = {"W32.Test", "Deleted", "a.exe"};
  ShowLastVirusAlert(Message());
  ClearMessageState();
  Message().installed_for_ivrel = true;
  ShowLastVirusAlert(Message());
  auto lines = NewAlerts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Attachment Name: a.exe"), std::string::npos);
}

TEST(AntiVirenKit, RegistryValue) {
  TempInstall inst("avk");
  EXPECT_EQ(ReadAntiVirenKitValue("InfectAutomatic"), -1);
  px::reg_create_key(px::HKEY_LOCAL_MACHINE, kAvkKey);
  EXPECT_EQ(ReadAntiVirenKitValue("InfectAutomatic"), 0);
  px::reg_set_dword(px::HKEY_LOCAL_MACHINE, kAvkKey, "InfectAutomatic", 3);
  EXPECT_EQ(ReadAntiVirenKitValue("infectautomatic"), 3);
  px::reg_set_value(px::HKEY_LOCAL_MACHINE, kAvkKey, "Bin8", px::REG_BINARY, std::string("\x05\0\0\0\x09\0\0\0", 8));
  EXPECT_EQ(ReadAntiVirenKitValue("Bin8"), 5);
  px::reg_set_value(px::HKEY_LOCAL_MACHINE, kAvkKey, "Big", px::REG_BINARY, std::string(12, '\x01'));
  EXPECT_EQ(ReadAntiVirenKitValue("Big"), 0);  // does not fit the 8 bytes
}

// ---------------------------------------------------------------------------
// Report lines

class VirusReport : public ::testing::Test {
 protected:
  VirusReport() : inst_("vreport") {
    Engine().console_quiet = true;
    ClearMessageState();
    px::engine::part_list().Release(false);
  }
  ~VirusReport() override { px::engine::part_list().Release(false); }

  void Settings(const std::string& general) { inst_.write("PARCELOX.INI", "[General]\n" + general); }

  px::engine::PartNode& Part(const std::string& name, int state, int result = 0, const std::string& virus = "") {
    px::engine::PartNode& n =
        px::engine::AddPartNode(inst_.dir() + name + ".ATT", px::engine::kPartAttachment, 1, 1, name, 0);
    n.state = static_cast<px::engine::PartState>(state);
    n.scan_result = result;
    n.set_virus_name(virus);
    return n;
  }

  std::string Report(bool html, bool sender = false, bool virus_notice = true) {
    std::FILE* f = std::tmpfile();
    FormatVirusReport(CurrentMessage(), f, html, sender, virus_notice);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
  }

  static std::string Line(const std::string& a, const std::string& b, const std::string& c) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%-23s %-23s %s\n", a.c_str(), b.c_str(), c.c_str());
    return buf;
  }

  TempInstall inst_;
};

TEST_F(VirusReport, InterfaceResults) {
  Message().scan_way = kScanWayInterface;
  px::engine::AddPartNode(inst_.dir() + "hdr.HDR", px::engine::kPartHeaderFile, 0, 0, std::nullopt, 0);
  Part("a.exe", px::engine::kPartRemoved, 1, "\"EICAR\"");
  Part("b.doc", px::engine::kPartCleaned, 2, "Macro.X");
  Part("c.txt", px::engine::kPartKept, 0);
  Part("d.zip", px::engine::kPartRemoved, 3, "Zip.Bomb");
  // A suspect part kept in the quarantine says so, and why.
  Part("disk.img", px::engine::kPartRemoved, 3, "Heuristics.Limits.Exceeded.MaxFileSize").quarantined = true;
  EXPECT_EQ(Report(false),
            Line("a.exe", "\"EICAR\"", "Deleted") + Line("b.doc", "Macro.X", "Disinfected") +
                Line("d.zip", "Zip.Bomb", "Deleted") +
                Line("disk.img", "Heuristics.Limits.Exceeded.MaxFileSize", "Quarantined (Saved in Directory)"));
  EXPECT_EQ(Message().last_virus_report.virus_name, "Heuristics.Limits.Exceeded.MaxFileSize");
  EXPECT_EQ(Message().last_virus_report.attachment_name, "disk.img");
}

TEST_F(VirusReport, NoVirusNameFound) {
  struct Case {
    ScanWay way;
    std::int64_t scan_from;
    std::string want;
  } cases[] = {
      // No scan-from position and no interface: removed and cleaned parts.
      {kScanWayMonitor, -1,
       Line("gone.exe", "(Unknown)", "File was Deleted") + Line("clean.doc", "(Unknown)", "File was Cleaned")},
      // Otherwise only removed parts, as removed by the rules.
      {kScanWayCommandLine, 0, Line("gone.exe", "(None)", "File was Deleted as per Server Administrator Rules")},
      {kScanWayInterface, -1, Line("gone.exe", "(None)", "File was Deleted as per Server Administrator Rules")},
  };
  for (const auto& c : cases) {
    Message().scan_way = c.way;
    Message().scan_from = c.scan_from;
    Message().scan_log = inst_.dir() + "none.log";
    px::engine::part_list().Release(false);
    Part("gone.exe", px::engine::kPartRemoved);
    Part("clean.doc", px::engine::kPartCleaned);
    Part("kept.txt", px::engine::kPartKept);
    EXPECT_EQ(Report(false), c.want) << c.way;
  }
  EXPECT_EQ(Message().last_virus_report.virus_name, "Unknown");
  EXPECT_EQ(Message().last_virus_report.action, "File Removed");
}

TEST_F(VirusReport, CommandLineReportGivesNames) {
  Message().scan_way = kScanWayCommandLine;
  px::engine::PartNode& p = Part("bad.com", px::engine::kPartRemoved);
  inst_.write("REPORT.LOG", "old\n\xFE scan\n" + p.path + "\tinfected: EICAR-Test\n");
  Message().scan_log = inst_.dir() + "REPORT.LOG";
  Message().scan_from = 0;
  EXPECT_EQ(Report(false), Line("bad.com", "\"EICAR-Test\"", "Deleted"));
}

TEST_F(VirusReport, MonitorLogGivesNames) {
  Message().scan_way = kScanWayMonitor;
  Message().work_dir = inst_.dir() + "work/12345678";
  px::engine::PartNode& p = px::engine::AddPartNode(inst_.dir() + "work/12345678/87654321.ATT",
                                                    px::engine::kPartAttachment, 1, 1, std::string("x.pdf.exe"), 0);
  p.state = px::engine::kPartRemoved;
  inst_.write("MON.LOG", "Virus \"C:/elsewhere/PXLTEMP/12345678/87654321.ATT\" \"Worm.Y\" File disinfected: no\n");
  Message().scan_log = inst_.dir() + "MON.LOG";
  Message().scan_from = 0;
  EXPECT_EQ(Report(false), Line("x.pdf.exe", "\"Worm.Y\"", "Deleted"));
}

TEST_F(VirusReport, HtmlFormatsAndEscaping) {
  Message().scan_way = kScanWayInterface;
  Part("<b>a b.exe", px::engine::kPartRemoved, 1, "Bad&Worse");
  // Columns are padded on the texts as written ("<b>a b.exe" is 10
  // characters), then escaped; every blank becomes "&nbsp;".
  std::string padded = Line("<b>a b.exe", "Bad&Worse", "Deleted");
  padded = "&lt;b&gt;" + padded.substr(3);
  padded.replace(padded.find('&', 10), 1, "&amp;");
  for (std::size_t p = padded.find(' '); p != std::string::npos; p = padded.find(' ', p))
    padded.replace(p, 1, "&nbsp;");
  struct Case {
    const char* format;  // HTMLVirusStringFormat ("" = missing)
    bool html;
    std::string want;
  } cases[] = {
      {"", true, padded},
      // A configured format: no blank rule, a line end appended.
      {"<tr><td>%s</td><td>%s</td><td>%s</td></tr>", true,
       "<tr><td>&lt;b&gt;a b.exe</td><td>Bad&amp;Worse</td><td>Deleted</td></tr>\n"},
      // Other conversions take texts too; "%n" and the like stay as written.
      {"%s|%d|%n|%s", true, "&lt;b&gt;a b.exe|Bad&amp;Worse|%n|Deleted\n"},
      // Five text conversions: the default format, with the blank rule.
      {"%s%s%s%s%s", true, padded},
      // Plain notices ignore the setting and escape nothing.
      {"<tr>%s</tr>", false, Line("<b>a b.exe", "Bad&Worse", "Deleted")},
  };
  for (const auto& c : cases) {
    Settings(*c.format ? std::string("HTMLVirusStringFormat=") + c.format + "\n" : "");
    EXPECT_EQ(Report(c.html), c.want) << c.format;
  }
}

TEST_F(VirusReport, LinesAreBounded) {
  Message().scan_way = kScanWayInterface;
  Part(std::string(200, 'n') + ".exe", px::engine::kPartRemoved, 1, std::string(200, 'v'));
  Settings("HTMLVirusStringFormat=%99999s%s%s%s\n");
  const std::string out = Report(true);
  EXPECT_LE(out.size(), kVirusReportLineMax);
}

// A message scanned whole is held whole unless the virus actions delete it:
// every line then says so (kept in the quarantine, where the message is
// copied before the first line is written, or held undelivered when there
// is none to keep it in); its copy is named by the subject (by its own name
// when the subject is empty) and listed only with a virus of its own or
// when nothing else is.
TEST_F(VirusReport, MessageScannedWhole) {
  const std::string held = "Message Quarantined (Saved in Directory)";
  const std::string unquarantined = "Message Held for Review (Not Delivered)";
  const std::string rules = "File was Deleted as per Server Administrator Rules";
  const std::string quarantine = inst_.dir() + "quar";
  std::filesystem::create_directories(quarantine);
  Settings("QuarantineDirectory=" + quarantine + "\n");
  struct Case {
    const char* what;
    bool deleted;       // marked for deletion
    int copy_result;    // the copy's interface result (1 infected)
    bool copy_removed;  // the copy is the removed part
    bool found_part;    // an attachment found in it, infected
    bool blocked_part;  // one the attachment rules removed
    std::string want;
    bool quarantine = true;  // a quarantine to keep the message in
    const char* subject = "Quarterly figures";
  } cases[] = {
      {"virus in a file found", false, 0, true, true, false, Line("eicar.com", "EICAR", held)},
      {"blocked file", false, 0, false, false, true, Line("update.vbs", "(None)", held)},
      {"virus in the text", false, 1, true, false, false, Line("Quarterly figures", "EICAR", held)},
      {"both", false, 1, true, true, true,
       Line("Quarterly figures", "EICAR", held) + Line("eicar.com", "EICAR", held) +
           Line("update.vbs", "(None)", held)},
      {"no virus named", false, 0, true, false, false, Line("Quarterly figures", "(None)", held)},
      {"deleted: virus in a file found", true, 0, true, true, false, Line("eicar.com", "EICAR", "Deleted")},
      {"deleted: virus in the text", true, 1, true, false, false, Line("Quarterly figures", "EICAR", "Deleted")},
      {"deleted: no virus named", true, 0, true, false, false, Line("Quarterly figures", "(None)", rules)},
      {"no quarantine: both", false, 1, true, true, true,
       Line("Quarterly figures", "EICAR", unquarantined) + Line("eicar.com", "EICAR", unquarantined) +
           Line("update.vbs", "(None)", unquarantined),
       false},
      {"no subject", false, 1, true, false, false, Line("MAL.MS$", "EICAR", held), true, ""},
      {"a blank subject", false, 1, true, false, false, Line("MAL.MS$", "EICAR", held), true, "  "},
  };
  for (const auto& c : cases) {
    ClearMessageState();
    px::engine::part_list().Release(false);
    if (c.quarantine)
      std::filesystem::create_directories(quarantine);
    else
      std::filesystem::remove_all(quarantine);
    Message().scan_way = kScanWayInterface;
    Message().subject = c.subject;
    Message().spool_path = inst_.dir() + "MAL.MS$";
    inst_.write("MAL.MS$", "Subject: held\n\nbody\n");
    if (c.deleted) MarkForDeletion(Message());
    px::engine::PartNode& copy = Part("MAL.MS$", c.copy_removed ? px::engine::kPartRemoved : px::engine::kPartKept,
                                      c.copy_result, c.copy_result ? "EICAR" : "");
    copy.whole_message = true;
    if (c.found_part) Part("eicar.com", px::engine::kPartRemoved, 1, "EICAR");
    if (c.blocked_part) Part("update.vbs", px::engine::kPartRemoved);
    EXPECT_EQ(Report(false), c.want) << c.what;
    if (!c.deleted) {
      EXPECT_EQ(Message().last_virus_report.action, c.quarantine ? held : unquarantined) << c.what;
    }
    if (!c.deleted && c.quarantine) {
      EXPECT_EQ(TempInstall::read(Message().held_copy), TempInstall::read(Message().spool_path)) << c.what;
      std::filesystem::remove(Message().held_copy);
    }
  }
}

// A message held whole that waits for another pass after all loses the
// copy this pass put in the quarantine; a copy that cannot be removed is
// said and stays where it is; one already taken out counts as removed.
TEST_F(VirusReport, HeldCopyIsWithdrawnWhenTheMessageWaits) {
  const std::string quarantine = inst_.dir() + "quar";
  std::filesystem::create_directories(quarantine);
  Settings("QuarantineDirectory=" + quarantine + "\n");
  Engine().report_log = inst_.dir() + "REPORT.LOG";
  enum class Copy { kRemovable, kStuck, kTakenOut };
  for (const Copy c : {Copy::kRemovable, Copy::kStuck, Copy::kTakenOut}) {
    SCOPED_TRACE(static_cast<int>(c));
    const bool removed = c != Copy::kStuck;
    std::filesystem::remove(Engine().report_log);
    ClearMessageState();
    px::engine::part_list().Release(false);
    Message().scan_way = kScanWayInterface;
    Message().subject = "held";
    Message().spool_path = inst_.dir() + "MAL.MS$";
    inst_.write("MAL.MS$", "Subject: held\n\nbody\n");
    Part("MAL.MS$", px::engine::kPartRemoved, 1, "EICAR").whole_message = true;
    Report(false);
    ASSERT_EQ(Message().held_place, HeldPlace::kInQuarantine);
    const std::string copy = Message().held_copy;
    if (c != Copy::kRemovable) std::filesystem::remove(copy);
    // Something of that name that no unlink removes, whoever runs it.
    if (c == Copy::kStuck) std::filesystem::create_directories(copy + "/inside");
    EXPECT_EQ(WithdrawHeldCopy(Message()), removed);
    EXPECT_EQ(std::filesystem::exists(copy), !removed);
    const std::string said = TempInstall::read(Engine().report_log);
    EXPECT_NE(said.find((removed ? "Removed " : "Unable to remove ") + copy + " from the quarantine"),
              std::string::npos)
        << said;
    EXPECT_EQ(Message().held_place, removed ? HeldPlace::kUndecided : HeldPlace::kInQuarantine);
    std::filesystem::remove_all(copy);
  }
  Engine().report_log.clear();
}

// A copy of the very message held whole that an earlier run of the engine
// left in the quarantine (its spool file stayed) is taken as its copy: no
// second one is made. Another message under the same spool name gets a
// copy of its own beside it, as does one of the same size and other bytes.
TEST_F(VirusReport, HeldCopyAnEarlierRunLeftIsNotMadeTwice) {
  const std::string quarantine = inst_.dir() + "quar";
  std::filesystem::create_directories(quarantine);
  Settings("QuarantineDirectory=" + quarantine + "\n");
  struct Case {
    const char* what;
    std::string message;
    bool same;
  } cases[] = {
      {"the same message", "Subject: held\n\nbody\n", true},
      {"the same size, other bytes", "Subject: held\n\nBODY\n", false},
      {"another message", "Subject: another\n\nlonger body\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(quarantine);
    std::filesystem::create_directories(quarantine);
    const std::string earlier = quarantine + "/MAL.MSG";
    inst_.write("quar/MAL.MSG", "Subject: held\n\nbody\n");
    ClearMessageState();
    px::engine::part_list().Release(false);
    Message().scan_way = kScanWayInterface;
    Message().subject = "held";
    Message().spool_path = inst_.dir() + "MAL.MS$";
    inst_.write("MAL.MS$", c.message);
    Message().spool = px::File::open(Message().spool_path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                                     px::Disposition::OpenExisting);
    ASSERT_TRUE(Message().spool);
    Part("MAL.MS$", px::engine::kPartRemoved, 1, "EICAR").whole_message = true;
    PlaceHeldWhole(CurrentMessage());
    ASSERT_EQ(Message().held_place, HeldPlace::kInQuarantine);
    EXPECT_EQ(Message().held_copy == earlier, c.same);
    EXPECT_EQ(TempInstall::read(Message().held_copy), TempInstall::read(Message().spool_path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(quarantine), {}), c.same ? 1 : 2);
    Message().spool.close();
  }
}

TEST_F(VirusReport, ReservedVirusFlag) {
  struct Case {
    const char* list;
    bool sender, virus_notice;
    bool want;
  } cases[] = {
      {"ReservedViruses=klez, eicar\n", true, true, true},
      {"ReservedViruses=klez, eicar\n", false, true, false},
      {"ReservedViruses=klez, eicar\n", true, false, false},
      {"ReservedViruses=klez\n", true, true, false},
      {"", true, true, false},
  };
  Message().scan_way = kScanWayInterface;
  Part("a.exe", px::engine::kPartRemoved, 1, "\"W32.EICAR-Test\"");
  for (const auto& c : cases) {
    Settings(c.list);
    Message().reserved_virus = false;
    Report(false, c.sender, c.virus_notice);
    EXPECT_EQ(Message().reserved_virus, c.want) << c.list << c.sender << c.virus_notice;
  }
}

}  // namespace

}  // namespace px::engine
