// The policy pages end to end (the fixture: policy_e2e_fixture.h).
#include <gtest/gtest.h>

#include "console/policy/compression_page.h"
#include "console/policy/policy_e2e_fixture.h"
#include "console/policy/reserved_attachment_dialog.h"
#include "console/policy/scan_control_bypass_dialog.h"
#include "console/policy/scan_control_page.h"
#include "console/policy/unsafe_attachment_dialog.h"

namespace {

namespace fs = std::filesystem;
using px::policye2e::Attachment;
using px::policye2e::kEicar;
using px::policye2e::Message;
using px::policye2e::PolicyEndToEnd;
using px::test::MessageBoxRecorder;

TEST_F(PolicyEndToEnd, ExemptRecipientsSkipVirusScanning) {
  {
    px::TScancctrl page(*host_);
    page.show();
    page.doNotScanTo().edit->setText(QStringLiteral("*@example.org"));
    page.doNotScanTo().add->click();
    page.btnsave->click();
    px::Tfrmadv adv(ctx());
    adv.show();
    // click() flips the box from its present state and emits clicked, which setChecked() would not
    // do.
    adv.cbviruschk->click();
    adv.btnsave->click();
  }
  const std::string out = Run(Message("eve@remote.net", "bob@example.org", Attachment("eicar.com", kEicar)));
  // Attachment() puts the body in unencoded, so the test string can be searched for as it stands.
  // The report line then shows that the policy skipped the scan, not that the scanner missed the
  // string.
  EXPECT_NE(out.find(kEicar), std::string::npos) << out;
  EXPECT_NE(report().find("Not doing Virus Scanning of Att as User is part of ScanControlPolicy!"), std::string::npos)
      << report();
}

TEST_F(PolicyEndToEnd, TheSameMailToAnotherRecipientIsCleaned) {
  {
    px::TScancctrl page(*host_);
    page.show();
    page.doNotScanTo().edit->setText(QStringLiteral("*@example.org"));
    page.doNotScanTo().add->click();
    page.btnsave->click();
  }
  const std::string out = Run(Message("eve@remote.net", "bob@example.com", Attachment("eicar.com", kEicar)));
  EXPECT_EQ(out.find(kEicar), std::string::npos) << out;
  // An empty delivery would pass the check before this one; the body text shows that the mail did
  // arrive, without the infected content.
  EXPECT_NE(out.find("Hello."), std::string::npos) << out;
}

// The attachment is plain text, so the sender rule has to account for the empty result, and the
// report line names that rule.
TEST_F(PolicyEndToEnd, DeleteMailsFromExemptSenders) {
  {
    px::TScancctrl page(*host_);
    page.show();
    page.doNotScanFrom().edit->setText(QStringLiteral("eve@remote.net"));
    page.doNotScanFrom().add->click();
    page.cbdeletemailfromuser->click();
    page.btnsave->click();
  }
  EXPECT_EQ(Run(Message("eve@remote.net", "bob@example.com", Attachment("notes.txt", "notes"))), "");
  EXPECT_NE(report().find("Deleting eMail as it is from User eve@remote.net."), std::string::npos) << report();
  // Run() looks for A.MSG alone; this also rules out a delivery under another name.
  EXPECT_TRUE(fs::is_empty(gw_->in()));
}

TEST_F(PolicyEndToEnd, ExemptSendersSkipTheDangerousAttachmentCheck) {
  // Written before the page and the dialog open, since they add their own keys afterwards.
  // love.vbs matches *.vbs, so the check would concern it but for the exempt sender.
  general("AttachmentsNotAllowed=*.vbs\n");
  {
    px::TScancctrl page(*host_);
    page.show();
    page.doNotScanFrom().edit->setText(QStringLiteral("*@remote.net"));
    page.doNotScanFrom().add->click();
    page.btnsave->click();
    px::Tfrmadv adv(ctx());
    adv.show();
    adv.cbdangerouschk->click();
    adv.btnsave->click();
  }
  const std::string out = Run(Message("eve@remote.net", "bob@example.com", Attachment("love.vbs", "vbs-body")));
  EXPECT_NE(out.find("vbs-body"), std::string::npos) << out;
  EXPECT_NE(report().find("Not doing Unwanted Att Check as User is part of ScanControlPolicy!"), std::string::npos)
      << report();
}

// The mail cleaned in the earlier test kept its text; with this option one infected attachment
// costs the whole mail.
TEST_F(PolicyEndToEnd, DeleteEntireMailWithAnyVirus) {
  {
    px::Tfrmunsafeatt dlg(ctx());
    dlg.show();
    dlg.cbdelallemailv->click();
    dlg.btnsave->click();
  }
  EXPECT_EQ(Run(Message("eve@remote.net", "bob@example.com", Attachment("eicar.com", kEicar))), "");
  EXPECT_NE(report().find("** Deleting eMail since one of the attachments had a virus."), std::string::npos)
      << report();
}

TEST_F(PolicyEndToEnd, ReservedCheckSkippedForExcludedRecipients) {
  general("AttachmentsOfTypesForwardToAdmin=*.doc\n");
  {
    px::Tfrmreservatt dlg(ctx());
    dlg.show();
    dlg.edracuser->setText(QStringLiteral("bob@example.com"));
    dlg.btnracuseradd->click();
    dlg.btnsave->click();
  }
  const std::string out = Run(Message("eve@remote.net", "bob@example.com", Attachment("plan.doc", "doc-body")));
  EXPECT_NE(out.find("doc-body"), std::string::npos) << out;
  EXPECT_NE(report().find("Will not do Reserved Attachments Check as mail is to bob@example.com."), std::string::npos)
      << report();
}

TEST_F(PolicyEndToEnd, OutboundAttachmentsLeaveZippedUnlessTheDomainIsExcluded) {
  // A run of 50 * 1024 equal letters shrinks to almost nothing when zipped, so it clears the ratio
  // and size limits of 1 set below.
  const std::string text(50 * 1024, 'a');
  for (bool excluded : {false, true}) {
    SCOPED_TRACE(excluded ? "excluded" : "compressed");
    // Each pass starts from the fixture's own settings: the click() on CBOCompAttachment toggles,
    // so a box loaded as on from the first pass would be switched off.
    general("");
    {
      MessageBoxRecorder boxes;
      px::TComCtrl page(*host_);
      page.show();
      page.CBOCompAttachment->click();
      page.edRatio->setText(QStringLiteral("1"));
      page.edSize->setText(QStringLiteral("1"));
      page.CBOCompMethod->setCurrentIndex(0);
      if (excluded) {
        page.excludeDomains().edit->setText(QStringLiteral("outside.example"));
        page.excludeDomains().add->click();
      }
      page.btnsave->click();
      EXPECT_FALSE(page.isModified());
      EXPECT_TRUE(boxes.shown().empty());
    }
    const std::string out = Run(Message("alice@example.com", "carol@outside.example", Attachment("big.txt", text)));
    // Needed before the searches below: in an empty text the unzipped body is missing too, and the
    // compressed case would half pass.
    ASSERT_FALSE(out.empty()) << report();
    if (excluded) {
      EXPECT_NE(out.find(text), std::string::npos);
      EXPECT_NE(report().find("Not ZIPPING as mails is being sent to outside.example."), std::string::npos) << report();
    } else {
      EXPECT_EQ(out.find(text), std::string::npos);
      // A zip begins with the bytes 50 4B 03 04, which base64 writes as UEsDB. The attachment
      // keeps its old name and gains .ZIP.
      EXPECT_NE(out.find("filename=\"big.txt.ZIP\"\r\n\r\nUEsDB"), std::string::npos) << out.substr(0, 2000);
    }
    // Otherwise the second pass could read the first pass's mail as its own.
    fs::remove(gw_->in() + "A.MSG");
  }
}

}  // namespace
