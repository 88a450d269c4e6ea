/*
 * Checks the log's line format under a fixed clock and the error raised when its directory cannot
 * be made, each in a temporary program directory.
 */
#include "tools/sysinfo/ulog.h"

#include <gtest/gtest.h>

#include "desktop/common/clock.h"
#include "platform/testsupport.h"

namespace px::sysinfo {
namespace {

TEST(ULog, AppendsTimedLinesBelowTheProgramDirectory) {
  test::TempDir dir("ulog");
  const QString base = QString::fromStdString(dir.str()) + u'/';
  setClock(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 0)));
  Log(QStringLiteral("first"), base);
  Log(QStringLiteral("two\r\nlines"), base);
  // Takes the fixed time away again so that it does not reach later tests in this process.
  setClock({});
  const std::string text = test::read_file(dir.sub("LOG/Tesquin.LOG"));
  // The time stamp fills 25 characters: 10 for the date, 3 for " | " and 12 for the time.
  EXPECT_TRUE(text.starts_with("02-29-2024 | 23:59:58.") && text.find(" -> first\r\n") == 25) << text;
  EXPECT_NE(text.find(" -> two  lines\r\n"), std::string::npos) << text;  // one line per call
}

TEST(ULog, ALogDirectoryThatCannotBeMadeRaises) {
  test::TempDir dir("ulog");
  // A plain file already holding the name keeps the directory from being created.
  test::write_file(dir.sub("LOG"), "a file where the directory should be");
  const QString base = QString::fromStdString(dir.str()) + u'/';
  try {
    Log(QStringLiteral("x"), base);
    ADD_FAILURE() << "no error";
  } catch (const LogError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create " + dir.str() + "/LOG directory.");
  }
}

}  // namespace
}  // namespace px::sysinfo
