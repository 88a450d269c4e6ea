/*
 * Tests ShellExecute through its log seam and with a real script started in a temporary folder.
 */
#include "desktop/common/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QThread>

#include "desktop/common/context.h"
#include "platform/testsupport.h"

namespace {

class ShellTest : public ::testing::Test {
 protected:
  // With the variable left set, every call would only be logged and the start test would find no
  // started program.
  void SetUp() override { ::unsetenv("PARCELOX_SHELL_LOG"); }
  void TearDown() override { ::unsetenv("PARCELOX_SHELL_LOG"); }
  px::test::TempDir dir_{"shell"};
};

TEST_F(ShellTest, LogRecordsEveryOpenInsteadOfDoingIt) {
  const std::string log = dir_.sub("shell.log");
  ::setenv("PARCELOX_SHELL_LOG", log.c_str(), 1);
  const std::string marker = dir_.sub("started");
  EXPECT_EQ(px::ShellExecute("open", "quenby.exe", "", QString::fromStdString(dir_.str())), px::kShellDone);
  // The backslash, tab and line feed in the parameters check the escaping: the record below shows
  // them as \\, \t and \n and still takes one line.
  EXPECT_EQ(px::ShellExecute("open", "notepad.exe", "C:\\report\tlog.txt\nx", ""), px::kShellDone);
  const std::string p = px::programName().toStdString();
  EXPECT_EQ(px::test::read_file(log), p + "\topen\tquenby.exe\t\t" + dir_.str() + "\n" + p +
                                          "\topen\tnotepad.exe\tC:\\\\report\\tlog.txt\\nx\t\n");
}

TEST_F(ShellTest, ProgramsStartInTheirDirectoryAndMissingFilesAnswerTwo) {
  const std::string prog = dir_.sub("Quenby");
  // The script records its working directory and first argument. It is named Quenby but opened as
  // quenby.exe, so the lookup has to bridge both the case and the ending.
  ASSERT_TRUE(px::test::write_file(prog, "#!/bin/sh\npwd > started.txt\necho \"$1\" >> started.txt\n"));
  ::chmod(prog.c_str(), 0755);
  const QString dir = QString::fromStdString(dir_.str());
  EXPECT_EQ(px::ShellExecute("open", "quenby.exe", "\"two words\"", dir), px::kShellDone);
  // ShellExecute detaches the child and returns at once, so the file is polled for up to 10
  // seconds, until both lines are there.
  QElapsedTimer clock;
  clock.start();
  const std::string expected = dir_.str() + "\ntwo words\n";
  while (px::test::read_file(dir_.sub("started.txt")) != expected && clock.elapsed() < 10000) QThread::msleep(10);
  EXPECT_EQ(px::test::read_file(dir_.sub("started.txt")), expected);
  EXPECT_EQ(px::ShellExecute("open", "missing.exe", "", dir), px::kShellFileNotFound);
}

}  // namespace
