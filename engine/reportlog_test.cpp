/*
 * Checks how a report line is built and how it reaches the log. Catalogue texts are filled and
 * expanded, given the "[mode] => " prefix, and appended to the file named by Engine().report_log.
 * The tests of appending set that path inside a temporary install first, since messages are
 * dropped while it is unset, and then read the file back. Rotation is tested apart, directly on a
 * path.
 */
#include "engine/reportlog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "engine/engine_test_support.h"
#include "engine/settings.h"

namespace {

// Placeholders take arguments from left to right, and those left over stay as written. Conversions
// such as %n and %p are copied through even when an argument is waiting, so a catalogue text
// cannot trigger them.
TEST(CatalogueFormat, OnlyGivenArgumentsAreFilled) {
  struct Case {
    std::string text;
    // Arguments are strings even for %d, which takes "7" as it is.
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

// Each known two-character escape becomes a space and the control character, so the text stays 9
// characters long; the unknown \x is left alone.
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
  // The catalogue was written after the first call, so the lookup must notice it then. The line
  // ends with a newline though the catalogue text has none.
  EXPECT_EQ(MakeReportLine("M8", "Not processing %s.\n", "f", nullptr), "[99] => Skipping f \tnow\n");
  EXPECT_EQ(MakeReportLine("XXX", "50% done", nullptr, nullptr), "[99] => 50% done\n");
  // With no M89 in the catalogue the default text is used, but its final line break is cut off.
  EXPECT_EQ(GetLangMessage("M89", "Disinfected\n", 100), "Disinfected");
}

TEST(ReportLog, AppendsWithCrLfOnlyOnceThePathIsSet) {
  TempInstall inst("append");
  Engine().console_quiet = true;
  ReportMessage("XXX", "before\n");
  Engine().report_log = inst.dir() + "REPORT.LOG";
  ReportMessage("M8", "Not processing %s.\n", "x");
  ReportMessage("XXX", nullptr);
  // The message sent before the path was set is lost, not kept for later, and a null text adds no
  // line.
  EXPECT_EQ(TempInstall::read(Engine().report_log), "[99] => Not processing x.\r\n");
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
    // The inner batch has ended here, yet nothing new is in the file: only the end of the
    // outermost batch writes.
    EXPECT_EQ(TempInstall::read(Engine().report_log), "[99] => first\r\n");
  }
  ReportMessage("XXX", "last");
  EXPECT_EQ(TempInstall::read(Engine().report_log),
            "[99] => first\r\n[99] => \r\n[99] => To: a@example.org\r\n[99] => Processing: x (12)\r\n\r\n"
            "[99] => last\r\n");
}

TEST(ReportLog, TwoProcessesWriteWholeLines) {
  TempInstall inst("procs");
  Engine().console_quiet = true;
  Engine().report_log = inst.dir() + "REPORT.LOG";
  const int kLines = 300;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    // The child leaves through _exit, so it runs neither the destructor of the shared TempInstall
    // nor the remaining tests.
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
    // getline removes the LF but keeps the CR. A line mixing both letters or cut short would match
    // neither form.
    ASSERT_TRUE(line == "[1] => " + std::string(200, 'a') + "\r" || line == "[2] => " + std::string(200, 'b') + "\r")
        << line;
  }
  EXPECT_EQ(count, 2 * kLines);
}

TEST(ReportLog, RotationAboveTheLimitOnly) {
  TempInstall inst("rotate");
  const std::string log = inst.dir() + "REPORT.LOG";
  inst.write("REPORT.LOG.OLD", "older");
  // The limit is in units of 1024 bytes: 100 * 1024 = 102400 is still allowed, and one byte more
  // rotates the log, replacing the earlier .OLD file.
  inst.write("REPORT.LOG", std::string(102400, 'x'));
  RotateLog(log, 100);
  EXPECT_EQ(TempInstall::read(log).size(), 102400u);
  inst.write("REPORT.LOG", std::string(102401, 'x'));
  RotateLog(log, 100);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(TempInstall::read(log + ".OLD").size(), 102401u);
}

}  // namespace
