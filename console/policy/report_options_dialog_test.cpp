/*
 * Runs the report options dialog on a scratch ini file and checks both what its controls show and
 * which keys its Ok button writes. A test typically fills the file, builds the dialog, works it
 * through its widgets or click handlers and reads the file back. The two-dialog test rests on
 * order: both dialogs must have read the file before the first one saves.
 */
#include "console/policy/report_options_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "console/policy/policy_test_support.h"
#include "utility/setting_catalogue.h"

namespace {

using px::Tfrmreportoption;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

using px::policytest::Items;

class ReportOptionTest : public px::policytest::PolicyTest {};

TEST_F(ReportOptionTest, AFreshIniShowsTheDefaultsAndOkWritesWhatTheTrayReads) {
  Tfrmreportoption dlg(ctx());
  dlg.show();
  EXPECT_TRUE(dlg.CBEnablemail->isChecked());
  EXPECT_TRUE(dlg.Rbendday->isChecked());
  EXPECT_EQ(dlg.Lstmailadd->count(), 0);
  // Ok stays off while nothing differs from what was read; the click on Rbstart below is what
  // turns it on.
  EXPECT_FALSE(dlg.btnok->isEnabled());
  EXPECT_FALSE(dlg.btnremove->isEnabled());

  dlg.Rbstart->click();
  ASSERT_TRUE(dlg.btnok->isEnabled());
  dlg.btnok->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // Spelt and encoded as the tray monitor reads them.
  const std::string ini = iniText();
  EXPECT_NE(ini.find("SendReportsAtStartup=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ReporttoAdmin=1"), std::string::npos) << ini;
  // The key is written even though the address list is empty.
  EXPECT_NE(ini.find("EmailIdforReports="), std::string::npos) << ini;
  // The catalogue's reader must agree with the raw text checked above.
  const px::SettingFiles files(install());
  EXPECT_EQ(px::ReadNumber(general::kSendReportsAtStartup, files.Reader()), 1);
  EXPECT_TRUE(px::ReadOn(general::kReporttoAdmin, files.Reader()));
}

TEST_F(ReportOptionTest, AddressesShownAndWrittenSorted) {
  ini("[General]\r\nEmailIdforReports= zed@example.com,amy@example.com \r\nReporttoAdmin=1\r\n"
      "SendReportsAtStartup=0\r\n");
  Tfrmreportoption dlg(ctx());
  dlg.show();
  // The blanks around the stored list are dropped and its order is not kept: zed, amy is shown as
  // amy, zed, and Ok writes it back that way.
  EXPECT_EQ(Items(dlg.Lstmailadd), (QStringList{"amy@example.com", "zed@example.com"}));
  EXPECT_TRUE(dlg.btnremove->isEnabled());
  // Unticking keeps the list and writes it as listed.
  dlg.CBEnablemail->click();
  // List and button go off with the tick, yet the items stay in the list, so Ok still has both
  // addresses to write.
  EXPECT_FALSE(dlg.Lstmailadd->isEnabled());
  EXPECT_FALSE(dlg.btnremove->isEnabled());
  dlg.btnok->click();
  EXPECT_EQ(text(general::kEmailIdforReports), "amy@example.com,zed@example.com");
  EXPECT_EQ(text(general::kReporttoAdmin), "0");
  EXPECT_EQ(text(general::kSendReportsAtStartup), "0");
}

// Two administrators, each in his own dialog, change the address list and
// a different switch each: the second "Ok" keeps the first one's changes
// beside its own.
TEST_F(ReportOptionTest, TwoConsolesKeepEachOthersChanges) {
  ini("[General]\r\nEmailIdforReports=amy@x.example,bob@x.example\r\nReporttoAdmin=1\r\n"
      "SendReportsAtStartup=0\r\n");
  MessageBoxRecorder boxes;
  // Neither dialog is shown, yet b's list is already filled when bob is looked up below: both hold
  // the file as it was before a saves.
  Tfrmreportoption a(ctx()), b(ctx());
  const auto add = [](Tfrmreportoption& dlg, const char* address) {
    dlg.edmailadd->setText(QString::fromLatin1(address));
    dlg.BTNaddClick();
  };
  add(a, "cy@x.example");
  a.Rbstart->click();
  a.btnok->click();
  ASSERT_EQ(a.result(), QDialog::Accepted);
  b.Lstmailadd->findItems("bob@x.example", Qt::MatchExactly).value(0)->setSelected(true);
  b.btndelClick();
  add(b, "dee@x.example");
  b.CBEnablemail->click();
  b.btnok->click();
  ASSERT_EQ(b.result(), QDialog::Accepted);
  EXPECT_TRUE(boxes.shown().empty());
  // a stored amy, bob, cy. b began with amy, bob and ends with amy, dee, so its own changes are
  // minus bob and plus dee; applied to a's list they give amy, cy, dee.
  EXPECT_EQ(text(general::kEmailIdforReports), "amy@x.example,cy@x.example,dee@x.example");
  // b left this switch as it read it, so a's 1 stands; the next key is the one b changed.
  EXPECT_EQ(text(general::kSendReportsAtStartup), "1");
  EXPECT_EQ(text(general::kReporttoAdmin), "0");
}

TEST_F(ReportOptionTest, AddChecksEachAddress) {
  ini("[General]\r\nEmailIdforReports=bob@example.com\r\n");
  struct Case {
    QString typed;
    QString caption;  // "" when the address is taken
    QString message;
  } cases[] = {
      {"  carol@example.com  ", "", ""},
      {"a b@example.com", "Warning", "Invalid Email Id Specified!"},
      {"nobody", "Warning", "Invalid Email Id Specified!"},
      {"\"x\"@example.com", "Warning", "Invalid Email Id Specified!"},
      {"BOB@EXAMPLE.COM", "Information", "Email Id Already Exists!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // A new dialog for each case and no Ok, so each case starts from bob alone.
    Tfrmreportoption dlg(ctx());
    dlg.show();
    MessageBoxRecorder boxes;
    QTest::keyClicks(dlg.edmailadd, c.typed);
    ASSERT_TRUE(dlg.BTNadd->isEnabled());
    QTest::keyClick(dlg.edmailadd, Qt::Key_Return);
    // The field is emptied for refused addresses as well as for taken ones.
    EXPECT_TRUE(dlg.edmailadd->text().isEmpty());
    EXPECT_TRUE(dlg.isVisible());  // Enter never confirms the dialog
    if (c.caption.isEmpty()) {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(Items(dlg.Lstmailadd), (QStringList{"bob@example.com", "carol@example.com"}));
      EXPECT_TRUE(dlg.btnok->isEnabled());
    } else {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].caption, c.caption);
      EXPECT_EQ(boxes.shown()[0].text, c.message);
      EXPECT_EQ(Items(dlg.Lstmailadd), QStringList{"bob@example.com"});
    }
  }
}

TEST_F(ReportOptionTest, DeleteRemoveAllAndEscape) {
  const std::string before = "[General]\r\nEmailIdforReports=a@x.example,b@x.example\r\n";
  ini(before);
  {
    Tfrmreportoption dlg(ctx());
    dlg.show();
    dlg.Lstmailadd->item(0)->setSelected(true);
    dlg.btndelClick();
    EXPECT_EQ(Items(dlg.Lstmailadd), QStringList{"b@x.example"});
    dlg.btnremove->click();
    EXPECT_EQ(dlg.Lstmailadd->count(), 0);
    EXPECT_FALSE(dlg.btndel->isEnabled());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
  }
  // Escape dropped both removals: the file is byte for byte as before, so the next dialog starts
  // with both addresses again.
  EXPECT_EQ(iniText(), before);
  Tfrmreportoption dlg(ctx());
  dlg.show();
  dlg.btnremove->click();
  dlg.btnok->click();
  EXPECT_EQ(text(general::kEmailIdforReports), "");
}

TEST_F(ReportOptionTest, TextsFromTheReportSection) {
  ASSERT_TRUE(px::test::write_file(install() + "language.ini",
                                   "[Report]\r\nFrmReport=Berichtsoptionen\r\nCMDcancel=Abbrechen\r\n"
                                   "Invalidemailid=Falsche Adresse\r\n"));
  Tfrmreportoption dlg(ctx());
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), "Berichtsoptionen");
  EXPECT_EQ(dlg.BTNcancel->text(), "Abbrechen");
  // The section has no text for this button, so it keeps its built-in one.
  EXPECT_EQ(dlg.btnok->text(), "Ok");
  MessageBoxRecorder boxes;
  dlg.edmailadd->setText(QStringLiteral("nobody"));
  dlg.BTNaddClick();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Falsche Adresse");
}

}  // namespace
