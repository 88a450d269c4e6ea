// The policy pages end to end: each value set in its page or dialog (offscreen)
// and saved, then the real engine program run over a spooled message
// (`parcelox DIR OUTDIR`), scanning in process through brannock with the
// ClamAV adapter and our own test signature database; what the engine
// delivers and reports shows the effect.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "console/policy/unitadvance.h"
#include "console/policy/unitcomctrl.h"
#include "console/policy/unitreseratt.h"
#include "console/policy/unitscancctrl.h"
#include "console/policy/unitunsafeatt.h"
#include "console/shell/consoletest.h"
#include "engine/base/engine_test_support.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;
using px::guitest::MessageBoxRecorder;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::string Attachment(const std::string& name, const std::string& body) {
  return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + body + "\r\n";
}

std::string Message(const std::string& from, const std::string& to, const std::string& parts) {
  return "X-Really-To: <" + to + ">\r\nReturn-Path: <" + from + ">\r\nFrom: <" + from + ">\r\nTo: " + to +
         "\r\nSubject: policy\r\nMessage-ID: <policy@test.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "Hello.\r\n" +
         parts + "--b1--\r\n";
}

// A gateway for example.com in a temporary installation whose engine scans
// in process (no scan server runs, PerformLocalScan allows it), and the
// console's context for it.
class PolicyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    px::guitest::app();
    root_.make_sysroot("sys");
    install_ = root_.mkdir("install") + "/";
    gw_.emplace(root_.str(), install_, "");
    general("");
    const std::string avplite = install_ + "AVPLITE";
    fs::create_directories(avplite);
    px::test::write_ndb(avplite + "/parcelox-test.ndb");
    for (const char* lib : {"orrington.so", "brannock.so", "kavssdi.so"})
      fs::create_symlink(std::string(PX_BIN_DIR) + "/" + lib, install_ + lib);
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "InstallDirectory", install_));
    ASSERT_TRUE(px::profile_write_string(px::win_ini_path(), "Parcelox", "ExternalInterfaceDLL", "1"));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH", avplite));
    host_ = std::make_unique<px::consoletest::TestHost>(install_);
  }
  // The fixture's own [General] lines (the pages add theirs afterwards).
  void general(const std::string& lines) {
    gw_->configure("ReportDirectory=" + install_ + "\nPerformLocalScan=1\n" + lines);
  }
  // One engine pass in directory mode over `message`; the delivered text.
  std::string Run(const std::string& message) {
    gw_->spool("A.MS$", message);
    const auto dir = [](std::string d) {
      d.pop_back();
      return d;
    };
    EXPECT_EQ(gw_->run({dir(gw_->out()), dir(gw_->in())}), 0) << gw_->output();
    return gw_->delivered("A.MSG");
  }
  std::string report() const { return gw_->report(); }
  const px::DesktopContext& ctx() const { return host_->ctx; }

  px::test::TempDir root_{"policy-e2e"};
  std::string install_;
  std::optional<SpoolGateway> gw_;
  std::unique_ptr<px::consoletest::TestHost> host_;
};

TEST_F(PolicyEndToEnd, ExemptRecipientsSkipVirusScanning) {
  {
    px::TScancctrl page(*host_);
    page.show();
    page.doNotScanTo().edit->setText(QStringLiteral("*@example.org"));
    page.doNotScanTo().add->click();
    page.btnsave->click();
    px::Tfrmadv adv(ctx());
    adv.show();
    adv.cbviruschk->click();
    adv.btnsave->click();
  }
  const std::string out = Run(Message("eve@remote.net", "bob@example.org", Attachment("eicar.com", kEicar)));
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
  EXPECT_NE(out.find("Hello."), std::string::npos) << out;
}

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
  EXPECT_TRUE(fs::is_empty(gw_->in()));
}

TEST_F(PolicyEndToEnd, ExemptSendersSkipTheDangerousAttachmentCheck) {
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
  EXPECT_NE(report().find("Will not do Reserved Attachments Check as mail is to bob@example.com."),
            std::string::npos)
      << report();
}

TEST_F(PolicyEndToEnd, OutboundAttachmentsLeaveZippedUnlessTheDomainIsExcluded) {
  const std::string text(50 * 1024, 'a');
  for (bool excluded : {false, true}) {
    SCOPED_TRACE(excluded ? "excluded" : "compressed");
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
    const std::string out =
        Run(Message("alice@example.com", "carol@outside.example", Attachment("big.txt", text)));
    ASSERT_FALSE(out.empty()) << report();
    if (excluded) {
      EXPECT_NE(out.find(text), std::string::npos);
      EXPECT_NE(report().find("Not ZIPPING as mails is being sent to outside.example."), std::string::npos)
          << report();
    } else {
      EXPECT_EQ(out.find(text), std::string::npos);
      EXPECT_NE(out.find("filename=\"big.txt.ZIP\"\r\n\r\nUEsDB"), std::string::npos) << out.substr(0, 2000);
    }
    fs::remove(gw_->in() + "A.MSG");
  }
}

}  // namespace
