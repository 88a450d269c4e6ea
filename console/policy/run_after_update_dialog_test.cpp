/*
 * Drives the run-after-update dialog through its widgets and checks the keys it leaves in the main
 * ini. Where a test needs stored values it seeds them before the dialog is made, because the
 * dialog reads the ini at that point; it then edits, presses a button and looks at the stored
 * text, the recorded message boxes and whether the dialog is still open. The recorder has to exist
 * before the click that raises a box, and lambdas take the place of the file choosers.
 */
#include "console/policy/run_after_update_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "console/policy/policy_test_support.h"
#include "utility/setting_catalogue.h"

namespace {

using px::Tfrmafter;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

class AfterUpdateTest : public px::policytest::PolicyTest {
 protected:
  // An existing program and its directory.
  std::string tools() {
    // The trailing slash lets a test append a file name directly, and it is also the form the
    // dialog puts into the start directory for a chosen program.
    const std::string dir = dir_.mkdir("tools") + "/";
    EXPECT_TRUE(px::test::write_file(dir + "after", "#!/bin/sh\n"));
    return dir;
  }
};

TEST_F(AfterUpdateTest, AFreshIniShowsTheDialogDefaults) {
  Tfrmafter dlg(ctx());
  dlg.show();
  EXPECT_FALSE(dlg.cbrunafter->isChecked());
  EXPECT_EQ(dlg.cbrun->currentText(), "Normal Window");
  EXPECT_TRUE(dlg.rbwait->isChecked());
  EXPECT_EQ(dlg.spseconds->value(), 1);
  // The run-after box gates all these inputs, so none may be enabled while it is clear; the object
  // name in the failure tells which one was.
  for (QWidget* w : std::initializer_list<QWidget*>{dlg.edrunafter, dlg.edparam, dlg.edstartin, dlg.spseconds,
                                                    dlg.cbrun, dlg.rbforce, dlg.rbwait, dlg.btnbrowse, dlg.Button1}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  EXPECT_FALSE(dlg.btnok->isEnabled());
}

TEST_F(AfterUpdateTest, OkWithRunAfterClearWritesEveryKeyUnchecked) {
  Tfrmafter dlg(ctx());
  dlg.show();
  // A disabled button ignores click(), so the box is ticked first to let rbforce take its click
  // further down.
  dlg.cbrunafter->click();
  dlg.edrunafter->setText(QStringLiteral("/no/such/program"));
  dlg.edparam->setText(QStringLiteral("-d %d -c %c"));
  dlg.spseconds->setValue(45);
  dlg.rbforce->click();
  dlg.cbrun->setCurrentIndex(3);
  dlg.edstartin->clear();
  // Cleared again before Ok: the program does not exist and the start directory is empty, which
  // only a ticked box would have checked.
  dlg.cbrunafter->click();
  MessageBoxRecorder boxes;
  dlg.btnok->click();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // As the update downloader reads them.
  const px::SettingFiles files(install());
  const px::SettingReader r = files.Reader();
  EXPECT_FALSE(px::ReadOn(general::kRunafterdownload, r));
  EXPECT_EQ(text(general::kRunafterdownload), "0");
  EXPECT_EQ(px::ReadText(general::kRunafterprogram, r), "/no/such/program");
  EXPECT_EQ(px::ReadText(general::kRunafterparam, r), "-d %d -c %c");
  // The combo's index is stored as it is, so the fourth entry reads back as 3.
  EXPECT_EQ(px::ReadNumber(general::kRunafterhidden, r), 3);
  EXPECT_TRUE(px::ReadOn(general::kRunafteroption, r));
  EXPECT_EQ(px::ReadNumber(general::kRunafterwait, r), 45);
  EXPECT_EQ(text(general::kRunafterstartin), "");
}

TEST_F(AfterUpdateTest, TheStartDirectoryFollowsTheProgram) {
  const std::string dir = tools();
  Tfrmafter dlg(ctx());
  dlg.show();
  dlg.cbrunafter->click();
  dlg.chooseProgram = [&] { return std::optional<QString>(QString::fromStdString(dir + "after")); };
  dlg.btnbrowse->click();
  EXPECT_EQ(dlg.edrunafter->text().toStdString(), dir + "after");
  // Browsing fills in the program's directory, slash included, without the user touching that
  // field.
  EXPECT_EQ(dlg.edstartin->text().toStdString(), dir);
  dlg.edstartin->setText(QStringLiteral("/tmp"));
  // An edit elsewhere must not put the program's directory back over the one typed by hand.
  dlg.edparam->setText(QStringLiteral("x"));
  EXPECT_EQ(dlg.edstartin->text(), "/tmp");
  // Cancelled choosers change nothing.
  dlg.chooseProgram = [] { return std::optional<QString>(); };
  dlg.chooseDirectory = [](const QString&) { return std::optional<QString>(); };
  dlg.btnbrowse->click();
  dlg.Button1->click();
  EXPECT_EQ(dlg.edstartin->text(), "/tmp");
  QString started;
  dlg.chooseDirectory = [&](const QString& start) {
    started = start;
    return std::optional<QString>(QStringLiteral("/var"));
  };
  dlg.Button1->click();
  // The chooser is handed the directory now in the field, so browsing starts where the user left
  // off.
  EXPECT_EQ(started, "/tmp");
  EXPECT_EQ(dlg.edstartin->text(), "/var");
}

TEST_F(AfterUpdateTest, RunAfterTickedNeedsTheProgramAndTheDirectory) {
  const std::string dir = tools();
  struct Case {
    std::string program, startin;
    const char* message;  // null: saved
  } cases[] = {
      {"", dir, "File not found"},
      {dir + "missing", dir, "File not found"},
      {dir + "after", "", "Folder not found"},
      {dir + "after", dir + "nowhere", "Folder not found"},
      {"  " + dir + "after  ", " " + dir, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " | " + c.startin);
    // Each case starts from an empty section, and the whole ini text is compared afterwards, so a
    // single key written before a failed check would show.
    ini("[General]\r\n");
    const std::string before = iniText();
    Tfrmafter dlg(ctx());
    dlg.show();
    dlg.cbrunafter->click();
    dlg.edrunafter->setText(QString::fromStdString(c.program));
    dlg.edstartin->setText(QString::fromStdString(c.startin));
    MessageBoxRecorder boxes;
    dlg.btnok->click();
    if (c.message != nullptr) {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, c.message);
      EXPECT_EQ(boxes.shown()[0].caption, "Information");
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_EQ(iniText(), before);
    } else {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_FALSE(dlg.isVisible());
      // Written as typed; ini values are read without blanks around them.
      EXPECT_EQ(text(general::kRunafterprogram), dir + "after");
      EXPECT_EQ(text(general::kRunafterdownload), "1");
    }
  }
}

TEST_F(AfterUpdateTest, ClosingWithChangesAsks) {
  const std::string dir = tools();
  ini("[General]\r\nRunafterdownload=1\r\nRunafterprogram=" + dir + "after\r\nRunafterstartin=" + dir +
      "\r\nRunafterhidden=7\r\nRunafterwait=abc\r\n");
  Tfrmafter dlg(ctx());
  dlg.show();
  // The stored 7 matches no entry of the combo, so nothing is selected, and the unreadable wait
  // "abc" shows as 30 instead of the 1 of a missing key.
  EXPECT_EQ(dlg.cbrun->currentIndex(), -1);
  EXPECT_EQ(dlg.spseconds->value(), 30);  // what the downloader waits
  EXPECT_TRUE(dlg.edrunafter->isEnabled());
  dlg.edstartin->setText(QString::fromStdString(dir + "gone"));
  {
    // Escape goes through reject() to close(), which asks. The "Yes" starts a save, the save fails
    // on the missing directory, and so a second box follows and the dialog stays open.
    MessageBoxRecorder boxes({"Yes"});
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].text, "Do you want to save changes?");
    EXPECT_EQ(boxes.shown()[1].text, "Folder not found");
    EXPECT_TRUE(dlg.isVisible());
    // No widget has the focus when no window is active, as may happen without a real display, so
    // the focus is checked only where there is one.
    EXPECT_TRUE(dlg.edstartin->hasFocus() || QApplication::focusWidget() == nullptr);
  }
  MessageBoxRecorder boxes({"No"});
  dlg.btncancel->click();
  EXPECT_FALSE(dlg.isVisible());
  // "No" leaves the ini alone: the directory is the seeded one, and the 7 the combo could not show
  // is still there.
  EXPECT_EQ(text(general::kRunafterstartin), dir);
  EXPECT_EQ(text(general::kRunafterhidden), "7");
}

// Two administrators, each in his own dialog: one chooses another program
// and its parameters, the other only the wait and the ending. The second
// "Ok" keeps the first one's program beside its own changes.
TEST_F(AfterUpdateTest, TwoConsolesKeepEachOthersChanges) {
  const std::string dir = tools();
  ASSERT_TRUE(px::test::write_file(dir + "other", "#!/bin/sh\n"));
  ini("[General]\r\nRunafterdownload=1\r\nRunafterprogram=" + dir + "after\r\nRunafterstartin=" + dir +
      "\r\nRunafterwait=5\r\n");
  MessageBoxRecorder boxes;
  // Both dialogs load before either saves, so b still shows the old program when its turn comes.
  Tfrmafter a(ctx()), b(ctx());
  a.show();
  b.show();
  a.edrunafter->setText(QString::fromStdString(dir + "other"));
  a.edparam->setText(QStringLiteral("-q"));
  a.btnok->click();
  ASSERT_EQ(a.result(), QDialog::Accepted);
  b.spseconds->setValue(45);
  b.rbforce->click();
  b.btnok->click();
  EXPECT_TRUE(boxes.shown().empty());
  ASSERT_EQ(b.result(), QDialog::Accepted);
  EXPECT_EQ(text(general::kRunafterdownload), "1");
  // b showed "after" and never changed it, so its save keeps the "other" that a stored; the wait
  // and the ending were changed in b, so b's 45 and 1 are written.
  EXPECT_EQ(text(general::kRunafterprogram), dir + "other");
  EXPECT_EQ(text(general::kRunafterparam), "-q");
  EXPECT_EQ(text(general::kRunafterstartin), dir);
  EXPECT_EQ(text(general::kRunafterwait), "45");
  EXPECT_EQ(text(general::kRunafteroption), "1");
}

// Another console stopped in the middle of its save: "Ok" and the "Yes"
// on closing say why and write nothing; the dialog keeps its change.
TEST_F(AfterUpdateTest, ASaveHeldByAnotherConsoleWritesNothing) {
  ini("[General]\r\nRunafterwait=5\r\n");
  const auto frozen = FreezeSaveLock();
  Tfrmafter dlg(ctx());
  dlg.show();
  dlg.spseconds->setValue(45);
  MessageBoxRecorder boxes;
  dlg.btnok->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains("holds the settings save lock")) << boxes.shown()[0].text.toStdString();
  EXPECT_TRUE(dlg.isVisible());
  // The refused save must leave the seeded 5, not the 45 still shown in the dialog.
  EXPECT_EQ(text(general::kRunafterwait), "5");
  ExpectClosingKeepsItOpen(dlg, boxes);
}

}  // namespace
