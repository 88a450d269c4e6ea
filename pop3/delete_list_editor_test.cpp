/*
 * Drives the delete list editor through its widgets against a Delete.dat in a temporary directory,
 * then checks the section written on close and the warning boxes shown. Changes stay in the dialog
 * until it is closed, so the tests look at the file only after btnclose. The later tests disturb
 * the time between opening and closing: a second editor saves first, a directory takes the place
 * of the file, or the settings save lock is held elsewhere.
 */
#include "pop3/delete_list_editor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/settings_save_lock.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace px::ketterby {
namespace {

using test::find;

class DeleteDatDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt widgets cannot be made before the application object exists, so this comes ahead of any
    // dialog.
    test::app();
    ctx_.program = "ketterby";
    ctx_.appDir = QString::fromStdString(dir_ + "/");
  }
  test::TempRoot root_{"deldat"};
  // Built from root_, which must therefore be declared first: members are initialised in the order
  // of declaration.
  std::string dir_ = root_.mkdir("prog");
  DesktopContext ctx_;
};

// Returns the texts in display order, so a comparison checks the sorting as well as the content.
QStringList Items(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

TEST_F(DeleteDatDialog, AddRefusesDuplicatesAndNonAddressesAndCloseWritesSorted) {
  ASSERT_TRUE(test::write_file(dir_ + "/Delete.dat",
                               "[NewGw]\r\nMailsfromuserrouteto1=zed@x.test\r\nMailsfromuserrouteto5=\r\n"
                               "Mailsfromuserrouteto7=Bob@x.test\r\n[Other]\r\nkeep=1\r\n"));
  test::MessageBoxRecorder boxes;
  Tdeletemail dlg(ctx_);
  dlg.show();
  takeScreenshot(&dlg);
  auto* edit = find<QLineEdit>(&dlg, "txtmailid");
  auto* list = find<QListWidget>(&dlg, "lstmailid");
  auto* add = find<QPushButton>(&dlg, "btnadd");
  // The empty key 5 is not shown, and Bob stands first although the file lists zed first.
  EXPECT_EQ(Items(list), (QStringList{"Bob@x.test", "zed@x.test"}));
  EXPECT_TRUE(find<QPushButton>(&dlg, "btnremoveall")->isEnabled());
  // Addable needs a non-empty text, and the edit field starts empty.
  EXPECT_FALSE(add->isEnabled());

  struct Case {
    const char* text;
    const char* warning;  // "" when added
  } const cases[] = {
      {"BOB@X.TEST", "EmailId Already Exists"},
      {"no-at-sign", "Invalid eMailId"},
      {"with blank@x.test", "Invalid eMailId"},
      {"*@spam.test", ""},
      {"amy@y.test", ""},
  };
  for (const auto& c : cases) {
    edit->setText(c.text);
    ASSERT_TRUE(add->isEnabled());
    if (std::string(c.text) == "amy@y.test") {
      QMetaObject::invokeMethod(edit, "returnPressed");  // Enter adds too
    } else {
      add->click();
    }
    // The field is emptied after a refused text as well as after an added one.
    EXPECT_TRUE(edit->text().isEmpty()) << c.text;
  }
  ASSERT_EQ(boxes.shown().size(), 3u);
  EXPECT_EQ(boxes.shown()[0].text, "EmailId Already Exists");
  EXPECT_EQ(boxes.shown()[1].text, "Invalid eMailId");
  EXPECT_EQ(boxes.shown()[2].text, "Invalid eMailId");
  // amy before Bob shows an order that ignores case: by character codes the capital B would come
  // first.
  EXPECT_EQ(Items(list), (QStringList{"*@spam.test", "amy@y.test", "Bob@x.test", "zed@x.test"}));

  list->item(3)->setSelected(true);
  emit list->itemClicked(list->item(3));
  find<QPushButton>(&dlg, "btndelete")->click();
  find<QPushButton>(&dlg, "btnclose")->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // Keys 1, 5 and 7 of the old file have become 1 to 3, with no key left for the removed zed.
  EXPECT_EQ(profile_section_entries(dir_ + "/Delete.dat", "NewGw"),
            (std::vector<std::string>{"Mailsfromuserrouteto1=*@spam.test", "Mailsfromuserrouteto2=amy@y.test",
                                      "Mailsfromuserrouteto3=Bob@x.test"}));
  // Only [NewGw] is replaced; the other section has to survive the save.
  EXPECT_EQ(profile_get_string(dir_ + "/Delete.dat", "Other", "keep"), "1");
}

TEST_F(DeleteDatDialog, RemoveAllEmptiesTheSection) {
  ASSERT_TRUE(test::write_file(dir_ + "/Delete.dat", "[NewGw]\r\nMailsfromuserrouteto1=a@x.test\r\n"));
  Tdeletemail dlg(ctx_);
  auto* removeall = find<QPushButton>(&dlg, "btnremoveall");
  removeall->click();
  // With the list empty there is nothing left to remove, so both remove buttons go grey.
  EXPECT_FALSE(removeall->isEnabled());
  EXPECT_FALSE(find<QPushButton>(&dlg, "btndelete")->isEnabled());
  find<QPushButton>(&dlg, "btnclose")->click();
  EXPECT_TRUE(profile_section_entries(dir_ + "/Delete.dat", "NewGw").empty());
}

// The list changes while the editor is open (the downloader's quick add,
// run by another administrator, or a second editor): closing an editor
// that changed nothing keeps what was saved meanwhile; a write that fails
// is said.
TEST_F(DeleteDatDialog, AnEditorThatChangedNothingKeepsTheOthersListAndAFailedWriteIsSaid) {
  const std::string file = dir_ + "/Delete.dat";
  ASSERT_TRUE(test::write_file(file, "[NewGw]\r\nMailsfromuserrouteto1=bob@x.test\r\n"));
  test::MessageBoxRecorder boxes;
  {
    // Both dialogs load the list with bob alone. When b closes, its own list is unchanged while
    // the file has gained amy, so its save returns before writing.
    Tdeletemail a(ctx_), b(ctx_);
    find<QLineEdit>(&a, "txtmailid")->setText("amy@y.test");
    find<QPushButton>(&a, "btnadd")->click();
    find<QPushButton>(&a, "btnclose")->click();
    find<QPushButton>(&b, "btnclose")->click();
  }
  EXPECT_EQ(profile_section_entries(file, "NewGw"),
            (std::vector<std::string>{"Mailsfromuserrouteto1=amy@y.test", "Mailsfromuserrouteto2=bob@x.test"}));
  EXPECT_TRUE(boxes.shown().empty());

  Tdeletemail c(ctx_);
  find<QLineEdit>(&c, "txtmailid")->setText("cy@z.test");
  find<QPushButton>(&c, "btnadd")->click();
  // A directory under the file's name makes the write fail whatever rights the user running the
  // test has.
  ASSERT_TRUE(std::filesystem::remove(file));
  ASSERT_TRUE(std::filesystem::create_directory(file));
  find<QPushButton>(&c, "btnclose")->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  // The editor's own sentence comes first, then a blank line and the cause noted for the failed
  // write.
  EXPECT_EQ(boxes.shown()[0].text.toStdString(), "Cannot write the delete list (Delete.dat).\n\n" + file +
                                                     ": it is a directory, not a file; the file is left as it is.");
}

// Two editors (two administrators) change the list: the second close keeps
// the first one's additions and removals beside its own, addresses compared
// ignoring case, written sorted.
TEST_F(DeleteDatDialog, TwoEditorsChangingTheListKeepBothChanges) {
  const std::string file = dir_ + "/Delete.dat";
  ASSERT_TRUE(
      test::write_file(file, "[NewGw]\r\nMailsfromuserrouteto1=bob@x.test\r\nMailsfromuserrouteto2=cy@x.test\r\n"));
  test::MessageBoxRecorder boxes;
  Tdeletemail a(ctx_), b(ctx_);
  const auto add = [](Tdeletemail& dlg, const char* address) {
    dlg.txtmailid->setText(address);
    dlg.btnadd->click();
  };
  const auto remove = [](Tdeletemail& dlg, const char* address) {
    // value(0) is a null pointer when nothing matches, so the address must be in that dialog's
    // list.
    dlg.lstmailid->findItems(address, Qt::MatchExactly).value(0)->setSelected(true);
    dlg.btndeleteClick();
  };
  remove(a, "bob@x.test");
  add(a, "amy@y.test");
  a.btnclose->click();
  remove(b, "cy@x.test");
  // b was opened before a saved, so its list has no amy and takes the capitals without a warning.
  // The two spellings meet only when the lists are merged on close.
  add(b, "AMY@Y.TEST");
  add(b, "dan@d.test");
  b.btnclose->click();
  // Traced: both start from bob and cy; a saves amy and cy; b takes cy out and brings AMY and dan.
  // The spelling already in the file stays, and bob, still shown in b, does not come back.
  EXPECT_EQ(profile_section_entries(file, "NewGw"),
            (std::vector<std::string>{"Mailsfromuserrouteto1=amy@y.test", "Mailsfromuserrouteto2=dan@d.test"}));
  EXPECT_TRUE(boxes.shown().empty());
}

// A console or editor stopped in the middle of its save (it holds the
// settings save lock) costs this editor its save, said in a box, never the
// program; the list stays as it was.
TEST_F(DeleteDatDialog, AnotherSaveFrozenInItsSaveCostsThisOneOnlyItsSave) {
  const std::string file = dir_ + "/Delete.dat", kept = "[NewGw]\r\nMailsfromuserrouteto1=bob@x.test\r\n";
  ASSERT_TRUE(test::write_file(file, kept));
  { const SettingsSaveLock made; }  // its file
  // Must stay in scope until the dialog has closed, since the save asks for the lock only then.
  test::FrozenLockHolder frozen(SettingsSaveLockPath());
  ASSERT_TRUE(frozen.held());
  test::MessageBoxRecorder boxes;
  Tdeletemail dlg(ctx_);
  find<QLineEdit>(&dlg, "txtmailid")->setText("amy@y.test");
  find<QPushButton>(&dlg, "btnadd")->click();
  find<QPushButton>(&dlg, "btnclose")->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text.toStdString(),
            "Cannot write the delete list (Delete.dat).\n\nanother administrator's save holds the settings save lock " +
                SettingsSaveLockPath() + " and has not let it go (waited 10 s); nothing was saved.");
  // Comparing the whole file shows that the refused save did not touch it at all.
  EXPECT_EQ(test::read_file(file), kept);
}

}  // namespace
}  // namespace px::ketterby
