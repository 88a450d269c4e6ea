#include "console/reports/report_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "console/reports/report_files.h"
#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace px {
namespace {

namespace fs = std::filesystem;

class ReportExport : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    // Made as NewExportFile makes it: empty, its maker's alone.
    ASSERT_TRUE(test::write_file(file_, ""));
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    list_.setTitles({QStringLiteral("No."), QStringLiteral("Date"), QStringLiteral("Id")});
    list_.appendLine("03/03/2003 ;ann@example.org", false);
    list_.appendLine("04/03/2003 ;bob@example.org", false);
  }

  test::TempDir dir_{"export"};
  std::string file_ = dir_.sub("Parcelox-Report-abc123.xlsx");
  ReportList list_{true};
};

// Under the loosest umask, the workbook lands in the file made for it,
// which stays its maker's alone.
TEST_F(ReportExport, TheWorkbookGoesIntoTheFileMadeForIt) {
  const test::Umask open(0);
  ASSERT_TRUE(ListDataToExcel(list_, QStringLiteral("Daily Analysis"), QString::fromStdString(file_)));
  EXPECT_EQ(test::read_file(file_).substr(0, 4), std::string("PK\x03\x04", 4));
  struct stat st {};
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Someone who may write in the temporary directory puts a link where the
// export file is while the rows are written: the link's target stays as it
// was and the export fails, so nobody opens what the link names.
TEST_F(ReportExport, ALinkPutInPlaceOfTheFileIsNeverWrittenThrough) {
  const std::string victim = dir_.sub("victim");
  ASSERT_TRUE(test::write_file(victim, "root's\n"));
  bool swapped = false;
  const auto swap = [&] {
    if (swapped) return;
    swapped = true;
    ASSERT_EQ(::unlink(file_.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), file_.c_str()), 0);
  };
  EXPECT_FALSE(ListDataToExcel(list_, QStringLiteral("Daily Analysis"), QString::fromStdString(file_), swap));
  EXPECT_TRUE(swapped);
  EXPECT_EQ(test::read_file(victim), "root's\n");
  // A link that is there before the export begins is refused at once.
  EXPECT_FALSE(ListDataToExcel(list_, QStringLiteral("Daily Analysis"), QString::fromStdString(file_)));
  EXPECT_EQ(test::read_file(victim), "root's\n");
}

}  // namespace
}  // namespace px
