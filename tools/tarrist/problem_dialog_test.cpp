// The problem dialog in process, offscreen, over an installation of its own.
#include "tools/tarrist/problem_dialog.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace px::tarrist {
namespace {

using test::find;

class ProblemDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    ctx_.program = QStringLiteral("tarrist");
    ctx_.appDir = QString::fromStdString(inst_) + u'/';
  }

  std::string problem() const { return test::read_file(inst_ + "/log/Problem.txt"); }

  // Shows the dialog until its picture is taken (when pictures are taken).
  void photograph(TFrmaddproblem& dlg) {
    dlg.show();
    if (!screenshotPath(&dlg).isEmpty()) {
      EXPECT_TRUE(test::spinUntil([&] { return QFileInfo::exists(screenshotPath(&dlg)); }, 10000));
    }
    dlg.hide();
  }

  test::TempRoot root_{"addproblem"};
  std::string inst_ = root_.mkdir("inst");
  DesktopContext ctx_;
};

TEST_F(ProblemDialog, TheProductsDescriptionIsKeptInItsFile) {
  ASSERT_TRUE(create_directories(inst_ + "/log"));
  ASSERT_TRUE(test::write_file(inst_ + "/log/Problem.txt", "first line\r\nsecond line\r\n"));
  TFrmaddproblem dlg(ctx_, false);
  EXPECT_EQ(dlg.RVproblem->toPlainText(), "first line\nsecond line\n");
  EXPECT_EQ(dlg.windowTitle(), "Please type your Problem here ...");
  EXPECT_EQ(dlg.size(), QSize(490, 347));
  photograph(dlg);
  for (const char* name : {"edmailfrom", "edmailto", "edwartosmtp", "edwartoport"})
    EXPECT_FALSE(find<QLineEdit>(&dlg, name)->isVisibleTo(&dlg)) << name;
  EXPECT_EQ(dlg.RVproblem->height(), 283);

  test::MessageBoxRecorder boxes({"Ok"});
  dlg.RVproblem->setPlainText(QStringLiteral("it hangs\nat noon"));
  EXPECT_TRUE(dlg.ShowProblemDialog());
  EXPECT_EQ(problem(), "it hangs\r\nat noon\r\n");

  // An empty description leaves no file.
  boxes.answer("Ok");
  dlg.RVproblem->clear();
  EXPECT_TRUE(dlg.ShowProblemDialog());
  EXPECT_FALSE(path_exists(inst_ + "/log/Problem.txt"));

  // Cancel keeps the file as it was.
  boxes.answer("Cancel");
  ASSERT_TRUE(test::write_file(inst_ + "/log/Problem.txt", "kept\r\n"));
  dlg.RVproblem->setPlainText(QStringLiteral("not saved"));
  EXPECT_FALSE(dlg.ShowProblemDialog());
  EXPECT_EQ(problem(), "kept\r\n");
}

// A description the dialog cannot read whole (a NUL byte) is said in a
// box, never shown as an empty one.
TEST_F(ProblemDialog, ADescriptionThatCannotBeReadIsSaid) {
  ASSERT_TRUE(create_directories(inst_ + "/log"));
  ASSERT_TRUE(test::write_file(inst_ + "/log/Problem.txt", std::string("first\r\nsec\0ond\r\n", 16)));
  test::MessageBoxRecorder boxes;
  TFrmaddproblem dlg(ctx_, false);
  EXPECT_TRUE(dlg.RVproblem->toPlainText().isEmpty());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text.toStdString(),
            inst_ + "/log/Problem.txt cannot be read: it holds a NUL byte on line 2.");
}

TEST_F(ProblemDialog, TheFamilysMailFieldsAreCheckedAndKept) {
  ASSERT_TRUE(test::write_file(inst_ + "/Parcelox.ini",
                               "[General]\r\nWarningMailsFromUser=postmaster\r\nAdminEmailID=admin@example.org\r\n"
                               "Warningstosmtpserver=mail.example.org\r\nWarningstosmtpport=25\r\n"));
  ASSERT_TRUE(test::write_file(inst_ + "/DebInf.ini", "[General]\r\nAdminEmailID= support@family.example \r\n"));
  TFrmaddproblem dlg(ctx_, true);
  EXPECT_EQ(dlg.edmailfrom->text(), "postmaster");  // the main ini's, DebInf.ini has none
  EXPECT_EQ(dlg.edmailto->text(), "support@family.example");
  EXPECT_EQ(dlg.edwartosmtp->text(), "mail.example.org");
  EXPECT_EQ(dlg.edwartoport->text(), "25");
  photograph(dlg);
  EXPECT_TRUE(dlg.edwartoport->isVisibleTo(&dlg));

  // A sender without a domain keeps the dialog open.
  test::MessageBoxRecorder boxes({"Ok", "Ok"});
  EXPECT_FALSE(dlg.ShowProblemDialog());
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[1].text, "Invalid eMail Address");
  EXPECT_FALSE(file_exists(inst_ + "/log/Problem.txt"));

  boxes.answer("Ok");
  dlg.edmailfrom->setText(QStringLiteral("debug@example.org"));
  dlg.edwartosmtp->setText(QStringLiteral("  relay.example.org "));
  dlg.RVproblem->setPlainText(QStringLiteral("x"));
  EXPECT_TRUE(dlg.ShowProblemDialog());
  EXPECT_EQ(profile_get_string(inst_ + "/DebInf.ini", "General", "WarningMailsFromUser", ""), "debug@example.org");
  EXPECT_EQ(profile_get_string(inst_ + "/DebInf.ini", "General", "AdminEmailID", ""), "support@family.example");
  EXPECT_EQ(profile_get_string(inst_ + "/Parcelox.ini", "General", "warningstosmtpserver", ""), "relay.example.org");
  EXPECT_EQ(problem(), "x\r\n");
}

}  // namespace
}  // namespace px::tarrist
