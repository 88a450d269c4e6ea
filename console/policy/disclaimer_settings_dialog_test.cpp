// The disclaimer settings dialog: the excluded recipients, the inbound
// switch and the per-domain switches as the engine reads them, sorting,
// and "Edit Disclaimer".
#include "console/policy/disclaimer_settings_dialog.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>

#include "console/policy/policy_test_support.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "utility/setting_catalogue.h"

namespace {

using px::Tfrmconset;
using px::policytest::Items;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

// Drives the disclaimer dialog through its widgets and slots against real settings files, then
// compares what it shows with what is stored. SetUp() plants four local domains whose order the
// tests rely on when they pick rows by index: 0 example.com, 1 b.example, 2 c.example, 3 ../evil.
// Each test writes the main ini before it builds a dialog, because the constructor does the
// loading. Message boxes are caught by a recorder that has to exist before the step that shows
// one.
class ConsetTest : public px::policytest::PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    // Only the key names matter to the dialog, so the values are all "#". "../evil" is there as a
    // domain that is listed and switched like the others but must not name a file.
    ASSERT_TRUE(px::test::write_file(install() + "smtp.ini",
                                     "[LocalDomains]\r\nexample.com=#\r\nb.example=#\r\nc.example=#\r\n"
                                     "../evil=#\r\n"));
  }
  // One "domain=state" text per row in displayed order, so a single comparison covers both states
  // and sorting.
  static QStringList rows(const Tfrmconset& dlg) {
    QStringList out;
    for (int i = 0; i < dlg.LSTVdis->topLevelItemCount(); ++i) {
      out << dlg.LSTVdis->topLevelItem(i)->text(0) + u'=' + dlg.LSTVdis->topLevelItem(i)->text(1);
    }
    return out;
  }
};

TEST_F(ConsetTest, DomainsAndSwitchesAsTheEngineReadsThem) {
  // A domain's disclaimer is off only when its value begins with "0".
  ini("[General]\r\nDisclaimerForIncomingEmail=1x\r\n[b.example]\r\nDisclaimerEnabled=0\r\n"
      "[c.example]\r\nDisclaimerEnabled=\r\n[../evil]\r\nDisclaimerEnabled=no\r\n");
  MessageBoxRecorder boxes;
  Tfrmconset dlg(ctx(), false);
  // Covers a missing value (example.com), "0", an empty value and "no"; only the "0" gives
  // Disabled.
  EXPECT_EQ(rows(dlg),
            (QStringList{"example.com=Enabled", "b.example=Disabled", "c.example=Enabled", "../evil=Enabled"}));
  EXPECT_TRUE(dlg.cbincome->isChecked());  // the engine: begins with "1"
  EXPECT_FALSE(dlg.LSTVdis->isEnabled());  // the page's disclaimer box is clear
  EXPECT_FALSE(dlg.btnremoveall->isEnabled());
  // Saves with nothing changed and the domain list disabled: the rows are written all the same,
  // and odd values become plain ones, "1x" turning into "1".
  ASSERT_TRUE(dlg.savedetails());
  const px::SettingFiles files(install());
  for (const auto& [domain, value] :
       {std::pair{"example.com", "1"}, std::pair{"b.example", "0"}, std::pair{"c.example", "1"}}) {
    // "-" stands for a key that is not there, so a switch that was never written cannot pass for a
    // stored value.
    EXPECT_EQ(ReadSetting(px::keys::domain::kDisclaimerEnabled, files.Reader(), px::SettingPlace{domain}).value_or("-"),
              value)
        << domain;
  }
  EXPECT_EQ(text(general::kDisclaimerForIncomingEmail), "1");
  EXPECT_EQ(text(general::kDoNotSendDisclaimerForMailsTo), "");
}

TEST_F(ConsetTest, ExcludedRecipients) {
  ini("[General]\r\nDoNotSendDisclaimerForMailsTo=zed@example.com\r\n");
  // Compared after the additions to show that the file stays as it was until the save on closing.
  const std::string before = iniText();
  MessageBoxRecorder boxes;
  Tfrmconset dlg(ctx(), true);
  dlg.show();
  EXPECT_TRUE(dlg.btnremoveall->isEnabled());
  struct Case {
    const char* typed;
    const char* message;  // "" : added
  };
  // The order matters: the second entry is a duplicate only because the first was added, and it
  // differs in case to show that case is ignored. The last two contain a blank and double quotes,
  // which the comma text refuses.
  const Case cases[] = {{" amy@example.com ", ""},
                        {"AMY@example.com", "Already Exists"},
                        {"nobody", "Invalid Entry"},
                        {"a b@example.com", "Invalid Entry"},
                        {"\"q\"@example.com", "Invalid Entry"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Counted anew for each entry, so an accepted one must show no box and a refused one exactly
    // one.
    const std::size_t shown = boxes.shown().size();
    dlg.eddonotsend->setText(QString::fromLatin1(c.typed));
    dlg.btnadd->click();
    if (*c.message == '\0') {
      EXPECT_EQ(boxes.shown().size(), shown);
    } else {
      ASSERT_EQ(boxes.shown().size(), shown + 1);
      EXPECT_EQ(boxes.shown().back().text, c.message);
    }
  }
  EXPECT_EQ(Items(dlg.lbdonotsend), (QStringList{"amy@example.com", "zed@example.com"}));
  EXPECT_EQ(iniText(), before);
  boxes.answer(QStringLiteral("Yes"));
  dlg.close();
  EXPECT_EQ(boxes.shown().back().text, "Do You Wish To Save Changes?");
  EXPECT_EQ(text(general::kDoNotSendDisclaimerForMailsTo), "amy@example.com,zed@example.com");
  // The inbound switch was neither stored nor touched, yet the save writes it out as "0".
  EXPECT_EQ(text(general::kDisclaimerForIncomingEmail), "0");
}

// Two administrators, each in his own dialog, change the recipients' list
// and a different switch each: the second save keeps the first one's
// changes beside its own.
TEST_F(ConsetTest, TwoConsolesKeepEachOthersChanges) {
  ini("[General]\r\nDoNotSendDisclaimerForMailsTo=amy@x.example,bob@x.example\r\n");
  MessageBoxRecorder boxes;
  // Both dialogs load before either saves, so both start from amy,bob with b.example enabled.
  Tfrmconset a(ctx(), true), b(ctx(), true);
  const auto add = [](Tfrmconset& dlg, const char* address) {
    dlg.eddonotsend->setText(QString::fromLatin1(address));
    dlg.btnaddClick();
  };
  add(a, "cy@x.example");
  a.LSTVdis->setCurrentItem(a.LSTVdis->topLevelItem(1));  // b.example
  a.setSelectedState(false);
  ASSERT_TRUE(a.savedetails());
  // setSelected() does not emit itemClicked, so the Delete button stays disabled; the slot is
  // therefore called directly.
  b.lbdonotsend->findItems("bob@x.example", Qt::MatchExactly).value(0)->setSelected(true);
  b.btndeleteClick();
  add(b, "dee@x.example");
  b.cbincome->click();
  ASSERT_TRUE(b.savedetails());
  EXPECT_TRUE(boxes.shown().empty());
  // cy comes from the first dialog, dee and the missing bob from the second, which had never shown
  // cy.
  EXPECT_EQ(text(general::kDoNotSendDisclaimerForMailsTo), "amy@x.example,cy@x.example,dee@x.example");
  EXPECT_EQ(text(general::kDisclaimerForIncomingEmail), "1");
  EXPECT_EQ(ReadSetting(px::keys::domain::kDisclaimerEnabled, px::SettingFiles(install()).Reader(),
                        px::SettingPlace{"b.example"})
                .value_or("-"),
            "0");
  // The second dialog did not touch this row; its own save brought in the first one's change and
  // shows it.
  EXPECT_EQ(rows(b).value(1), "b.example=Disabled");
  EXPECT_EQ(Items(b.lbdonotsend), (QStringList{"amy@x.example", "cy@x.example", "dee@x.example"}));
}

// A console stopped in its save (it holds the settings save lock): Yes to
// the question on closing saves nothing, says why, and the dialog stays
// open with its change.
TEST_F(ConsetTest, AConsoleFrozenInItsSaveKeepsTheDialogOpen) {
  ini("[General]\r\nDisclaimerForIncomingEmail=0\r\n");
  // Held before the dialog opens, which still loads, since only savedetails() takes the lock. The
  // variable keeps the lock until the test ends.
  const auto frozen = FreezeSaveLock();
  MessageBoxRecorder boxes;
  Tfrmconset dlg(ctx(), true);
  dlg.show();
  dlg.cbincome->click();
  ExpectClosingKeepsItOpen(dlg, boxes);
}

TEST_F(ConsetTest, ColumnClicksSortAndKeepTheSelection) {
  ini("[General]\r\n[b.example]\r\nDisclaimerEnabled=0\r\n");
  Tfrmconset dlg(ctx(), true);
  // c.example, the row whose selection has to survive three sorts.
  dlg.LSTVdis->setCurrentItem(dlg.LSTVdis->topLevelItem(2));
  // The first sort is ascending, so "Disabled" comes before "Enabled"; the three enabled rows keep
  // their earlier order.
  dlg.columnClick(1);
  EXPECT_EQ(rows(dlg),
            (QStringList{"b.example=Disabled", "example.com=Enabled", "c.example=Enabled", "../evil=Enabled"}));
  dlg.columnClick(1);
  EXPECT_EQ(rows(dlg).last(), "b.example=Disabled");
  // A new column keeps the descending order left by the second click, so the names run from
  // example.com down to ../evil.
  dlg.columnClick(0);
  EXPECT_EQ(rows(dlg),
            (QStringList{"example.com=Enabled", "c.example=Enabled", "b.example=Disabled", "../evil=Enabled"}));
  // c.example has moved from index 2 to 1, so the selection follows the item and not the position.
  EXPECT_EQ(dlg.LSTVdis->currentItem()->text(0), "c.example");
}

TEST_F(ConsetTest, EditDisclaimerOpensOnlyAPlainDomainsFile) {
  const std::string log = dir_.sub("shell.log");
  ::setenv("PARCELOX_SHELL_LOG", log.c_str(), 1);
  ini("[General]\r\n");
  ASSERT_TRUE(px::test::write_file(install() + "Disclaim.txt", "General words\r\n"));
  ASSERT_TRUE(px::test::write_file(install() + "c.example.txt", "C's words\r\n"));
  Tfrmconset dlg(ctx(), true);
  // Row 0 has no file and gets a copy of the general one, row 2 has its own, which must stay as it
  // is, and row 3 is not a plain name, so nothing may happen.
  for (int row : {0, 2, 3}) {
    dlg.LSTVdis->setCurrentItem(dlg.LSTVdis->topLevelItem(row));
    dlg.POPEditDisclaimer->trigger();
  }
  ::unsetenv("PARCELOX_SHELL_LOG");
  EXPECT_EQ(px::test::read_file(install() + "example.com.txt"), "General words\r\n");
  EXPECT_EQ(px::test::read_file(install() + "c.example.txt"), "C's words\r\n");
  const std::string opened = px::test::read_file(log);
  EXPECT_NE(opened.find("example.com.txt"), std::string::npos) << opened;
  EXPECT_NE(opened.find("c.example.txt"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("evil"), std::string::npos) << opened;
  // Used as a file name, "../evil" would lead one level above the install directory.
  EXPECT_FALSE(px::path_exists(dir_.sub("evil.txt")));
  // Making and opening a disclaimer file changes no setting, so closing has nothing to ask.
  EXPECT_FALSE(dlg.modified());
}

// A general disclaimer that is there and cannot be read whole (what is no
// file in its place, one too large) is said: no domain's file is made from
// it as an empty one, and nothing is opened.
TEST_F(ConsetTest, EditDisclaimerSaysAGeneralOneItCannotRead) {
  const std::string log = dir_.sub("shell.log");
  ini("[General]\r\n");
  // Each round puts another unreadable thing in the place of Disclaim.txt and expects the same
  // outcome with its own reason.
  for (const px::test::PlantedShape& planted : px::test::kPlantedShapes) {
    SCOPED_TRACE(planted.what);
    ASSERT_TRUE(px::test::plant(install() + "Disclaim.txt", planted.shape));
    MessageBoxRecorder boxes;
    ::setenv("PARCELOX_SHELL_LOG", log.c_str(), 1);
    {
      // Row 0, example.com, has no file of its own, so the dialog has to turn to the general one.
      Tfrmconset dlg(ctx(), true);
      dlg.LSTVdis->setCurrentItem(dlg.LSTVdis->topLevelItem(0));
      dlg.POPEditDisclaimer->trigger();
    }
    ::unsetenv("PARCELOX_SHELL_LOG");
    EXPECT_FALSE(px::path_exists(install() + "example.com.txt"));
    // The log is shared by all rounds and must never come into being, which shows that no round
    // opened anything.
    EXPECT_FALSE(px::path_exists(log));
    // The recorder is new in each round, so exactly one box belongs to this shape.
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(boxes.shown()[0].text.contains(QStringLiteral("Disclaim.txt cannot be read: it is")))
        << boxes.shown()[0].text.toStdString();
    EXPECT_TRUE(boxes.shown()[0].text.contains(QString::fromLatin1(planted.said)))
        << boxes.shown()[0].text.toStdString();
    // Frees the name for the next shape; removal as a tree also covers a planted directory.
    px::test::remove_tree(install() + "Disclaim.txt");
  }
}

}  // namespace
