// Runs the report generator stand-in on a day's report log, written the way
// the engine writes it, and reads what it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/report_generator.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px {
namespace {

// CR LF line ends, as the engine appends its lines.
std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A message's opening lines as one engine writes them in one append.
std::string Opening(const std::string& mode, const std::string& date, const std::string& path, int size) {
  const std::string p = "[" + mode + "] => ";
  return p + "\n" + p + "-----------------------------------------------------------\n" + p + date + "\n" + p +
         "Processing: " + path + " (" + std::to_string(size) + ")\n\n";
}

// Two engines at work at once: the dispatcher's ("1") and a single pass
// ("99"), their lines interleaved.
const std::string kDay = CrLf(
    "[1] => Processing Directory /inst/in...\n"
    "[99] => Processing Directory /inst/in...\n" +
    Opening("1", "Fri Feb 14 10:00:00 2003", "/inst/in/A.MSG", 1000) +
    "[1] => To: bob@far.test\n"
    "[1] => To: cy@local.test\n"
    "[1] => From: ann@Local.Test\n\n"
    "[1] => Subject: Hi; there\n" +
    Opening("99", "Fri Feb 14 10:00:01 2003", "/inst/in/B.MSG", 250) +
    "[99] => To: ann@local.test\n"
    "[99] => From: zed@far.test\n\n"
    "[99] => Subject: Yo\n"
    // Another file that waits before it is opened: B.MSG still counts.
    "[99] => /inst/in/E.MS$ stays in the spool for another pass: opening /inst/in/E.MS$: Access is denied.\n"
    "[1] => Attachment: a (1).doc (/inst/TEMP/PARX/11.ATT)\n"
    "[1] => Attachment: b.zip (/inst/TEMP/PARX/12.ATT)\n"
    "[99] => No attachments in this EMail.\n"
    "[1] => Scanning attachments now...\n"
    "[1] => Analyzing attachment a (1).doc (40)\n"
    "[1] => Att : a (1).doc <Attachments cleaned of Virus.>\n\n"
    "[1] => Vir : W97M.Test\n\n"
    "[1] => Analyzing attachment b.zip (30)\n"
    "[1] => Reserved Attachment <b.zip>. eMail will be forwarded to Admin \n \tif appropriate warnings are enabled!\n"
    "[1] => Reserved Attachment <b.zip>. Deleting!\n"
    "[1] => ***********************************************************\n"
    "[1] => Sending Warning Message...\n"
    "[1] =>  \tTo: admin@local.test\n"
    "[1] =>  \tFrom: postmaster@local.test\n"
    "[1] =>  \tSubject: Virus Warning\n" +
    Opening("99", "Fri Feb 14 11:00:00 2003", "/inst/in/C.MSG", 50) +
    "[99] => To: ann@LOCAL.TEST\n"
    "[99] => To: ann@local.test\n"
    "[99] => From: amy@far.test\n\n"
    "[99] => Subject: Re\n"
    "[99] => Attachment: x.com (/inst/TEMP/PARY/21.ATT)\n"
    "[99] => Analyzing attachment x.com (68)\n"
    "[99] => Att : x.com <Attachment Deleted or Renamed. Possibly Virus>\n"
    "[99] => Vir : Eicar-Test\n"
    "[99] => ** Deleting eMail since one of the attachments had a virus.\n" +
    // A message that waits for another pass is counted at the pass that
    // takes it.
    Opening("1", "Fri Feb 14 12:00:00 2003", "/inst/in/D.MSG", 70) +
    "[1] => To: cy@local.test\n"
    "[1] => From: bob@far.test\n\n"
    "[1] => Attachment: y.exe (/inst/TEMP/PARX/31.ATT)\n"
    "[1] => Att : y.exe <ScanStatus: Not scanned, no scanner>\n"
    "[1] => /inst/in/D.MS$ stays in the spool for another pass: no scanner looked at y.exe.\n" +
    // A mail found inside an attachment, scanned by a second engine.
    "[99] => Directory specified in commandline is /inst/TEMP/PARY/PARCELOX1\n" +
    Opening("99", "Fri Feb 14 12:00:01 2003", "/inst/TEMP/PARY/PARCELOX1/INNER.MSG", 20) +
    "[99] => To: postmaster@local.test\n" + Opening("1", "Fri Feb 14 12:01:00 2003", "/inst/in/D.MSG", 70) +
    "[1] => To: cy@local.test\n"
    "[1] => From: bob@far.test\n\n"
    "[1] => Attachment: y.exe (/inst/TEMP/PARX/41.ATT)\n"
    "[1] => Analyzing attachment y.exe (9)\n"
    "[1] => Moving infected file y.exe to Quarantine Directory.\n");

class ReportGenerator : public ::testing::Test {
 protected:
  // The generator of an installation, started from another directory whose
  // smtp.ini would make the foreign domain local.
  void SetUp() override {
    ASSERT_TRUE(test::install_program(PX_BIN_DIR, "report", install_));
    ASSERT_TRUE(test::write_file(install_ + "/smtp.ini",
                                 "[Config]\r\nThisDomain=mail.local.test\r\n[Localdomains]\r\nLocal.Test=#\r\n"));
    ASSERT_TRUE(test::write_file(elsewhere_ + "/smtp.ini", "[Config]\r\nThisDomain=far.test\r\n"));
    day_ = tmp_.mkdir("14-02-2003");
    ASSERT_TRUE(test::write_file(day_ + "/REPORT.LOG", kDay));
  }
  // With `deadline_ms`, a run still going then is stopped (code
  // test::kStillRunning).
  test::ProgramRun run(const std::vector<std::string>& args, int deadline_ms = 0) {
    std::vector<std::string> argv{install_ + "/report"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, elsewhere_, deadline_ms);
  }
  std::string file(const std::string& name) const { return test::read_file(day_ + "/" + name); }

  test::TempDir tmp_{"report"};
  std::string root_ = tmp_.make_sysroot(), install_ = tmp_.mkdir("install"), elsewhere_ = tmp_.mkdir("elsewhere"), day_;
};

TEST_F(ReportGenerator, WritesTheSixDayFilesFromTheEnginesLinesWithSlashS) {
  ASSERT_EQ(run({day_ + "/", "/s"}).code, 0);
  EXPECT_EQ(file("Dailyanalysis.txt"), "02/14/2003 ;4 ;1 ;1000 ;3 ;370 ;3 ;3 ;1\r\n");
  EXPECT_EQ(file("virusbymailsrecvd.txt"), "far.test ;3 ;370 ;2\r\n");
  EXPECT_EQ(file("virusbymailssent.txt"), "local.test ;ann ;1 ;1000 ;1\r\n");
  EXPECT_EQ(file("Mailsrecvdbylocal.txt"), "local.test ;ann ;2 ;300 ;1\r\nlocal.test ;cy ;2 ;1070 ;2\r\n");
  EXPECT_EQ(file("Maildetails.txt"),
            "1 ;02/14/2003 10:00:00 ;ann ;Local.Test ;1000 ;Hi, there ;bob@far.test,cy@local.test ;a (1).doc,b.zip\r\n"
            "2 ;02/14/2003 10:00:01 ;zed ;far.test ;250 ;Yo ;ann@local.test ;\r\n"
            "3 ;02/14/2003 11:00:00 ;amy ;far.test ;50 ;Re ;ann@LOCAL.TEST,ann@local.test ;x.com\r\n"
            "4 ;02/14/2003 12:01:00 ;bob ;far.test ;70 ; ;cy@local.test ;y.exe\r\n");
  EXPECT_EQ(file("Attdetails.txt"),
            "1 ;a (1).doc ;40 ;1 ;0 ;1\r\n1 ;b.zip ;30 ;0 ;1 ;0\r\n3 ;x.com ;68 ;1 ;1 ;0\r\n4 ;y.exe ;9 ;1 ;1 ;0\r\n");
  EXPECT_TRUE(file("RepDailyAnalysis.txt").empty());
  EXPECT_EQ(test::read_file(sysroot_path("report.log")), day_ + "/\t/s\n");
}

TEST_F(ReportGenerator, WritesTheFourMailedTextsWithoutIt) {
  ASSERT_EQ(run({day_}).code, 0);
  EXPECT_EQ(file("RepDailyAnalysis.txt"),
            "Daily analysis for 02/14/2003\r\nTotal mails: 4\r\nMails sent: 1 (1000 bytes)\r\n"
            "Mails received: 3 (370 bytes)\r\nInfected: 3\r\nDeleted: 3\r\nCleaned: 1\r\nMails deleted: 1\r\n");
  EXPECT_EQ(file("RepMailsRecvd.txt"),
            "Mails received from foreign domains, 02/14/2003\r\nfar.test: 3 mails, 370 bytes, 2 infected\r\n");
  EXPECT_EQ(file("RepMailsSent.txt"),
            "Mails sent from local domains, 02/14/2003\r\nann@local.test: 1 mails, 1000 bytes, 1 infected\r\n");
  EXPECT_EQ(file("RepRecvdBylocalUsers.txt"),
            "Mails received by local users, 02/14/2003\r\nann@local.test: 2 mails, 300 bytes, 1 infected\r\n"
            "cy@local.test: 2 mails, 1070 bytes, 2 infected\r\n");
  EXPECT_TRUE(file("Dailyanalysis.txt").empty());
}

TEST_F(ReportGenerator, AFolderWithoutItsLogGetsEmptyFilesAndTheFolderDay) {
  const std::string empty = tmp_.mkdir("01-03-2003");
  ASSERT_EQ(run({empty + "\\", "/S"}).code, 0);
  EXPECT_EQ(test::read_file(empty + "/Dailyanalysis.txt"), "03/01/2003 ;0 ;0 ;0 ;0 ;0 ;0 ;0 ;0\r\n");
  EXPECT_EQ(test::read_file(empty + "/Maildetails.txt"), "");
  EXPECT_NE(run({tmp_.sub("missing") + "/", "/s"}).code, 0);
}

// Without the installation's smtp.ini no mail can be told sent or
// received: an error, never a day of zeroes.
TEST_F(ReportGenerator, WithoutItsSmtpIniItCountsNothing) {
  std::filesystem::remove(install_ + "/smtp.ini");
  for (const std::vector<std::string>& args : {std::vector<std::string>{day_ + "/", "/s"}, {day_ + "/"}}) {
    const test::ProgramRun r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(install_ + "/smtp.ini: it does not exist"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(day_ + "/Dailyanalysis.txt"));
  EXPECT_FALSE(std::filesystem::exists(day_ + "/RepDailyAnalysis.txt"));
}

// What is no file under a log's name (a FIFO, a folder, a link to a device)
// is named and nothing is written: never a wait, an endless read or a day
// of zeroes. A log of any size is read as a stream.
TEST_F(ReportGenerator, ALogThatIsNoFileIsNamedNotWaitedOn) {
  for (const char* name : {"REPORT.LOG", "REPORT.LOG.OLD"}) {
    for (const test::PlantedShape& planted : test::kPlantedShapes) {
      if (planted.shape == test::Planted::kHuge) continue;
      SCOPED_TRACE(std::string(name) + " " + planted.what);
      const std::string day = tmp_.mkdir("03-03-2003");
      ASSERT_TRUE(test::plant(day + "/" + name, planted.shape));
      const test::ProgramRun r = test::run_program({install_ + "/report", day + "/", "/s"}, elsewhere_, 60000);
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find("cannot read the report log " + day + "/" + name + ": it is"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(planted.said), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(day + "/Dailyanalysis.txt"));
      test::remove_tree(day);
    }
  }
}

// A log whose reads fail is named and nothing is written: the lines read
// before the fault are no day's figures.
TEST_F(ReportGenerator, ALogThatCannotBeReadToItsEndIsNamed) {
  const std::string day = tmp_.mkdir("04-03-2003");
  // Only its owner writes the folder, so the link is followed; every read
  // of what it leads to fails (EIO).
  std::filesystem::permissions(day, std::filesystem::perms::owner_all);
  ASSERT_EQ(::symlink("/proc/self/mem", (day + "/REPORT.LOG").c_str()), 0);
  const test::ProgramRun r = run({day + "/", "/s"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot read the report log " + day + "/REPORT.LOG: it cannot be read to its end"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(day + "/Dailyanalysis.txt"));
}

// A day file that cannot be written ends the run with its name said, with
// and without /s.
TEST_F(ReportGenerator, ADayFileThatCannotBeWrittenIsNamed) {
  for (const char* name : {"Dailyanalysis.txt", "Maildetails.txt", "Attdetails.txt", "RepMailsSent.txt"}) {
    SCOPED_TRACE(name);
    const bool six = std::string(name).rfind("Rep", 0) != 0;
    std::filesystem::create_directories(day_ + "/" + name + "/inside");
    const test::ProgramRun r =
        run(six ? std::vector<std::string>{day_ + "/", "/s"} : std::vector<std::string>{day_ + "/"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("report: cannot write " + day_ + "/" + name), std::string::npos) << r.err;
    test::remove_tree(day_ + "/" + name);
  }
}

// The viewer reads the day's details while another administrator's run
// writes them: the file it has open stays the one it opened, whole, and
// the new one takes the name only once it is written; nothing of the run
// stays behind.
TEST_F(ReportGenerator, AReaderOfTheDetailsKeepsTheOldFileWholeWhileARunWritesThem) {
  const std::string old = "1 ;02/14/2003 09:00:00 ;old ;local.test ;1 ; ; ;\r\n";
  int held[2];
  const char* const names[2] = {"Maildetails.txt", "Attdetails.txt"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(test::write_file(day_ + "/" + names[i], old));
    held[i] = ::open((day_ + "/" + names[i]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held[i], 0);
  }
  ASSERT_EQ(run({day_ + "/", "/s"}).code, 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    std::string seen(4096, '\0');
    const ssize_t n = ::pread(held[i], seen.data(), seen.size(), 0);
    ::close(held[i]);
    ASSERT_GE(n, 0);
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(seen, old);
    EXPECT_NE(file(names[i]), old);
  }
  EXPECT_NE(file("Maildetails.txt").find("1 ;02/14/2003 10:00:00 ;ann ;"), std::string::npos);
  EXPECT_EQ(file("Attdetails.txt").rfind("1 ;a (1).doc ;40 ;", 0), 0u);
  for (const auto& e : std::filesystem::directory_iterator(day_))
    EXPECT_EQ(e.path().filename().string().find(".pxnew"), std::string::npos) << e.path();
}

// The engine rotates REPORT.LOG while a run reads the day's parts: the
// run counts the parts as they stood when it began, each once, none
// passed over.
TEST_F(ReportGenerator, ALogRotatedWhileARunReadsItCountsThePartsAsTheyStoodAtItsStart) {
  const std::string dir = tmp_.mkdir("current");
  auto mails = [](const std::string& sender, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += CrLf(Opening("1", "Fri Feb 14 10:00:00 2003", "/inst/in/M" + std::to_string(i) + ".MSG", 10) +
                   "[1] => To: bob@far.test\n[1] => From: " + sender + "@local.test\n\n");
    return text;
  };
  // The oldest part long enough to be read while the test looks on.
  ASSERT_TRUE(test::write_file(dir + "/REPORT.LOG.OLD.1", mails("first", 50000)));
  ASSERT_TRUE(test::write_file(dir + "/REPORT.LOG.OLD", mails("second", 3)));
  ASSERT_TRUE(test::write_file(dir + "/REPORT.LOG", mails("third", 2)));
  px::StartOptions options;
  options.working_dir = elsewhere_;
  px::Process p = px::Process::start({install_ + "/report", dir + "/", "/s"}, options);
  ASSERT_TRUE(p.valid());
  // Once the run reads the oldest part, the engine rotates.
  const std::string fds = "/proc/" + std::to_string(p.pid()) + "/fd";
  bool reading = false;
  for (int i = 0; i < 60000 && !reading; ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      std::error_code lec;
      if (std::filesystem::read_symlink(e.path(), lec).string() != dir + "/REPORT.LOG.OLD.1") continue;
      const std::string info =
          test::read_file("/proc/" + std::to_string(p.pid()) + "/fdinfo/" + e.path().filename().string());
      reading = info.rfind("pos:\t0\n", 0) != 0;
    }
    if (!reading) ::usleep(1000);
  }
  ASSERT_TRUE(reading);
  ASSERT_EQ(::kill(p.pid(), SIGSTOP), 0);
  std::filesystem::rename(dir + "/REPORT.LOG.OLD", dir + "/REPORT.LOG.OLD.2");
  std::filesystem::rename(dir + "/REPORT.LOG", dir + "/REPORT.LOG.OLD");
  ASSERT_TRUE(test::write_file(dir + "/REPORT.LOG", mails("fourth", 1)));
  ASSERT_EQ(::kill(p.pid(), SIGCONT), 0);
  ASSERT_EQ(p.wait(600000), px::WaitResult::Signaled);
  std::uint32_t code = 1;
  ASSERT_TRUE(p.exit_code(&code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(test::read_file(dir + "/virusbymailssent.txt"),
            "local.test ;first ;50000 ;500000 ;0\r\nlocal.test ;second ;3 ;30 ;0\r\n"
            "local.test ;third ;2 ;20 ;0\r\n");
}

// An attachment the engine shows otherwise is written under the name the
// mail gave it, whatever the lines that follow call it.
TEST_F(ReportGenerator, AnAttachmentKeepsTheNameItWasSentUnder) {
  const std::string day = tmp_.mkdir("02-03-2003");
  ASSERT_TRUE(test::write_file(day + "/REPORT.LOG",
                               CrLf(Opening("1", "Sun Mar 02 09:00:00 2003", "/inst/in/F.MSG", 90) +
                                    "[1] => From: eve@far.test\n"
                                    "[1] => Attachment: invoice_pdf.exe (/inst/TEMP/PARX/51.ATT)\n"
                                    "[1] => Attachment name as sent: Invoice.pdf.exe\n"
                                    "[1] => Attachment: note.txt (/inst/TEMP/PARX/52.ATT)\n"
                                    "[1] => Analyzing attachment invoice_pdf.exe (9)\n"
                                    "[1] => Att : invoice_pdf.exe <Attachment Deleted or Renamed. Possibly Virus>\n")));
  ASSERT_EQ(run({day + "/", "/s"}).code, 0);
  EXPECT_EQ(test::read_file(day + "/Maildetails.txt"),
            "1 ;03/02/2003 09:00:00 ;eve ;far.test ;90 ; ; ;Invoice.pdf.exe,note.txt\r\n");
  EXPECT_EQ(test::read_file(day + "/Attdetails.txt"), "1 ;Invoice.pdf.exe ;9 ;1 ;1 ;0\r\n1 ;note.txt ;0 ;0 ;0 ;0\r\n");
}

// A mail the engine scans whole names itself by its spool file in the lines
// of the scan: no attachment of it, but a virus found there makes the mail
// infected, as one of an attachment read in it does (interface and
// command-line scanning). Before the engine says it scans a mail whole, a
// file of that name is an attachment like any other.
TEST_F(ReportGenerator, AMailScannedWholeIsNoAttachmentOfItself) {
  const std::string day = tmp_.mkdir("02-03-2003");
  auto mail = [](const std::string& name, int size, const std::string& lines) {
    return Opening("1", "Sun Mar 02 09:00:0" + std::to_string(size / 10) + " 2003", "/inst/in/" + name + ".MSG", size) +
           "[1] => From: zed@far.test\n" + lines;
  };
  const std::string whole =
      "[1] => Not processing /inst/in/W.MS$.\n"
      "[1] => The message is not taken apart: it is scanned whole instead of part by part.\n";
  auto prefixed = [&](const std::string& name) {
    std::string out = whole;
    for (std::size_t at = out.find("W.MS$"); at != std::string::npos; at = out.find("W.MS$", at + 1))
      out.replace(at, 5, name + ".MS$");
    return out;
  };
  ASSERT_TRUE(test::write_file(
      day + "/REPORT.LOG",
      CrLf(mail("W1", 10,
                prefixed("W1") + "[1] => Analyzing attachment W1.MS$ (80)\n"
                                 "[1] => Att : W1.MS$ <Attachment Deleted or Renamed. Possibly Virus>\n"
                                 "[1] => Vir : EICAR\n"
                                 "[1] => The message holds a virus: it is not delivered.\n") +
           mail("W2", 20,
                prefixed("W2") + "[1] => Attachment: eicar.com (/inst/TEMP/PARX/61.ATT)\n"
                                 "[1] => Analyzing attachment W2.MS$ (90)\n"
                                 "[1] => Analyzing attachment eicar.com (68)\n"
                                 "[1] => Att : eicar.com <Attachment Deleted or Renamed. Possibly Virus>\n"
                                 "[1] => The message holds a virus: it is not delivered.\n") +
           mail("W3", 30, prefixed("W3") + "[1] => Analyzing attachment W3.MS$ (40)\n") +
           mail("W4", 40,
                prefixed("W4") + "[1] => Now scanning W4.MS$...\n"
                                 "[1] => Moving infected file W4.MS$ to Quarantine Directory.\n") +
           mail("N5", 50,
                "[1] => Attachment: N5.MS$ (/inst/TEMP/PARX/71.ATT)\n"
                "[1] => Analyzing attachment N5.MS$ (7)\n"
                "[1] => Att : N5.MS$ <Attachment Deleted or Renamed. Possibly Virus>\n"))));
  ASSERT_EQ(run({day + "/", "/s"}).code, 0);
  EXPECT_EQ(test::read_file(day + "/Dailyanalysis.txt"), "03/02/2003 ;5 ;0 ;0 ;5 ;150 ;4 ;2 ;0\r\n");
  const std::string details = test::read_file(day + "/Maildetails.txt");
  for (const char* row :
       {"1 ;03/02/2003 09:00:01 ;zed ;far.test ;10 ; ; ;\r\n",
        "2 ;03/02/2003 09:00:02 ;zed ;far.test ;20 ; ; ;eicar.com\r\n",
        "3 ;03/02/2003 09:00:03 ;zed ;far.test ;30 ; ; ;\r\n", "4 ;03/02/2003 09:00:04 ;zed ;far.test ;40 ; ; ;\r\n",
        "5 ;03/02/2003 09:00:05 ;zed ;far.test ;50 ; ; ;N5.MS$\r\n"})
    EXPECT_NE(details.find(row), std::string::npos) << row << details;
  EXPECT_EQ(test::read_file(day + "/Attdetails.txt"), "2 ;eicar.com ;68 ;1 ;1 ;0\r\n5 ;N5.MS$ ;7 ;1 ;1 ;0\r\n");
  EXPECT_EQ(test::read_file(day + "/virusbymailsrecvd.txt"), "far.test ;5 ;150 ;4\r\n");
}

// A line of the log that cannot be read whole (NUL bytes in it, as a crash
// leaves a hole in a log, or longer than any line the engine writes) is
// passed over and named, the files are written from the other lines, none
// of its bytes reach them, and the run ends with 2. In both kinds of run.
TEST_F(ReportGenerator, ALineThatCannotBeReadWholeIsPassedOverAndNamed) {
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string bad;  // the line after the first mail's From line
    const char* why;
  } cases[] = {
      {"NUL in a subject", "[1] => Subject: Hi" + nul + nul + "there", "it holds NUL bytes"},
      {"a hole", std::string(4096, '\0') + "[1] => Subject: Hi", "it holds NUL bytes"},
      {"overlong", "[1] => Subject: " + std::string(std::size_t{1} << 20, 'x'),
       "it is longer than any line of the engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string day = tmp_.mkdir("03-03-2003");
    const std::string log = day + "/REPORT.LOG";
    ASSERT_TRUE(test::write_file(
        log, CrLf(Opening("1", "Mon Mar 03 09:00:00 2003", "/inst/in/G.MSG", 80) + "[1] => From: eve@far.test\n" +
                  c.bad + "\n" + Opening("1", "Mon Mar 03 09:10:00 2003", "/inst/in/H.MSG", 20) +
                  "[1] => From: amy@far.test\n[1] => Subject: Second\n")));
    for (const bool six : {true, false}) {
      const test::ProgramRun r =
          run(six ? std::vector<std::string>{day + "/", "/s"} : std::vector<std::string>{day + "/"});
      EXPECT_EQ(r.code, kReportLinesPassedOver) << r.err;
      EXPECT_NE(r.err.find(log + " line 7 (" + c.why + ") cannot be read whole: passed over"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(test::read_file(day + "/Dailyanalysis.txt"), "03/03/2003 ;2 ;0 ;0 ;2 ;100 ;0 ;0 ;0\r\n");
    EXPECT_EQ(test::read_file(day + "/Maildetails.txt"),
              "1 ;03/03/2003 09:00:00 ;eve ;far.test ;80 ; ; ;\r\n"
              "2 ;03/03/2003 09:10:00 ;amy ;far.test ;20 ;Second ; ;\r\n");
    EXPECT_NE(test::read_file(day + "/RepDailyAnalysis.txt").find("Total mails: 2\r\n"), std::string::npos);
    std::filesystem::remove_all(day);
  }
}

// A log that ends in a line without its line end. In the report directory,
// where engines append to REPORT.LOG, an engine is writing that line: it is
// not counted, and the next run, finding it whole, counts it. Where no
// engine writes any more (a day folder, a part rotated off) it was cut off
// for good: passed over and said, and the run ends with 2.
TEST_F(ReportGenerator, ALastLineWithoutItsLineEndIsLeftWhileWrittenAndSaidWhenCutOff) {
  const std::string cut =
      CrLf(Opening("1", "Mon Mar 03 09:00:00 2003", "/inst/in/G.MSG", 80)) + "[1] => From: eve@far.te";
  const std::string unknown = "1 ;03/03/2003 09:00:00 ;unknown ;unknown ;80 ; ; ;\r\n";
  struct Case {
    const char* what;
    const char* folder;
    const char* log;
    int code;
    const char* said;
  } cases[] = {
      {"being written", "reports", "REPORT.LOG", 0,
       " line 6 has no line end yet (an engine is writing it): left for the next run"},
      {"in a day folder", "03-03-2003", "REPORT.LOG", kReportLinesPassedOver,
       " line 6 (the log ends in it without a line end: it was cut off) cannot be read whole: passed over"},
      {"in a rotated part", "reports", "REPORT.LOG.OLD.1", kReportLinesPassedOver,
       " line 6 (the log ends in it without a line end: it was cut off) cannot be read whole: passed over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tmp_.mkdir(c.folder);
    const std::string log = dir + "/" + c.log;
    ASSERT_TRUE(test::write_file(log, cut));
    const test::ProgramRun r = run({dir + "/", "/s"});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(log + c.said), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(dir + "/Maildetails.txt"), unknown);
    if (c.code == 0) {
      // The engine ends its line: the next run counts it, and says nothing.
      ASSERT_TRUE(test::write_file(log, cut + "st\r\n"));
      const test::ProgramRun next = run({dir + "/", "/s"});
      EXPECT_EQ(next.code, 0) << next.err;
      EXPECT_EQ(next.err, "");
      EXPECT_EQ(test::read_file(dir + "/Maildetails.txt"), "1 ;03/03/2003 09:00:00 ;eve ;far.test ;80 ; ; ;\r\n");
    }
    std::filesystem::remove_all(dir);
  }
}

// A date line with other characters where the digits stand is no date: it
// never reaches the day files, where a ";" in it would shift the columns.
TEST_F(ReportGenerator, ADateLineWithoutItsDigitsIsNoDate) {
  const std::string day = tmp_.mkdir("02-03-2003");
  ASSERT_TRUE(test::write_file(
      day + "/REPORT.LOG",
      CrLf(Opening("1", "Sun Mar 02 09:00:00 2003", "/inst/in/F.MSG", 90) + "[1] => From: eve@far.test\n" +
           Opening("1", "Sun Mar 02 09:00:00 20;3", "/inst/in/G.MSG", 5) + "[1] => From: amy@far.test\n" +
           Opening("1", "Sun Mar 02 09:0;:00 2003", "/inst/in/H.MSG", 6) + "[1] => From: bob@far.test\n")));
  ASSERT_EQ(run({day + "/", "/s"}).code, 0);
  EXPECT_EQ(test::read_file(day + "/Maildetails.txt"),
            "1 ;03/02/2003 09:00:00 ;eve ;far.test ;90 ; ; ;\r\n"
            "2 ; ;amy ;far.test ;5 ; ; ;\r\n"
            "3 ; ;bob ;far.test ;6 ; ; ;\r\n");
}

// Another folder (the report directory, where the current day's log is
// written) counts the day of its newest mail.
TEST_F(ReportGenerator, TheDayOfAnotherFolderIsThatOfItsNewestMail) {
  const std::string today = tmp_.mkdir("today");
  ASSERT_TRUE(test::write_file(
      today + "/report.log",
      CrLf(Opening("1", "Fri Feb 28 23:59:00 2003", "/inst/in/D.MSG", 4) +
           Opening("1", "Sat Mar 01 09:05:00 2003", "/inst/in/E.MSG", 5) + "[1] => From: a@b.test\n")));
  ASSERT_EQ(run({today + "/", "/s"}).code, 0);
  EXPECT_EQ(test::read_file(today + "/Dailyanalysis.txt"), "03/01/2003 ;1 ;0 ;0 ;1 ;5 ;0 ;0 ;0\r\n");
  EXPECT_EQ(test::read_file(today + "/Maildetails.txt"), "1 ;03/01/2003 09:05:00 ;a ;b.test ;5 ; ; ;\r\n");
}

// The date line an engine is writing as the run reads the log is no line
// yet: the day is that of the newest mail whose date line is whole.
TEST_F(ReportGenerator, TheNewestMailIsNotTakenFromALineBeingWritten) {
  const std::string today = tmp_.mkdir("today");
  ASSERT_TRUE(
      test::write_file(today + "/report.log", CrLf(Opening("1", "Fri Feb 28 23:59:00 2003", "/inst/in/D.MSG", 4) +
                                                   "[1] => From: a@b.test\n[1] => \n[1] => ---\n") +
                                                  "[1] => Sat Mar 01 00:00:01 2003\r"));
  ASSERT_EQ(run({today + "/", "/s"}).code, 0);
  EXPECT_EQ(test::read_file(today + "/Dailyanalysis.txt"), "02/28/2003 ;1 ;0 ;0 ;1 ;4 ;0 ;0 ;0\r\n");
}

// A damaged log that ends in one line of 2 GiB without a line end (a sparse
// file): the search for the newest mail goes back through it block by
// block, without copying what it has passed, and finds the mail before it.
// The deadline is a watchdog for a search that would not end, not a speed.
TEST_F(ReportGenerator, TheNewestMailIsFoundBeforeAHugeLineWithoutLineEnds) {
  const std::string today = tmp_.mkdir("today");
  const std::string log = today + "/report.log";
  // First a date line that the first block read (the last 64 KiB) cuts in
  // two.
  std::string text = CrLf(Opening("1", "Sun Mar 02 10:00:00 2003", "/inst/in/F.MSG", 6));
  const std::size_t tail = text.size() - (text.find("2003\r\n") + 6);
  text += "[1] => " + std::string(65520 - tail - 9, 'x') + "\r\n";
  ASSERT_TRUE(test::write_file(log, text));
  ASSERT_EQ(run({today + "/", "/s"}).code, 0);
  EXPECT_EQ(test::read_file(today + "/Dailyanalysis.txt").substr(0, 12), "03/02/2003 ;");

  ASSERT_TRUE(test::write_file(
      log, CrLf(Opening("1", "Sat Mar 01 09:05:00 2003", "/inst/in/E.MSG", 5) + "[1] => From: a@b.test\n")));
  ASSERT_EQ(::truncate(log.c_str(), std::int64_t{2} << 30), 0);
  // The hole is no line of the engine's: passed over, and said.
  const test::ProgramRun huge = run({today + "/", "/s"}, 10 * 60 * 1000);
  ASSERT_EQ(huge.code, kReportLinesPassedOver) << huge.err;
  EXPECT_NE(huge.err.find(log + " line 7 (it holds NUL bytes) cannot be read whole: passed over"), std::string::npos)
      << huge.err;
  EXPECT_EQ(test::read_file(today + "/Dailyanalysis.txt"), "03/01/2003 ;1 ;0 ;0 ;1 ;5 ;0 ;0 ;0\r\n");
  EXPECT_EQ(test::read_file(today + "/Maildetails.txt"), "1 ;03/01/2003 09:05:00 ;a ;b.test ;5 ; ; ;\r\n");
}

// The parts the engine rotated off REPORT.LOG during the day lie beside it
// and are read first: the day's figures are the whole day's, whatever part
// its mails went into. Mails of an earlier day in a part are not the day's.
TEST_F(ReportGenerator, TheDaysRotatedPartsCountWithTheLog) {
  auto mail = [](const std::string& mode, const std::string& date, const std::string& name, bool virus) {
    return Opening(mode, date, "/inst/in/" + name + ".MSG", 10) + "[" + mode + "] => From: zed@far.test\n" +
           (virus ? "[" + mode + "] => Attachment: x.com (/inst/TEMP/P/1.ATT)\n[" + mode +
                        "] => Att : x.com <Attachment Deleted or Renamed. Possibly Virus>\n"
                  : std::string());
  };
  for (const bool dated : {true, false}) {
    SCOPED_TRACE(dated ? "a day folder" : "the report directory");
    const std::string dir = tmp_.mkdir(dated ? "14-02-2003" : "reports");
    // Part 1 begins with the evening before; one engine's mail goes on in
    // the next part.
    ASSERT_TRUE(test::write_file(
        dir + "/REPORT.LOG.OLD.1",
        CrLf(mail("1", "Thu Feb 13 23:50:00 2003", "Y1", true) + mail("1", "Fri Feb 14 00:10:00 2003", "A1", true) +
             mail("1", "Fri Feb 14 01:00:00 2003", "A2", false) +
             Opening("99", "Fri Feb 14 01:30:00 2003", "/inst/in/A3.MSG", 10))));
    ASSERT_TRUE(test::write_file(dir + "/report.log.old", CrLf("[99] => From: amy@far.test\n" +
                                                               mail("1", "Fri Feb 14 09:00:00 2003", "B1", true) +
                                                               mail("1", "Fri Feb 14 10:00:00 2003", "B2", false))));
    ASSERT_TRUE(test::write_file(dir + "/REPORT.LOG", CrLf(mail("1", "Fri Feb 14 12:00:00 2003", "C1", false) +
                                                           mail("1", "Fri Feb 14 13:00:00 2003", "C2", true))));
    ASSERT_EQ(run({dir + "/", "/s"}).code, 0);
    EXPECT_EQ(test::read_file(dir + "/Dailyanalysis.txt"), "02/14/2003 ;7 ;0 ;0 ;7 ;70 ;3 ;3 ;0\r\n");
    const std::string details = test::read_file(dir + "/Maildetails.txt");
    EXPECT_EQ(details.substr(0, 27), "1 ;02/14/2003 00:10:00 ;zed") << details;
    EXPECT_NE(details.find("3 ;02/14/2003 01:30:00 ;amy"), std::string::npos) << details;
    EXPECT_NE(details.find("7 ;02/14/2003 13:00:00 ;zed"), std::string::npos) << details;
    ASSERT_EQ(run({dir + "/"}).code, 0);
    EXPECT_NE(test::read_file(dir + "/RepDailyAnalysis.txt").find("Total mails: 7\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace px
