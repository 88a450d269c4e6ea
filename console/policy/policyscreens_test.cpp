// Every window of the policy pages shown with some content, so a run with
// PARCELOX_SCREENSHOT_DIR leaves a picture of each.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "console/policy/policytest.h"
#include "console/policy/unitadvance.h"
#include "console/policy/unitafterdownload.h"
#include "console/policy/unitcomctrl.h"
#include "console/policy/unitreportoption.h"
#include "console/policy/unitreseratt.h"
#include "console/policy/unitscancctrl.h"
#include "console/policy/unitunsafeatt.h"
#include "desktop/common/screenshot.h"

namespace {

// Waits for each window's picture file to exist, so a window is not destroyed before its picture
// is taken.
class PolicyScreens : public px::policytest::PolicyTest {
 protected:
  // Shows the window until its picture is taken (at once without the
  // variable).
  void Photograph(QWidget& window) {
    // The larger value counts in each direction, so a hint of 300 x 500 gives a window of 640 x
    // 500.
    window.resize(window.sizeHint().expandedTo(QSize(640, 360)));
    window.show();
    const QString path = px::screenshotPath(&window);
    // With no path there is nothing to wait for; the test then shows only that the window can be
    // built and shown.
    if (path.isEmpty()) return;
    // A picture that does not appear in time fails the test, but the windows after it still get
    // their turn.
    EXPECT_TRUE(px::guitest::spinUntil([&] { return QFileInfo::exists(path); }, 10000))
        << path.toStdString();
  }
};

TEST_F(PolicyScreens, EveryWindow) {
  // The settings must be on disk before the first window is built, since the report dialog, for
  // one, reads them in its constructor. Lists with one or two entries keep the boxes from being
  // pictured empty.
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

}  // namespace
