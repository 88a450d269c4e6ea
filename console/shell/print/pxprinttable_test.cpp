// pxprinttable from outside: the PDF it leaves on the PDF printer, and what
// it says without any printer.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPrinterInfo>
#include <QProcess>
#include <string>

#include "console/shell/print/print_test_support.h"

namespace {

using px::test::run_program;

// Writes a 41-row table for each test and runs the built program as a separate process, so that
// exit code, error output and PDF are judged as a caller would see them.
class PrintTableTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string table = "Date\tSender\tSubject\tSize\n";
    // 41 rows fill two pages of 20 and leave one row for the third. The remainder keeps the day
    // between 1 and 28: row 27 gets 28, row 28 gets 1.
    for (int i = 1; i <= 41; ++i) {
      table += "2024-05-" + std::to_string(i % 28 + 1) + "\tsender" + std::to_string(i) + "@example.com\tReport " +
               std::to_string(i) + " & more\t" + std::to_string(i * 100) + "\n";
    }
    ASSERT_TRUE(px::test::write_file(rows_, table));
  }

  // Runs the tool with `env` ("NAME=value" to set, "-u NAME" to unset).
  px::test::ProgramRun Run(std::vector<std::string> env, std::vector<std::string> args) const {
    // The env program takes its -u options before the NAME=value settings and the command last, so
    // the settings are gathered apart and added after the options, whatever order the caller used.
    std::vector<std::string> argv{"/usr/bin/env"}, sets;
    for (const auto& e : env) {
      if (e.rfind("-u ", 0) == 0) {
        argv.push_back("-u");
        argv.push_back(e.substr(3));
      } else {
        sets.push_back(e);
      }
    }
    argv.insert(argv.end(), sets.begin(), sets.end());
    argv.push_back(std::string(PX_BIN_DIR) + "/pxprinttable");
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }

  // Stands before the two paths built from it, since members are initialised in the order of their
  // declaration.
  px::test::TempDir dir_{"pxprinttable"};
  const std::string rows_ = dir_.sub("rows.tsv");
  const std::string pdf_ = dir_.sub("out.pdf");
};

TEST_F(PrintTableTool, PrintsTheTableAsLandscapePagesOfTwentyRows) {
  const auto run = Run({"PARCELOX_PRINTER_PDF=" + pdf_, "-u PARCELOX_PRINTER_DPI"}, {rows_});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string info = px::test::PdfInfo(pdf_);
  EXPECT_NE(info.find("Title:           Parcelox Report Printing"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("842 x 595 pts (A4)"), std::string::npos) << info;

  const std::string first = px::test::PdfPageText(pdf_, 1);
  // The @ ends the row number, so sender1 is not mistaken for sender10 to sender19.
  for (const char* s : {"Date", "Sender", "Subject", "Size", "sender1@example.com", "Report 1 & more",
                        "sender20@example.com", "Page 1 from 3"}) {
    EXPECT_NE(first.find(s), std::string::npos) << s << "\n" << first;
  }
  EXPECT_EQ(first.find("sender21@"), std::string::npos);
  const std::string last = px::test::PdfPageText(pdf_, 3);
  EXPECT_NE(last.find("sender41@example.com"), std::string::npos) << last;
  EXPECT_NE(last.find("Page 3 from 3"), std::string::npos) << last;
  EXPECT_EQ(last.find("sender40@"), std::string::npos);
}

TEST_F(PrintTableTool, ThePreviewWindowLeavesItsPicture) {
  // Into the run's picture directory when the tests have one, to be looked at.
  QString dir = qEnvironmentVariable("PARCELOX_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QString::fromStdString(dir_.sub("shots"));
  const QString picture = dir + "/pxprinttable-PreviewWindow.png";
  // A picture left by an earlier run would end the wait below at once.
  QFile::remove(picture);
  // The preview stays open until it is closed, so waiting for an exit code would not end. The
  // process is started here, watched for its picture and then killed.
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PARCELOX_PRINTER_PDF", QString::fromStdString(pdf_));
  env.insert("PARCELOX_SCREENSHOT_DIR", dir);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  tool.setProcessEnvironment(env);
  tool.start(QString(PX_BIN_DIR) + "/pxprinttable", {QString::fromStdString(rows_), "--preview"});
  ASSERT_TRUE(tool.waitForStarted());
  EXPECT_TRUE(px::test::spinUntil([&] { return QFile::exists(picture); }, 120000))
      << tool.readAllStandardError().toStdString();
  tool.kill();
  tool.waitForFinished();
  const QImage shot(picture);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1024, 720));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(pdf_))) << "a preview prints nothing";
}

TEST_F(PrintTableTool, WithoutAnyPrinterItSaysSoAndFails) {
  // With the variable unset, a default printer of the machine could be used instead, and the run
  // would print on it rather than fail.
  if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a default printer";
  const auto run = Run({"-u PARCELOX_PRINTER_PDF"}, {rows_});
  EXPECT_NE(run.code, 0);
  EXPECT_NE(run.err.find("no default printer"), std::string::npos) << run.err;
}

TEST_F(PrintTableTool, AMissingTableOrNoTableIsAnError) {
  // The PDF printer is set, so that a missing printer cannot be the cause of the failure.
  const auto missing = Run({"PARCELOX_PRINTER_PDF=" + pdf_}, {dir_.sub("none.tsv")});
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.err.find("none.tsv"), std::string::npos) << missing.err;
  const auto usage = Run({"PARCELOX_PRINTER_PDF=" + pdf_}, {});
  EXPECT_NE(usage.code, 0);
  EXPECT_NE(usage.err.find("usage"), std::string::npos) << usage.err;
}

}  // namespace
