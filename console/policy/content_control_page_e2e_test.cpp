// The content control page and the disclaimer settings end to end: a
// phrase added with "Delete" deletes the next mail that holds it while the
// exempting line and the scores written by others stay in force; a domain
// switched off gets no disclaimer, another its own "<domain>.txt"; the
// advanced options decide whether outbound mail is checked at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "console/policy/content_control_page.h"
#include "console/policy/content_options_dialog.h"
#include "console/policy/disclaimer_settings_dialog.h"
#include "console/policy/policy_e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using px::policye2e::Attachment;
using px::policye2e::Message;
using px::policye2e::PolicyEndToEnd;
using px::test::MessageBoxRecorder;

class ContentEndToEnd : public PolicyEndToEnd {};

TEST_F(ContentEndToEnd, DeletePhraseDeletesAndTheOtherLinesStay) {
  ASSERT_TRUE(px::test::write_file(install_ + "Phrases.txt", "winner,0,1,0,-1\r\nfree money,1,0,0,50\r\n"));
  {
    MessageBoxRecorder boxes;
    px::TCCtrl page(*host_);
    page.show();
    page.ChBContentChecking->click();
    page.edPhrase->setText(QStringLiteral("bargain"));
    page.RBDelMail->click();
    page.BtnAdd->click();
    page.btnsave->click();
    EXPECT_FALSE(page.isModified());
    EXPECT_TRUE(boxes.shown().empty());
  }
  EXPECT_EQ(px::test::read_file(install_ + "Phrases.txt"),
            "winner,0,1,0,-1\r\nfree money,1,0,0,50\r\nbargain,0,1,0\r\n");

  EXPECT_EQ(RunSpool(Message("eve@remote.net", "bob@example.com", Attachment("a.txt", "x"), "A bargain for you")), "")
      << report();
  EXPECT_NE(report().find("Reserved content <bargain> present!"), std::string::npos) << report();
  // The exempting line still exempts.
  const std::string out =
      RunSpool(Message("eve@remote.net", "bob@example.com", Attachment("a.txt", "x"), "The winner gets a bargain"));
  EXPECT_NE(out.find("The winner gets a bargain"), std::string::npos) << report();
}

TEST_F(ContentEndToEnd, OutboundContentCheckFollowsTheAdvancedOption) {
  general("ContentControlEnabled=1\n");
  ASSERT_TRUE(px::test::write_file(install_ + "Phrases.txt", "bargain,0,1,0\r\n"));
  {
    MessageBoxRecorder boxes;
    px::Tfrmcctrladv dlg(ctx());
    dlg.show();
    ASSERT_TRUE(dlg.cbchkcontent->isChecked());  // missing: on, as the engine reads it
    dlg.cbchkcontent->click();
    dlg.btnsave->click();
    EXPECT_TRUE(boxes.shown().empty());
  }
  const std::string out =
      RunSpool(Message("alice@example.com", "carol@outside.example", Attachment("a.txt", "x"), "A bargain"));
  EXPECT_NE(out.find("Subject: A bargain"), std::string::npos) << report();
  EXPECT_NE(report().find("Not doing Content Check as Mail is not from Internet."), std::string::npos) << report();
}

TEST_F(ContentEndToEnd, DisabledDomainGetsNoDisclaimerAnotherItsOwn) {
  const std::string shellLog = root_.str() + "/shell.log";
  ::setenv("PARCELOX_SHELL_LOG", shellLog.c_str(), 1);
  ASSERT_TRUE(px::profile_write_string(install_ + "SMTP.INI", "LocalDomains", "sales.example", ""));
  {
    MessageBoxRecorder boxes;
    px::TCCtrl page(*host_);
    page.show();
    page.CboAddDisclaimer->click();
    page.RichEdit->setPlainText(QStringLiteral("General disclaimer"));
    page.btnsave->click();
    EXPECT_FALSE(page.isModified());

    px::Tfrmconset dlg(ctx(), page.CboAddDisclaimer->isChecked(), &page);
    dlg.show();
    ASSERT_EQ(dlg.LSTVdis->topLevelItemCount(), 2);
    ASSERT_TRUE(dlg.LSTVdis->isEnabled());
    dlg.LSTVdis->setCurrentItem(dlg.LSTVdis->topLevelItem(1));
    EXPECT_EQ(dlg.LSTVdis->currentItem()->text(0), "sales.example");
    dlg.POPDisable->trigger();
    dlg.LSTVdis->setCurrentItem(dlg.LSTVdis->topLevelItem(0));
    dlg.POPEditDisclaimer->trigger();
    ASSERT_TRUE(dlg.savedetails());
    EXPECT_TRUE(boxes.shown().empty());
  }
  ::unsetenv("PARCELOX_SHELL_LOG");
  // The domain's file began as a copy of the general one; the administrator
  // edits it in the desktop's editor.
  EXPECT_EQ(px::test::read_file(install_ + "example.com.txt"), "General disclaimer\r\n");
  EXPECT_NE(px::test::read_file(shellLog).find("example.com.txt"), std::string::npos);
  ASSERT_TRUE(px::test::write_file(install_ + "example.com.txt", "Example's own words\r\n"));

  std::string out = RunSpool(Message("alice@example.com", "carol@outside.example", Attachment("a.txt", "x")));
  EXPECT_NE(out.find("Example's own words"), std::string::npos) << out << report();
  EXPECT_EQ(out.find("General disclaimer"), std::string::npos) << out;
  fs::remove(gw_->in() + "A.MSG");
  out = RunSpool(Message("dave@sales.example", "carol@outside.example", Attachment("a.txt", "x")));
  ASSERT_NE(out.find("Hello."), std::string::npos) << report();
  EXPECT_EQ(out.find("General disclaimer"), std::string::npos) << out;
  EXPECT_EQ(out.find("Example's own words"), std::string::npos) << out;
}

}  // namespace
