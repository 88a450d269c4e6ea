/*
 * Drives the quick-add dialog through its Yes and No buttons and checks the registry key, the
 * caller's in-memory list and the callback counter after each click.
 */
#include "pop3/subject_quick_add.h"

#include <gtest/gtest.h>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace px::quenby {
namespace {

using test::find;

constexpr const char* kKey = "SOFTWARE\\Tarnbridge\\Quenby\\RejectSubject";

class QuickAddSubject : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is constructed, so this precedes
    // every dialog.
    test::app();
    ctx_.program = "quenby";
  }
  test::TempRoot root_{"quicksubj"};
  DesktopContext ctx_;
  std::vector<std::string> in_use_;
  int enabled_ = 0;
};

TEST_F(QuickAddSubject, YesWritesTheNextNumberOnce) {
  // A lone Subject2 pins the numbering: the new value must be Subject3, neither the free 1 nor
  // count plus one, which would overwrite "old".
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Subject2", "old"));
  Tfrmsubdelete dlg(ctx_, "Cheap pills", in_use_, [this] { ++enabled_; });
  dlg.show();
  takeScreenshot(&dlg);
  auto* yes = find<QPushButton>(&dlg, "btnyes");
  auto* edit = find<QLineEdit>(&dlg, "edsubject");
  EXPECT_EQ(edit->text(), "Cheap pills");
  edit->clear();
  EXPECT_FALSE(yes->isEnabled());
  edit->setText("Cheap pills");
  // click() does nothing on a disabled button, so the text is restored first.
  ASSERT_TRUE(yes->isEnabled());
  yes->click();
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kKey, "Subject3"), "Cheap pills");
  EXPECT_EQ(in_use_, std::vector<std::string>{"Cheap pills"});

  // The second dialog shares in_use_, which already holds the subject.
  Tfrmsubdelete again(ctx_, "Cheap pills", in_use_, [this] { ++enabled_; });
  find<QPushButton>(&again, "btnyes")->click();  // there already: nothing written
  EXPECT_EQ(reg_values(HKEY_LOCAL_MACHINE, kKey).size(), 2u);
  EXPECT_EQ(in_use_.size(), 1u);
  EXPECT_EQ(enabled_, 0);
}

TEST_F(QuickAddSubject, NoEnablesTheFromAdd) {
  Tfrmsubdelete dlg(ctx_, "x", in_use_, [this] { ++enabled_; });
  find<QPushButton>(&dlg, "btnno")->click();
  EXPECT_EQ(enabled_, 1);
  // No must not even create the key.
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kKey));
}

}  // namespace
}  // namespace px::quenby
