// Every window of the policy pages shown with some content: each draws
// itself, and a run with PARCELOX_SCREENSHOT_DIR leaves a picture of each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console/policy/compression_page.h"
#include "console/policy/content_control_page.h"
#include "console/policy/content_options_dialog.h"
#include "console/policy/disclaimer_settings_dialog.h"
#include "console/policy/policy_test_support.h"
#include "console/policy/report_options_dialog.h"
#include "console/policy/reserved_attachment_dialog.h"
#include "console/policy/run_after_update_dialog.h"
#include "console/policy/scan_control_bypass_dialog.h"
#include "console/policy/scan_control_page.h"
#include "console/policy/scanner_settings_dialog.h"
#include "console/policy/unsafe_attachment_dialog.h"
#include "console/policy/warning_messages_page.h"
#include "utility/win_ini.h"

namespace {

// Adds a minimum window size to the shared policy fixture, whose SetUp gives each test an
// installation and system root of its own.
class PolicyScreens : public px::policytest::PolicyTest {
 protected:
  // The window at least at a readable size, photographed.
  void Photograph(QWidget& window) {
    // expandedTo takes the larger value in each direction: a hint of 500 x 400 becomes 640 x 400,
    // and one of 800 x 300 becomes 800 x 360.
    window.resize(window.sizeHint().expandedTo(QSize(640, 360)));
    // The qualified name is needed: a plain Photograph(window) would find this member again and
    // recurse without end.
    px::test::Photograph(window);
  }
};

TEST_F(PolicyScreens, EveryWindow) {
  // Written before any window is built, because a dialog such as Tfrmreportoption reads its
  // settings in its constructor and would not notice a later change. The lists are given entries
  // so that the pictures show filled boxes; EmailIdforReports, for one, gives the report dialog
  // two rows.
  ini("[General]\r\nDonotscanmailstouser=*@example.org,bob@example.com\r\nScanmailsonlyfromuser=*@example.com\r\n"
      "ReservedAttachmentsExcluded=*.PDF,*.DOC\r\nReservedAttachmentsCheckExcludedForUsers=carol@example.com\r\n"
      "EmailIdforReports=admin@example.com,postmaster@example.com\r\nRunafterdownload=1\r\n"
      "Runafterprogram=/usr/local/bin/after-update\r\nRunafterstartin=/usr/local/bin/\r\n"
      "[ZipUnzip]\r\nCompressOutGoingAttachments=1\r\nMinCompressionPercentage=25\r\n"
      "CompressIfAttachmentsSizeTotalAbove=50\r\nCompressionMethod=6\r\nDoNotCompressAttachmentsOfExtensions=*.jpg\r\n"
      "CompressWhenSendingToDomains=partner.example\r\n");
  px::TScancctrl scan(host());
  scan.resize(900, 600);
  Photograph(scan);
  px::TComCtrl compression(host());
  compression.resize(900, 600);
  Photograph(compression);
  px::Tfrmadv adv(ctx());
  Photograph(adv);
  px::Tfrmreservatt reserved(ctx());
  Photograph(reserved);
  px::Tfrmunsafeatt unsafe(ctx());
  Photograph(unsafe);
  px::Tfrmafter after(ctx());
  Photograph(after);
  px::Tfrmreportoption report(ctx());
  Photograph(report);
}

TEST_F(PolicyScreens, ScannerSettingsWarningsContentAndDisclaimers) {
  const std::string family = dir_.mkdir("ivrel") + "/";
  ASSERT_TRUE(px::test::write_file(family + "ivrelmx", "#!/bin/sh\n"));
  ::chmod((family + "ivrelmx").c_str(), 0755);
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "InstallDirectory", family.c_str()));
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "IvrelFileRights", "1"));
  // Some of these values work together with files written below: Filename=virwarn.adm names the
  // warning text, and the section [sales.example] belongs to a domain listed in smtp.ini.
  ini("[General]\r\nScriptTags=IFRAME,OBJECT,APPLET,EMBED\r\nScriptCheckDisabledForMailsFrom=boss@example.com\r\n"
      "ActionOnMailsWithMultipleExtensionAtt=1\r\nAllowMultipleExtensionAttForExtensions=PDF\r\n"
      "AttachmentBackup=1\r\nAttachmentBackupPath=/var/lib/parcelox/attachments\r\nDoNotSaveAttachmentsOfType=*.mp3\r\n"
      "DoNotAllowCreationAndModificationoffiles=*.exe,*.dll,%Win%\\*\r\n"
      "DoNotAllowCreationAndModificationoffiles_Exclusion=%Tmp%\\*\r\n"
      "AdminEmailId=admin@example.com,postmaster@example.com\r\nContentControlEnabled=1\r\nDisclaimerEnabled=1\r\n"
      "DoNotSendDisclaimerForMailsTo=board@example.com\r\n"
      "[VirusWarningToAdmin]\r\nEnabled=1\r\nFilename=virwarn.adm\r\n"
      "[VirusWarningToSender]\r\nEnabled=0\r\nFilename=virwarn.snd\r\n"
      "[sales.example]\r\nDisclaimerEnabled=0\r\n");
  ASSERT_TRUE(px::test::write_file(install() + "virwarn.adm",
                                   "A virus was found in a mail:\r\n<show_actual_mail>\r\n<show_virus_list>\r\n"));
  // Each row sets a different one of the three fields after the phrase, so the grid is pictured
  // with every column in use once.
  ASSERT_TRUE(px::test::write_file(install() + "Phrases.txt", "free money,1,0,0\r\nbargain,0,1,0\r\nreport,0,0,1\r\n"));
  ASSERT_TRUE(px::test::write_file(install() + "Disclaim.txt", "This mail was scanned by Parcelox.\r\n"));
  // sales.example is a local domain whose own section turns the disclaimer off while [General]
  // turns it on, so the two domains differ.
  ASSERT_TRUE(px::test::write_file(install() + "smtp.ini", "[LocalDomains]\r\nexample.com=#\r\nsales.example=#\r\n"));

  px::Tfrmscanset scanset(host());
  Photograph(scanset);
  // The window was pictured once as it opened; here it is turned to three further tabs. The
  // support function is called directly, which keeps the size already set, and is given the tab's
  // object name to tell the pictures of this one window apart.
  for (QWidget* tab : {scanset.TabSheet2, scanset.TabSheet3, scanset.TabSheet4}) {
    scanset.PageControl1->setCurrentWidget(tab);
    px::test::Photograph(scanset, tab->objectName());
  }
  px::Tmsgparcelox warnings(host());
  warnings.resize(900, 600);
  Photograph(warnings);
  px::TCCtrl content(host());
  content.resize(900, 600);
  Photograph(content);
  px::Tfrmconset conset(ctx(), true);
  Photograph(conset);
  px::Tfrmcctrladv cctrladv(ctx());
  Photograph(cctrladv);
}

}  // namespace
