/*
 * Drives the quick-add dialog through its widgets and compares Delete.dat with the list in use.
 * Yes or Enter adds the sender, while No leaves both alone and runs the callback that enables the
 * Add button.
 */
#include "pop3/sender_quick_add.h"

#include <gtest/gtest.h>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace px::quenby {
namespace {

using test::find;

class QuickAddSender : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    ctx_.program = "quenby";
    ctx_.appDir = QString::fromStdString(dir_ + "/");
    ASSERT_TRUE(test::write_file(dir_ + "/Parcelox.ini", "[General]\r\n"));
    ASSERT_TRUE(test::write_file(dir_ + "/Delete.dat",
                                 "[NewGw]\r\nMailsfromuserrouteto1=a@x.test\r\nMailsfromuserrouteto4=b@x.test\r\n"));
  }
  test::TempRoot root_{"quickdel"};
  // Initialised from root_, so it must stay declared after it.
  std::string dir_ = root_.mkdir("prog");
  DesktopContext ctx_;
  // Holds the same two senders as the Delete.dat written in SetUp.
  std::vector<std::string> in_use_ = {"a@x.test", "b@x.test"};
  int enabled_ = 0;
};

// The stored numbers are 1 and 4: the new entry gets 5, and the gap at 2 and 3 is not filled.
TEST_F(QuickAddSender, YesAddsAfterTheHighestNumber) {
  Tdeletemail dlg(ctx_, "spam@y.test", in_use_, [this] { ++enabled_; });
  dlg.show();
  takeScreenshot(&dlg);
  EXPECT_EQ(find<QLineEdit>(&dlg, "Edit1")->text(), "spam@y.test");
  EXPECT_EQ(find<QLabel>(&dlg, "Label1")->text(), "Delete Future emails from following user ?");
  find<QPushButton>(&dlg, "btnyes")->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(profile_get_string(dir_ + "/Delete.dat", "NewGw", "Mailsfromuserrouteto5"), "spam@y.test");
  EXPECT_EQ(in_use_.back(), "spam@y.test");
  EXPECT_EQ(enabled_, 0);
}

TEST_F(QuickAddSender, KnownSenderJoinsTheListOnlyAndNoEnablesAdd) {
  const std::string before = test::read_file(dir_ + "/Delete.dat");
  Tdeletemail known(ctx_, "a@x.test", in_use_, [this] { ++enabled_; });
  QMetaObject::invokeMethod(find<QLineEdit>(&known, "Edit1"), "returnPressed");  // Enter says Yes
  EXPECT_EQ(test::read_file(dir_ + "/Delete.dat"), before);
  EXPECT_EQ(in_use_.size(), 3u);

  Tdeletemail no(ctx_, "c@x.test", in_use_, [this] { ++enabled_; });
  find<QPushButton>(&no, "btnno")->click();
  EXPECT_EQ(no.result(), QDialog::Rejected);
  EXPECT_EQ(enabled_, 1);
  EXPECT_EQ(in_use_.size(), 3u);
}

}  // namespace
}  // namespace px::quenby
