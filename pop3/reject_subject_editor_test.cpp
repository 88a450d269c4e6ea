#include "pop3/reject_subject_editor.h"

#include <gtest/gtest.h>

#include <optional>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "pop3/delete_lists.h"

namespace px::ketterby {
namespace {

using test::find;

constexpr const char* kKey = "SOFTWARE\\Tarnbridge\\Quenby\\RejectSubject";

class SubjectDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    ctx_.program = "ketterby";
  }
  test::TempRoot root_{"delsubj"};
  DesktopContext ctx_;
};

std::vector<std::string> Values() {
  std::vector<std::string> out;
  for (const auto& v : reg_values(HKEY_LOCAL_MACHINE, kKey))
    out.push_back(v.name + "=" + v.data.substr(0, v.data.size() - 1));
  return out;
}

TEST_F(SubjectDialog, CloseWithoutChangeLeavesTheRegistry) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Odd7", "cheap,pills"));
  Tdelsubject dlg(ctx_);
  dlg.show();
  takeScreenshot(&dlg);
  EXPECT_EQ(find<QListWidget>(&dlg, "lstsubject")->count(), 1);
  auto* edit = find<QLineEdit>(&dlg, "txtmailid");
  edit->setText("   ");
  EXPECT_FALSE(find<QPushButton>(&dlg, "btnadd")->isEnabled());  // blank: nothing to add
  find<QPushButton>(&dlg, "btnclose")->click();
  EXPECT_EQ(Values(), std::vector<std::string>{"Odd7=cheap,pills"});
}

TEST_F(SubjectDialog, ExactDuplicatesRefusedAndCloseRenumbers) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Subject3", "win"));
  test::MessageBoxRecorder boxes;
  Tdelsubject dlg(ctx_);
  auto* edit = find<QLineEdit>(&dlg, "txtmailid");
  auto* add = find<QPushButton>(&dlg, "btnadd");
  for (const char* text : {"win", "WIN", "\"exact one\""}) {
    edit->setText(text);
    add->click();
  }
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Subject Already Exists");
  EXPECT_TRUE(dlg.changed());
  find<QPushButton>(&dlg, "btnclose")->click();
  EXPECT_EQ(Values(), (std::vector<std::string>{"Subject1=\"exact one\"", "Subject2=WIN", "Subject3=win"}));
}

// The list changes while the editor is open (another editor, the
// downloader's quick add): closing an editor that shows the list as it was,
// though it was touched (emptied and filled again), keeps what was saved
// meanwhile.
TEST_F(SubjectDialog, AnEditorShowingTheListAsItWasKeepsWhatOthersSaved) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Subject1", "win"));
  Tdelsubject a(ctx_), b(ctx_);
  find<QLineEdit>(&a, "txtmailid")->setText("cheap");
  find<QPushButton>(&a, "btnadd")->click();
  find<QPushButton>(&a, "btnclose")->click();
  std::vector<std::string> inUse;
  ASSERT_TRUE(pop3::QuickAddSubject("lottery", inUse));
  const std::vector<std::string> saved{"Subject1=cheap", "Subject2=win", "Subject3=lottery"};
  ASSERT_EQ(Values(), saved);
  find<QPushButton>(&b, "btnremoveall")->click();
  find<QLineEdit>(&b, "txtmailid")->setText("win");
  find<QPushButton>(&b, "btnadd")->click();
  EXPECT_TRUE(b.changed());
  find<QPushButton>(&b, "btnclose")->click();
  EXPECT_EQ(Values(), saved);
}

// Two editors change the list: the second close keeps the first one's
// additions and removals beside its own; subjects compare exactly, as Add
// compares them.
TEST_F(SubjectDialog, TwoEditorsChangingTheListKeepBothChanges) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Subject1", "win"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Subject2", "spam"));
  Tdelsubject a(ctx_), b(ctx_);
  const auto add = [](Tdelsubject& dlg, const char* subject) {
    dlg.txtmailid->setText(subject);
    dlg.btnadd->click();
  };
  add(a, "cheap");
  a.btnclose->click();
  b.lstsubject->findItems("win", Qt::MatchExactly).value(0)->setSelected(true);
  b.btndeleteClick();
  add(b, "Cheap");
  add(b, "lottery");
  b.btnclose->click();
  EXPECT_EQ(Values(),
            (std::vector<std::string>{"Subject1=Cheap", "Subject2=cheap", "Subject3=lottery", "Subject4=spam"}));
}

// A list the registry cannot give when the editor opens is said in the
// editor's box, and Close writes nothing over it, also once the registry
// is back; a list it cannot give at Close's re-read is not taken for an
// empty one (which would drop every entry the editor did not add): Close
// says so and writes nothing.
TEST_F(SubjectDialog, ARegistryThatCannotBeReadIsSaidAndNeverSavedOver) {
  const std::vector<std::string> stored{"Subject1=win", "Subject2=spam"};
  for (const bool atOpen : {true, false}) {
    SCOPED_TRACE(atOpen ? "unreadable when the editor opens" : "unreadable at Close's re-read");
    ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, kKey));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Subject1", "win"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kKey, "Subject2", "spam"));
    test::MessageBoxRecorder boxes;
    std::optional<test::BrokenRegistryStore> broken;
    if (atOpen) broken.emplace();
    Tdelsubject dlg(ctx_);
    if (atOpen) {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_TRUE(boxes.shown()[0].text.startsWith("The subject list cannot be read from the registry: "))
          << boxes.shown()[0].text.toStdString();
      EXPECT_TRUE(boxes.shown()[0].text.contains("registry.db")) << boxes.shown()[0].text.toStdString();
      broken->mend();
    } else {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(dlg.lstsubject->count(), 2);
    }
    dlg.txtmailid->setText("cheap");
    dlg.btnadd->click();
    if (!atOpen) broken.emplace();
    dlg.btnclose->click();
    ASSERT_FALSE(boxes.shown().empty());
    const QString said = boxes.shown().back().text;
    EXPECT_TRUE(said.startsWith("Cannot write the subject list.")) << said.toStdString();
    EXPECT_TRUE(said.contains(atOpen ? "could not be read when the editor opened" : "The registry cannot be read: "))
        << said.toStdString();
    broken.reset();
    EXPECT_EQ(Values(), stored);
  }
}

}  // namespace
}  // namespace px::ketterby
