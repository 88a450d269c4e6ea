#include "console/gateway/advanced/mail_parking_dialog.h"

#include <gtest/gtest.h>

#include <optional>

#include "console/gateway/advanced/advanced_options_dialog_test_support.h"
#include "desktop/common/settings_save_lock.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace px {
namespace {

using px::test::MessageBoxRecorder;

const std::string kRouter = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\Router";

// Parking settings the registry cannot give when the dialog opens are said
// in its box, and OK writes nothing over them, also once the registry is
// back (the dialog showed defaults, not them); a registry that cannot be
// read at OK's re-read is said too, and nothing is written.
TEST(MailParking, ARegistryThatCannotBeReadIsSaidAndNeverSavedOver) {
  advopt::test::ConsoleInstall inst("parkunread");
  for (const bool atOpen : {true, false}) {
    SCOPED_TRACE(atOpen ? "unreadable when the dialog opens" : "unreadable at OK");
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kRouter, "EnableParking", "1"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kRouter, "ParkTime", "7:5"));
    MessageBoxRecorder boxes;
    std::optional<test::BrokenRegistryStore> broken;
    if (atOpen) broken.emplace();
    int saved = 0;
    Tfrmparking p(inst.ctx, [&] { ++saved; });
    if (atOpen) {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_TRUE(boxes.shown()[0].text.startsWith("The mail parking settings cannot be read from the registry: "))
          << boxes.shown()[0].text.toStdString();
      EXPECT_TRUE(boxes.shown()[0].text.contains("registry.db")) << boxes.shown()[0].text.toStdString();
      broken->mend();
    } else {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(p.sehour->value(), 7);
      broken.emplace();
    }
    p.sehour->setValue(9);
    p.btnokClick();
    ASSERT_FALSE(boxes.shown().empty());
    const QString said = boxes.shown().back().text;
    EXPECT_TRUE(said.startsWith("The settings could not be saved.")) << said.toStdString();
    EXPECT_TRUE(said.contains(atOpen ? "could not be read when the dialog opened" : "The registry cannot be read: "))
        << said.toStdString();
    EXPECT_TRUE(p.BTNok->isEnabled());  // the dialog keeps its change
    EXPECT_EQ(saved, 0);
    broken.reset();
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "ParkTime"), "7:5");
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "EnableParking"), "1");
    MessageBoxRecorder no({"No"});
    p.btncancelClick();
  }
}

// Two administrators, each in his own dialog: one switches parking on at
// 7:05, the other only the delay. The second OK keeps the first one's
// parking beside its own delay.
TEST(MailParking, TwoConsolesKeepEachOthersChanges) {
  advopt::test::ConsoleInstall inst("parktwo");
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kRouter, "ParkTime", "23:0"));
  MessageBoxRecorder boxes;
  Tfrmparking a(inst.ctx, {}), b(inst.ctx, {});
  a.cbenablemailparking->click();
  a.sehour->setValue(7);
  a.semin->setValue(5);
  a.btnokClick();
  ASSERT_EQ(a.result(), QDialog::Accepted);
  b.cbenablemaildelay->click();
  b.seafterdalay->setValue(30);
  b.btnokClick();
  EXPECT_TRUE(boxes.shown().empty());
  ASSERT_EQ(b.result(), QDialog::Accepted);
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "EnableParking"), "1");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "ParkTime"), "7:5");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "EnableMailDelay"), "1");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "MailDelayInMin"), "30");
  EXPECT_EQ(b.sehour->value(), 7);  // and shows what it kept
}

// Another console stopped in the middle of its save: OK says why and
// writes nothing; the dialog keeps its change.
TEST(MailParking, ASaveHeldByAnotherConsoleWritesNothing) {
  advopt::test::ConsoleInstall inst("parkheld");
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kRouter, "ParkTime", "23:0"));
  { const SettingsSaveLock made; }  // its file
  test::FrozenLockHolder frozen(SettingsSaveLockPath());
  ASSERT_TRUE(frozen.held());
  MessageBoxRecorder boxes;
  int saved = 0;
  Tfrmparking p(inst.ctx, [&] { ++saved; });
  p.sehour->setValue(7);
  p.btnokClick();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains("holds the settings save lock")) << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "ParkTime"), "23:0");
  EXPECT_EQ(saved, 0);
  EXPECT_TRUE(p.BTNok->isEnabled());
  frozen.end();
  p.btnokClick();
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRouter, "ParkTime"), "7:0");
  EXPECT_EQ(saved, 1);
}

}  // namespace
}  // namespace px
