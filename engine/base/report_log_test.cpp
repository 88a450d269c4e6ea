#include "engine/base/report_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/base/engine_test_support.h"
#include "engine/base/settings.h"
#include "engine/mime/headers.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "engine/policy/alert_test_support.h"
#include "platform/error.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "platform/sysroot.h"

namespace px::engine {

namespace {

TEST(CatalogueFormat, OnlyGivenArgumentsAreFilled) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"100% sure %s", {}, "100% sure %s"},
      {"Not processing %s.", {"/x/a.MS$"}, "Not processing /x/a.MS$."},
      {"%s and %s", {"a"}, "a and %s"},
      {"%s %d %s", {"a", "7"}, "a 7 %s"},
      {"[%5s][%-3s]", {"ab", "c"}, "[   ab][c  ]"},
      {"%.2s%%", {"abc"}, "ab%"},
      {"%n%p", {"a"}, "%n%p"},
      {"%", {"a"}, "%"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCatalogueText(c.text, c.args), c.want) << c.text;
}

TEST(CatalogueFormat, EscapesKeepLength) {
  std::string s = "A\\tB\\nC\\x";
  ExpandCatalogueEscapes(s);
  EXPECT_EQ(s, "A \tB \nC\\x");
}

TEST(ReportLog, LineFormAndCatalogue) {
  TempInstall inst("line");
  Engine().mode_text = "99";
  EXPECT_EQ(MakeReportLine("M8", "Not processing %s.\n", "/s/a.MS$", nullptr), "[99] => Not processing /s/a.MS$.\n");
  inst.write("PARCELOX.LAN", "[PARCELOX]\nM8=Skipping %s\\tnow\n");
  EXPECT_EQ(MakeReportLine("M8", "Not processing %s.\n", "f", nullptr), "[99] => Skipping f \tnow\n");
  EXPECT_EQ(MakeReportLine("XXX", "50% done", nullptr, nullptr), "[99] => 50% done\n");
  EXPECT_EQ(GetLangMessage("M89", "Disinfected\n", 100), "Disinfected");
}

// Text from mail never starts a report line of its own: a subject that
// decodes to CR LF and a forged line stays on the subject's line.
TEST(ReportLog, MailTextCannotForgeLines) {
  TempInstall inst("forge");
  Engine().console_quiet = true;
  Engine().mode_text = "99";
  Engine().report_log = inst.dir() + "REPORT.LOG";
  ClearMessageState();
  std::string line = "Subject: =?us-ascii?Q?Hello=0D=0A[99]_=3D>_Vir_:_Forged=0B=7F?=";
  HandleSubject(Message(), line);
  ReportMessage("M64", "Att : %s <Attachment Deleted or Renamed. Possibly Virus>", "a\rb\nc.exe", "\t");
  EXPECT_EQ(TempInstall::read(Engine().report_log),
            "[99] => Subject: Hello  [99] => Vir : Forged  \r\n"
            "[99] => Att : a b c.exe <Attachment Deleted or Renamed. Possibly Virus>\r\n");
  ClearMessageState();
}

// The last error is reported with the system's own text for the code (32
// is a sharing violation, not a broken pipe), and the alert takes its
// settings through the engine's WIN.INI reader: on a Terminal Server an
// empty mirrored tray tip stays empty.
TEST(ReportLog, ErrorTextAndAlertSettingsAreTheEngines) {
  TempInstall inst("errtext");
  Engine().console_quiet = true;
  Engine().mode_text = "99";
  Engine().report_log = inst.dir() + "REPORT.LOG";
  px::set_last_error(32);
  ReportLastError(false);
  EXPECT_EQ(TempInstall::read(Engine().report_log),
            "[99] => The process cannot access the file because it is being used by another process. (0x20)\r\n");

  AlertRecorder alerts(inst.dir());
  ASSERT_TRUE(px::set_platform_facts({true, true}));
  const std::string pictures = inst.root() + "/ivrel";
  std::filesystem::create_directories(pictures);
  px::test::write_file(pictures + "/ABOUT.BMP", "BM");
  const std::string mirror = "Software\\Tarnbridge\\WIN.INI\\Ivrel";
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "InstallDirectory", pictures));
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "TrayTip", ""));
  ShowAlert("text", "Title", 48);
  EXPECT_EQ(alerts.NewAlerts(), std::vector<std::string>{"\\ntext\t48\tTitle\t\t" + pictures + "/ABOUT.BMP"});
}

TEST(ReportLog, AppendsWithCrLfOnlyOnceThePathIsSet) {
  TempInstall inst("append");
  Engine().console_quiet = true;
  ReportMessage("XXX", "before\n");
  Engine().report_log = inst.dir() + "REPORT.LOG";
  ReportMessage("M8", "Not processing %s.\n", "x");
  ReportMessage("XXX", nullptr);
  EXPECT_EQ(TempInstall::read(Engine().report_log), "[99] => Not processing x.\r\n");
}

// A link or a folder put where the report log should be is not written
// through, and it is said, once for each new reason, on standard error (the
// dispatcher's journal); a quiet run puts the lines it loses there as well.
// Once the log is there again the lines go into it, and a later failure is
// said anew.
TEST(ReportLog, ALogThatCannotBeWrittenIsSaidAndItsLinesKept) {
  struct Case {
    const char* name;
    std::function<void(const std::string& log, const std::string& dir)> plant;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"link",
       [](const std::string& log, const std::string& dir) {
         px::test::write_file(dir + "victim.txt", "kept");
         ASSERT_EQ(::symlink((dir + "victim.txt").c_str(), log.c_str()), 0);
       },
       "it is a symbolic link, which is not followed"},
      {"folder", [](const std::string& log, const std::string&) { ASSERT_EQ(::mkdir(log.c_str(), 0770), 0); },
       "it is a directory, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempInstall inst(std::string("unwritable-") + c.name);
    const std::string log = inst.dir() + "REPORT.LOG";
    c.plant(log, inst.dir());
    Engine().report_log = log;
    Engine().console_quiet = true;
    ::testing::internal::CaptureStderr();
    ReportMessage("XXX", "first\n");
    ReportMessage("XXX", "second\n");
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string said = "parcelox: the report log " + log + " cannot be written: " + c.reason + "\n";
    EXPECT_EQ(err, said + "[99] => first\n[99] => second\n");
    if (std::string(c.name) == "link") {
      EXPECT_EQ(TempInstall::read(inst.dir() + "victim.txt"), "kept");
    }

    // The log back in its place takes the lines; the next failure is said.
    std::filesystem::remove(log);
    ::testing::internal::CaptureStderr();
    ReportMessage("XXX", "third\n");
    EXPECT_EQ(TempInstall::read(log), "[99] => third\r\n");
    std::filesystem::remove(log);
    c.plant(log, inst.dir());
    Engine().console_quiet = false;  // the line is on the console already
    ReportMessage("XXX", "fourth\n");
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, said);
  }
}

// A log kept open for a notice's lines takes each line where a log opened
// for it alone would: at its end after another writer's line (with a line
// end first where that line has none), and in the file that bears its name
// when the one it was opened by is renamed, deleted or replaced meanwhile.
TEST(ReportLog, AKeptLogTakesEachLineWhereTheLogThenIs) {
  struct Case {
    const char* name;
    std::function<void(const std::string& log)> between;
    const char* log_after;  // REPORT.LOG after the second line
    const char* old_after;  // REPORT.OLD then ("" when there is none)
  };
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, "one\r\ntwo\r\n", ""},
      {"another writer's line", [](const std::string& log) { AppendReportLog(log, "other\n"); },
       "one\r\nother\r\ntwo\r\n", ""},
      {"a line cut short",
       [](const std::string& log) {
         std::FILE* f = std::fopen(log.c_str(), "ab");
         ASSERT_NE(f, nullptr);
         std::fputs("cut", f);
         std::fclose(f);
       },
       "one\r\ncut\r\ntwo\r\n", ""},
      {"renamed", [](const std::string& log) { std::filesystem::rename(log, log.substr(0, log.size() - 3) + "OLD"); },
       "two\r\n", "one\r\n"},
      {"deleted", [](const std::string& log) { std::filesystem::remove(log); }, "two\r\n", ""},
      {"replaced",
       [](const std::string& log) {
         px::test::write_file(log + ".new", "fresh\r\n");
         std::filesystem::rename(log + ".new", log);
       },
       "fresh\r\ntwo\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempInstall inst(std::string("kept-") + c.name);
    const std::string log = inst.dir() + "REPORT.LOG";
    ReportLogAppender kept(log, true);
    kept.Append("one\n");
    c.between(log);
    kept.Append("two\n");
    EXPECT_EQ(TempInstall::read(log), c.log_after);
    const std::string old = inst.dir() + "REPORT.OLD";
    EXPECT_EQ(std::filesystem::exists(old) ? TempInstall::read(old) : std::string(), c.old_after);
  }
}

// A batch appends its lines once, in order, when the outermost batch ends;
// the log then reads as if each line had been appended alone.
TEST(ReportLog, BatchAppendsItsLinesTogetherAtTheEnd) {
  TempInstall inst("batch");
  Engine().console_quiet = true;
  Engine().report_log = inst.dir() + "REPORT.LOG";
  ReportMessage("XXX", "first\n");
  {
    ReportLogBatch outer;
    ReportMessage("XXX", "\n");
    {
      ReportLogBatch inner;
      ReportMessage("M19", "To: %s", "a@example.org");
    }
    ReportMessage("XXX", "Processing: %s (%s)\n\n", "x", "12");
    EXPECT_EQ(TempInstall::read(Engine().report_log), "[99] => first\r\n");
  }
  ReportMessage("XXX", "last");
  EXPECT_EQ(TempInstall::read(Engine().report_log),
            "[99] => first\r\n[99] => \r\n[99] => To: a@example.org\r\n[99] => Processing: x (12)\r\n\r\n"
            "[99] => last\r\n");
}

// A hold drops what it held unless kept; a batch inside it appends
// nothing of its own, and lines before it stay.
TEST(ReportLog, HeldLinesReachTheLogOnlyWhenKept) {
  TempInstall inst("hold");
  Engine().console_quiet = true;
  Engine().report_log = inst.dir() + "REPORT.LOG";
  {
    ReportLogBatch batch;
    ReportMessage("XXX", "before");
    for (const bool keep : {false, true}) {
      ReportLogHold hold;
      {
        ReportLogBatch inner;
        ReportMessage("XXX", keep ? "kept" : "dropped");
      }
      ReportMessage("XXX", "again");
      if (keep) hold.keep();
    }
  }
  {
    ReportLogHold hold;
    ReportMessage("XXX", "dropped");
  }
  ReportMessage("XXX", "last");
  EXPECT_EQ(TempInstall::read(Engine().report_log),
            "[99] => before\r\n[99] => kept\r\n[99] => again\r\n[99] => last\r\n");
}

TEST(ReportLog, TwoProcessesWriteWholeLines) {
  TempInstall inst("procs");
  Engine().console_quiet = true;
  Engine().report_log = inst.dir() + "REPORT.LOG";
  const int kLines = 300;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    if (kids[k] == 0) {
      Engine().mode_text = std::to_string(k + 1);
      std::string body(200, static_cast<char>('a' + k));
      for (int i = 0; i < kLines; ++i) ReportMessage("XXX", body.c_str());
      ::_exit(0);
    }
  }
  for (pid_t p : kids) {
    int st = 0;
    ::waitpid(p, &st, 0);
  }
  std::istringstream in(TempInstall::read(Engine().report_log));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(line == "[1] => " + std::string(200, 'a') + "\r" || line == "[2] => " + std::string(200, 'b') + "\r")
        << line;
  }
  EXPECT_EQ(count, 2 * kLines);
}

// Another writer holding "ReportLogBusy" keeps the append waiting; when that
// writer dies holding it, the mutex is handed on and the line is written.
TEST(ReportLog, AppendWaitsForAnotherHolderOfTheMutex) {
  TempInstall inst("busy");
  Engine().console_quiet = true;
  Engine().report_log = inst.dir() + "REPORT.LOG";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto m = px::NamedMutex::create("ReportLogBusy", true);
    char c = m ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::thread writer([] { ReportMessage("XXX", "after the holder\n"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(Engine().report_log));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  writer.join();
  EXPECT_EQ(TempInstall::read(Engine().report_log), "[99] => after the holder\r\n");
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ReportLog, RotationAboveTheLimitOnly) {
  TempInstall inst("rotate");
  const std::string log = inst.dir() + "REPORT.LOG";
  inst.write("REPORT.LOG.OLD", "older");
  inst.write("REPORT.LOG", std::string(102400, 'x'));
  RotateLog(log, 100);
  EXPECT_EQ(TempInstall::read(log).size(), 102400u);
  inst.write("REPORT.LOG", std::string(102401, 'x'));
  RotateLog(log, 100);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(TempInstall::read(log + ".OLD").size(), 102401u);
}

// The report log's rotated parts of the day stay for the day's report, in
// the order they were rotated; a part last written before today goes.
TEST(ReportLog, TheDaysRotatedPartsOfTheReportLogStay) {
  TempInstall inst("rotate-day");
  const std::string log = inst.dir() + "REPORT.LOG";
  const auto yesterday = [](const std::string& path) {
    const struct timespec times[2] = {{std::time(nullptr) - 86400 - 3600, 0}, {std::time(nullptr) - 86400 - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  inst.write("REPORT.LOG.OLD", "part 1");
  inst.write("REPORT.LOG", "part 2" + std::string(2048, 'x'));
  RotateReportLog(log, 1);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(TempInstall::read(log + ".OLD.1"), "part 1");
  EXPECT_EQ(TempInstall::read(log + ".OLD").substr(0, 6), "part 2");
  inst.write("REPORT.LOG", "part 3" + std::string(2048, 'x'));
  RotateReportLog(log, 1);
  EXPECT_EQ(TempInstall::read(log + ".OLD.1"), "part 1");
  EXPECT_EQ(TempInstall::read(log + ".OLD.2").substr(0, 6), "part 2");
  EXPECT_EQ(TempInstall::read(log + ".OLD").substr(0, 6), "part 3");

  // A new day: the parts of the day before go.
  for (const char* part : {".OLD.1", ".OLD.2", ".OLD"}) yesterday(log + part);
  inst.write("REPORT.LOG", "part 4" + std::string(2048, 'x'));
  RotateReportLog(log, 1);
  EXPECT_FALSE(std::filesystem::exists(log + ".OLD.1"));
  EXPECT_FALSE(std::filesystem::exists(log + ".OLD.2"));
  EXPECT_FALSE(std::filesystem::exists(log + ".OLD.3"));
  EXPECT_EQ(TempInstall::read(log + ".OLD").substr(0, 6), "part 4");
  // Below the limit nothing moves.
  inst.write("REPORT.LOG", "part 5");
  RotateReportLog(log, 1);
  EXPECT_EQ(TempInstall::read(log), "part 5");
}

TEST(ReportLog, TheSmtpServersLogIsRotatedWhereverItIs) {
  px::test::TempDir elsewhere("smtplog");
  struct Case {
    std::string logfile;  // smtp.ini [Config] "LogFile"
    std::string path;     // where that is ("" : below the install directory)
  } cases[] = {{elsewhere.sub("Reports/smtp.log"), elsewhere.sub("Reports/smtp.log")}, {"Log/smtp.Log", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logfile);
    TempInstall inst("smtplog");
    ForgetMirrorValues();
    const std::string path = c.path.empty() ? inst.dir() + c.logfile : c.path;
    Engine().report_log = inst.dir() + "REPORT.LOG";
    inst.write("REPORT.LOG", "[99] => one line\n");
    inst.write("PARCELOX.INI", "[General]\nMaxReportSize=1\n");
    inst.write("SMTP.INI", "[Config]\nLogFile=" + c.logfile + "\n");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(px::test::write_file(path, std::string(1024, 'x')));
    TrimLogs();
    EXPECT_TRUE(std::filesystem::exists(path));  // not above the limit yet
    ASSERT_TRUE(px::test::write_file(path, std::string(1025, 'x')));
    TrimLogs();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(TempInstall::read(path + ".OLD").size(), 1025u);
  }
}

}  // namespace

}  // namespace px::engine
