/*
 * Works the directory chooser as a user would, over a temporary directory: it selects drives and
 * directories, presses the buttons and reads back texts, flags and paths. The fixture makes the
 * context from which the tests build their dialogs. Warnings are read from a recorder that notes
 * caption, buttons and text. One test needs no dialog and checks the volume lookup on invented
 * paths, and the last waits for the picture a shown dialog leaves on disk.
 */
#include "desktop/common/directory_chooser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/testsupport.h"

namespace {

using px::Tfrmdir;

// The captions differ from the built-in "Warning" and "Ok", so a test can tell whether a warning
// took its words from the context.
class TfrmdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    ctx_.program = "quarvel";
    ctx_.appDir = QString::fromStdString(dir_.mkdir("Console Dir")) + "/";
    ctx_.languageFile = ctx_.appDir + "language.ini";
    ctx_.captions.warning = "Achtung";
    ctx_.buttons.ok = "Gut";
  }
  QString q(const std::string& s) const { return QString::fromStdString(s); }
  // Adds a drive that cannot be listed and selects it.
  void chooseUnreadableDrive(Tfrmdir& dlg) {
    // No test creates this path, so listing it fails. The slot runs inside setCurrentIndex(), so
    // the warning and the way back are over when this helper returns.
    const QString gone = q(dir_.sub("unplugged"));
    dlg.DriveComboBox->addItem(gone, gone);
    dlg.DriveComboBox->setCurrentIndex(dlg.DriveComboBox->count() - 1);
  }

  px::test::TempDir dir_{"frmdir"};
  px::DesktopContext ctx_;
};

TEST_F(TfrmdirTest, TextsFromTheLanguageFileOrAsDesigned) {
  struct Case {
    const char* file;  // nullptr: no language file
    Tfrmdir::Variant variant;
    const char* caption;
    const char* ok;
    const char* cancel;
  };
  // The second row has its umlaut as the single byte E4 in the file and as UTF-8 in the expected
  // caption, so it checks the decoding too. The last row has a usable file that its variant must
  // not read.
  const Case cases[] = {
      {nullptr, Tfrmdir::Variant::Console, "Select Path", "&Ok", "&Cancel"},
      {"[Rpath]\r\nFRMcaption=Pfad w\xE4hlen\r\nBTNok=&Gut\r\nBTNcancel=&Abbruch\r\n", Tfrmdir::Variant::Console,
       "Pfad wählen", "&Gut", "&Abbruch"},
      {"[Rpath]\r\nFRMcaption=\r\nBTNok=\r\nBTNcancel=\r\nMSGdriveisnotaccessible=\r\n", Tfrmdir::Variant::Console,
       "Select Path", "&Ok", "&Cancel"},
      {"[Rpath]\r\nFRMcaption=Pfad\r\n", Tfrmdir::Variant::NoLanguageFile, "Select Path", "&Ok", "&Cancel"},
  };
  for (const Case& c : cases) {
    // Each row starts without the file of the row before, so the rows can stand in any order.
    std::filesystem::remove(ctx_.languageFile.toStdString());
    if (c.file != nullptr) {
      ASSERT_TRUE(px::test::write_file(ctx_.languageFile.toStdString(), c.file));
    }
    Tfrmdir dlg(ctx_, c.variant);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(px::test::find<QPushButton>(&dlg, "BtnOk")->text(), c.ok);
    EXPECT_EQ(px::test::find<QPushButton>(&dlg, "BtnCancel")->text(), c.cancel);
    // No row gives this message a text of its own, so the designed one is expected throughout,
    // with its blanks.
    EXPECT_EQ(dlg.driveMessage, ":  drive is not accessible! ");
    EXPECT_EQ(dlg.size(), QSize(209, 244));
    EXPECT_FALSE(dlg.ok());
  }
}

TEST_F(TfrmdirTest, OkHandsBackTheChosenDirectory) {
  dir_.mkdir("Data/Long Folder Name/Sub B");
  dir_.mkdir("Data/Long Folder Name/sub a");
  Tfrmdir dlg(ctx_);
  // The drive comes first, because changing it refills the list from the volume's root and would
  // undo a directory set earlier.
  dlg.setDrive(q(dir_.sub("Data")));
  // Spelled in the wrong case on purpose; the list has to show the names as they are on disk.
  ASSERT_TRUE(dlg.DirectoryListBox->setDirectory(q(dir_.sub("data/LONG folder name"))));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  // The chain down to the directory, then its subdirectories by name.
  QTreeWidgetItem* current = dlg.DirectoryListBox->currentItem();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->text(0), "Long Folder Name");
  ASSERT_EQ(current->childCount(), 2);
  EXPECT_EQ(current->child(0)->text(0), "sub a");
  EXPECT_EQ(current->child(1)->text(0), "Sub B");
  // The signal stands in for a double click. It refills the list, so current and its children are
  // deleted and must not be used after this line.
  emit dlg.DirectoryListBox->itemActivated(current->child(1), 0);
  EXPECT_EQ(dlg.DirectoryListBox->directory(), q(dir_.sub("Data/Long Folder Name/Sub B")));
  QTest::mouseClick(dlg.BtnOk, Qt::LeftButton);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(dlg.ok());
  EXPECT_EQ(dlg.chosenPath(), q(dir_.sub("Data/Long Folder Name/Sub B")));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(TfrmdirTest, CancelAndEscapeLeaveTheFlagClear) {
  for (bool escape : {false, true}) {
    Tfrmdir dlg(ctx_);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    if (escape) {
      // The key goes to the list, not to the dialog, which also shows that the list lets Escape
      // through.
      QTest::keyClick(dlg.DirectoryListBox, Qt::Key_Escape);
    } else {
      QTest::mouseClick(dlg.BtnCancel, Qt::LeftButton);
    }
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.ok());
    EXPECT_EQ(dlg.chosenPath(), "");
  }
  Tfrmdir dlg(ctx_);
  EXPECT_FALSE(dlg.DirectoryListBox->setDirectory(q(dir_.sub("not there"))));
  // The failed call leaves the program directory in place, without the trailing "/" that appDir
  // has, since the list keeps cleaned paths.
  EXPECT_EQ(dlg.DirectoryListBox->directory(), q(dir_.sub("Console Dir")));
}

TEST_F(TfrmdirTest, AnUnreadableDriveIsReportedAndTheProgramsDriveComesBack) {
  ASSERT_TRUE(px::test::write_file(ctx_.languageFile.toStdString(),
                                   "[Rpath]\r\nMSGdriveisnotaccessible=:  Laufwerk nicht bereit! \r\n"));
  px::test::MessageBoxRecorder boxes;
  Tfrmdir dlg(ctx_);
  // Depends on where the temporary directory is mounted, so it is read from the dialog instead of
  // being written out.
  const QString programDrive = dlg.drive();
  chooseUnreadableDrive(dlg);
  // Just one box: the inner change back to the program's drive must not warn again.
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, 1);
  EXPECT_EQ(boxes.shown()[0].caption, "Achtung");
  EXPECT_EQ(boxes.shown()[0].buttons, QStringList{"Gut"});
  EXPECT_EQ(boxes.shown()[0].text, q(dir_.sub("unplugged")) + ": Laufwerk nicht bereit!");
  EXPECT_EQ(dlg.drive(), programDrive);
  // Going back selects the drive, so the list stands at the volume's root and not at the program
  // directory.
  EXPECT_EQ(dlg.DirectoryListBox->directory(), programDrive);
}

TEST_F(TfrmdirTest, VariantWithoutLanguageFileWarnsInTheStandardBox) {
  ASSERT_TRUE(px::test::write_file(ctx_.languageFile.toStdString(), "[Rpath]\r\nMSGdriveisnotaccessible=nope\r\n"));
  px::test::MessageBoxRecorder boxes;
  Tfrmdir dlg(ctx_, Tfrmdir::Variant::NoLanguageFile);
  chooseUnreadableDrive(dlg);
  ASSERT_EQ(boxes.shown().size(), 1u);
  // The standard box has a fixed caption, so the context's "Achtung" must not show up, nor the
  // file's "nope" in the text.
  EXPECT_EQ(boxes.shown()[0].caption, "Warning");
  EXPECT_EQ(boxes.shown()[0].buttons.size(), 1);
  EXPECT_EQ(boxes.shown()[0].text, q(dir_.sub("unplugged")) + ": drive is not accessible!");
}

TEST_F(TfrmdirTest, VolumesRootFirstAndTheLongestMatchHoldsAPath) {
  const QStringList volumes = px::mountedVolumes();
  ASSERT_FALSE(volumes.isEmpty());
  EXPECT_EQ(volumes.first(), "/");
  const QStringList made{"/", "/media", "/media/usb", "/mediaX"};
  EXPECT_EQ(px::volumeOf("/media/usb/a/b", made), "/media/usb");
  EXPECT_EQ(px::volumeOf("/mediaX/a", made), "/mediaX");
  // Begins with "/media/usb" as text but lies beside it, so the shorter root holds it.
  EXPECT_EQ(px::volumeOf("/media/usbstick", made), "/media");
  EXPECT_EQ(px::volumeOf("/etc", made), "/");
}

TEST_F(TfrmdirTest, ShownChooserIsPhotographed) {
  // Set only when it is missing, so that a run which collects the pictures keeps its own
  // directory.
  if (std::getenv("PARCELOX_SCREENSHOT_DIR") == nullptr) ::setenv("PARCELOX_SCREENSHOT_DIR", dir_.str().c_str(), 1);
  dir_.mkdir("Console Dir/Reports");
  dir_.mkdir("Console Dir/Quarantine");
  Tfrmdir dlg(ctx_);
  const QString picture = px::screenshotPath(&dlg);
  // A picture left by an earlier run would end the wait below at once.
  QFile::remove(picture);
  dlg.show();
  ASSERT_TRUE(px::test::spinUntil([&] { return !QImage(picture).isNull(); })) << picture.toStdString();
  EXPECT_EQ(QImage(picture).size(), QSize(209, 244));
  // A name wider than the list scrolls sideways.
  EXPECT_GT(dlg.DirectoryListBox->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
