// The password prompt at start-up and the Change Password dialog.
#include "console/shell/password_prompt.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "console/shell/change_password_dialog.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/screenshot.h"
#include "platform/testsupport.h"

namespace {

// Each test gets its own directory as the program's folder, and both dialogs work on the
// Parcelox.ini in it. Call store() before making a prompt, since the prompt reads the password in
// its constructor.
class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    ctx_.program = "quarvel";
    // The closing slash is needed: file names are appended to this string directly, as on the next
    // line.
    ctx_.appDir = QString::fromStdString(dir_.str()) + "/";
    ctx_.languageFile = ctx_.appDir + "language.ini";
  }
  // Replaces the whole file, so the settings are just the lines given here.
  void store(const std::string& general) const {
    ASSERT_TRUE(px::test::write_file(dir_.sub("Parcelox.ini"), "[General]\r\n" + general));
  }
  // Reads the file afresh, so a check sees what was saved and not what a dialog holds in memory.
  px::ConsolePassword stored() const { return px::ReadConsolePassword(px::SettingFiles(dir_.str() + "/")); }
  static void shoot(QDialog& d) {
    d.show();
    // A window not yet exposed may have nothing painted for the screenshot to take.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    px::takeScreenshot(&d);
  }

  px::test::TempDir dir_{"passdlg"};
  px::DesktopContext ctx_;
};

TEST_F(PasswordTest, PromptEnablesOkExactlyForThePassword) {
  store("Userpassword=" + px::HashPassword("Open Sesame", 50) + "\r\n");
  px::Tfrmpassword prompt(ctx_);
  shoot(prompt);
  EXPECT_EQ(prompt.windowTitle(), "Password");
  EXPECT_EQ(prompt.edpassword->echoMode(), QLineEdit::Password);
  struct Step {
    const char* typed;
    bool ok;
  } steps[] = {{"open", false}, {"open sesame", true}, {" OPEN SESAME ", true}, {"open sesame!", false}};
  // A mere beginning ("open") and one character too many ("open sesame!") both fail, while other
  // case and outer blanks pass. The order matters: the last step leaves a wrong text in the field
  // for the Enter check below.
  for (const Step& s : steps) {
    prompt.edpassword->setText(s.typed);
    EXPECT_EQ(prompt.btnok->isEnabled(), s.ok) << s.typed;
  }
  // Enter does nothing while Ok is disabled, and accepts once it is enabled.
  QTest::keyClick(prompt.edpassword, Qt::Key_Return);
  EXPECT_FALSE(prompt.accepted());
  prompt.edpassword->setText("open sesame");
  QTest::keyClick(prompt.edpassword, Qt::Key_Return);
  EXPECT_TRUE(prompt.accepted());
  EXPECT_EQ(prompt.result(), QDialog::Accepted);
}

TEST_F(PasswordTest, PromptCancelDoesNotAcceptAndAnUnreadableValueMatchesNothing) {
  store("Userpassword=not-a-password\r\n");
  px::Tfrmpassword prompt(ctx_);
  // Typing the stored text itself must not open the console. The empty string changes nothing in
  // the empty field, so that round checks the state Ok starts in.
  for (const char* typed : {"", "not-a-password", "NOT-A-PASSWORD"}) {
    prompt.edpassword->setText(typed);
    EXPECT_FALSE(prompt.btnok->isEnabled()) << typed;
  }
  prompt.btncancel->click();
  EXPECT_FALSE(prompt.accepted());
}

TEST_F(PasswordTest, OldLetterFormIsRewrittenHashedOnTheFirstAccept) {
  store("PasswordMixValue=90\r\nUserpassword=BLBI\r\n");
  {
    px::Tfrmpassword prompt(ctx_);
    prompt.edpassword->setText("ab");
    ASSERT_TRUE(prompt.btnok->isEnabled());
    // Read from disk while the right password stands in the field: the rewrite belongs to
    // accepting, not to matching.
    EXPECT_EQ(stored().stored, "BLBI");  // typing alone changes nothing
    prompt.btnok->click();
    EXPECT_TRUE(prompt.accepted());
  }
  const px::ConsolePassword now = stored();
  EXPECT_EQ(px::KindOfStoredPassword(now.stored), px::StoredPasswordKind::kHash);
  EXPECT_TRUE(now.matches("AB"));
  // A second prompt reads the rewritten value, which shows that the same password still works
  // after the change of form.
  px::Tfrmpassword again(ctx_);
  again.edpassword->setText("ab");
  EXPECT_TRUE(again.btnok->isEnabled());
}

TEST_F(PasswordTest, ChangeWithoutAPasswordAsksOnlyForTheNewOne) {
  store("DisplaySplash=1\r\n");
  px::Tpassword dialog(ctx_);
  shoot(dialog);
  EXPECT_FALSE(dialog.edoldpass->isEnabled());
  EXPECT_TRUE(dialog.ednewpass->isEnabled());
  // Both new fields are empty and therefore equal, which is enough for Ok when there is no old
  // password to give.
  EXPECT_TRUE(dialog.btnok->isEnabled());
  dialog.ednewpass->setText("Kelp Wind");
  // The confirmation is still empty, so the two differ.
  EXPECT_FALSE(dialog.btnok->isEnabled());
  dialog.edconfirmpass->setText(" kelp wind ");  // equal but for case and blanks
  EXPECT_TRUE(dialog.btnok->isEnabled());
  dialog.btnok->click();
  EXPECT_TRUE(stored().matches("KELP WIND"));
  // The password must not stand readable in the file. Leaving out the first letter finds "Kelp"
  // and "kelp" alike.
  EXPECT_EQ(px::test::read_file(dir_.sub("Parcelox.ini")).find("elp"), std::string::npos);
}

TEST_F(PasswordTest, ChangeNeedsTheOldPasswordAndAnEmptyOneRemovesIt) {
  store("Userpassword=" + px::HashPassword("first", 50) + "\r\n");
  // Kept to show below that Cancel leaves the file unchanged to the byte, even with the right old
  // password and a new one typed.
  const std::string before = px::test::read_file(dir_.sub("Parcelox.ini"));
  {
    px::Tpassword dialog(ctx_);
    EXPECT_TRUE(dialog.edoldpass->isEnabled());
    EXPECT_FALSE(dialog.ednewpass->isEnabled());
    EXPECT_FALSE(dialog.btnok->isEnabled());
    dialog.edoldpass->setText("wrong");
    EXPECT_FALSE(dialog.edconfirmpass->isEnabled());
    // The old password is compared without regard to case, and it unlocks the other fields.
    dialog.edoldpass->setText("FIRST");
    EXPECT_TRUE(dialog.edconfirmpass->isEnabled());
    EXPECT_TRUE(dialog.btnok->isEnabled());
    dialog.ednewpass->setText("second");
    dialog.btncancel->click();
  }
  EXPECT_EQ(px::test::read_file(dir_.sub("Parcelox.ini")), before);
  px::Tpassword dialog(ctx_);
  dialog.edoldpass->setText("first");
  dialog.btnok->click();  // new and confirm both empty
  // Two empty new fields count as a valid, equal pair, and saving them removes the password.
  EXPECT_FALSE(stored().isSet());
}

// A new password that cannot be stored must not look stored: the dialog
// says so and stays open, and the old password still holds.
TEST_F(PasswordTest, ChangeThatCannotBeWrittenSaysSoAndStaysOpen) {
  store("Userpassword=" + px::HashPassword("first", 50) + "\r\n");
  const std::string before = px::test::read_file(dir_.sub("Parcelox.ini"));
  px::test::MessageBoxRecorder boxes;
  px::Tpassword dialog(ctx_);
  dialog.show();
  // The fields are filled while the file is still there, so the failure under test comes from
  // saving and not from checking the old password.
  dialog.edoldpass->setText("first");
  dialog.ednewpass->setText("second");
  dialog.edconfirmpass->setText("second");
  // A directory where the file was: nothing can be written.
  std::filesystem::remove(dir_.sub("Parcelox.ini"));
  std::filesystem::create_directory(dir_.sub("Parcelox.ini"));
  dialog.btnok->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  // The dialog's own sentence comes first, then a blank line, then the path with the reason the
  // write failed.
  EXPECT_EQ(boxes.shown()[0].text.toStdString(),
            "The new password could not be saved; the console keeps the one it had.\n\n" + dir_.sub("Parcelox.ini") +
                ": it is a directory, not a file; the file is left as it is.");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // The directory has to go before a file can take its name again; remove() would throw if
  // anything had been written into it.
  std::filesystem::remove(dir_.sub("Parcelox.ini"));
  ASSERT_TRUE(px::test::write_file(dir_.sub("Parcelox.ini"), before));
  EXPECT_TRUE(stored().matches("first"));
}

}  // namespace
