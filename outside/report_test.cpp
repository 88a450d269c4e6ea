// Runs the report generator stand-in on a day's log and reads what it wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace px {
namespace {

class ReportGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::write_file(install_ + "/smtp.ini", "[Localdomains]\r\nLocal.Test=#\r\n"));
    day_ = tmp_.mkdir("14-02-2003");
    ASSERT_TRUE(test::write_file(
        day_ + "/report.log",
        "[99] => Scanning a.MS$\r\n"
        "[99] => MAIL\t1\t02/14/2003 10:00:00\tann\tlocal.test\t100\tHi\tbob@far.test,cy@local.test\ta.doc,b.zip\r\n"
        "[99] => MAIL\t2\t02/14/2003 11:00:00\tzed\tfar.test\t250\tYo\tann@local.test\t\r\n"
        "[99] => MAIL\t3\t02/14/2003 12:00:00\tamy\tfar.test\t50\tRe\tann@LOCAL.TEST\t\r\n"
        "[99] => ATT\t1\ta.doc\t40\t1\t0\t1\r\n"
        "[99] => ATT\t1\tb.zip\t30\t0\t1\t0\r\n"));
  }
  test::ProgramRun run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(PX_BIN_DIR) + "/report"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, install_);
  }
  std::string file(const std::string& name) const { return test::read_file(day_ + "/" + name); }

  test::TempDir tmp_{"report"};
  std::string root_ = tmp_.make_sysroot(), install_ = tmp_.mkdir("install"), day_;
};

TEST_F(ReportGenerator, WritesTheSixDayFilesWithSlashS) {
  ASSERT_EQ(run({day_ + "/", "/s"}).code, 0);
  EXPECT_EQ(file("Dailyanalysis.txt"), "02/14/2003 ;3 ;1 ;100 ;2 ;300 ;1 ;1 ;1\r\n");
  EXPECT_EQ(file("virusbymailsrecvd.txt"), "far.test ;2 ;300 ;0\r\n");
  EXPECT_EQ(file("virusbymailssent.txt"), "local.test ;ann ;1 ;100 ;1\r\n");
  EXPECT_EQ(file("Mailsrecvdbylocal.txt"), "LOCAL.TEST ;ann ;1 ;50 ;0\r\nlocal.test ;ann ;1 ;250 ;0\r\nlocal.test ;cy ;1 ;100 ;1\r\n");
  EXPECT_EQ(file("Maildetails.txt"),
            "1 ;02/14/2003 10:00:00 ;ann ;local.test ;100 ;Hi ;bob@far.test,cy@local.test ;a.doc,b.zip\r\n"
            "2 ;02/14/2003 11:00:00 ;zed ;far.test ;250 ;Yo ;ann@local.test ;\r\n"
            "3 ;02/14/2003 12:00:00 ;amy ;far.test ;50 ;Re ;ann@LOCAL.TEST ;\r\n");
  EXPECT_EQ(file("Attdetails.txt"), "1 ;a.doc ;40 ;1 ;0 ;1\r\n1 ;b.zip ;30 ;0 ;1 ;0\r\n");
  EXPECT_TRUE(file("RepDailyAnalysis.txt").empty());
  EXPECT_EQ(test::read_file(sysroot_path("report.log")), day_ + "/\t/s\n");
}

TEST_F(ReportGenerator, WritesTheFourMailedTextsWithoutIt) {
  ASSERT_EQ(run({day_}).code, 0);
  EXPECT_NE(file("RepDailyAnalysis.txt").find("Total mails: 3"), std::string::npos) << file("RepDailyAnalysis.txt");
  EXPECT_NE(file("RepMailsRecvd.txt").find("far.test: 2 mails"), std::string::npos);
  EXPECT_NE(file("RepMailsSent.txt").find("ann@local.test: 1 mails"), std::string::npos);
  EXPECT_NE(file("RepRecvdBylocalUsers.txt").find("cy@local.test: 1 mails"), std::string::npos);
  EXPECT_TRUE(file("Dailyanalysis.txt").empty());
}

TEST_F(ReportGenerator, AFolderWithoutItsLogGetsEmptyFilesAndTheFolderDay) {
  const std::string empty = tmp_.mkdir("01-03-2003");
  ASSERT_EQ(run({empty + "\\", "/S"}).code, 0);
  EXPECT_EQ(test::read_file(empty + "/Dailyanalysis.txt"), "03/01/2003 ;0 ;0 ;0 ;0 ;0 ;0 ;0 ;0\r\n");
  EXPECT_EQ(test::read_file(empty + "/Maildetails.txt"), "");
  EXPECT_NE(run({tmp_.sub("missing") + "/", "/s"}).code, 0);
}

}  // namespace
}  // namespace px
