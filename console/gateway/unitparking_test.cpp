// The mail parking and the sender-check dialogs, offscreen.
#include "console/gateway/unitparking.h"

#include <gtest/gtest.h>


#include "console/gateway/unitchkdomain.h"
#include "console/gateway/gatewaytest.h"
#include "desktop/common/guitest.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/settingcatalogue.h"

namespace px {
namespace {

// Both dialogs are driven offscreen and then judged by what they left in the registry or in
// smtp.ini.
class SmallDialogs : public gatewaytest::GatewayTest {
 protected:
  // Reads the stored value directly, so a test sees what was written and not what the dialog
  // shows. An absent value comes back as "(missing)", which keeps it apart from a stored empty
  // string.
  static std::string router(const char* name) {
    return reg_get_string(HKEY_LOCAL_MACHINE, keys::router::kRouter, name).value_or("(missing)");
  }
};

TEST_F(SmallDialogs, ParkingWithoutRouterKeyShowsDefaultsAndOkWritesTheSixValues) {
  guitest::MessageBoxRecorder boxes;
  Tfrmparking dialog(host_->ctx);
  EXPECT_FALSE(dialog.cbenablemailparking->isChecked());
  EXPECT_EQ(dialog.semailsize->value(), 1);
  EXPECT_EQ(dialog.sehour->value(), 0);
  EXPECT_FALSE(dialog.semailsize->isEnabled());
  EXPECT_FALSE(dialog.cbhighpriority->isEnabled());
  EXPECT_FALSE(dialog.btnok->isEnabled());

  dialog.cbenablemailparking->click();
  EXPECT_TRUE(dialog.semailsize->isEnabled());
  EXPECT_TRUE(dialog.cbhighpriority->isEnabled());
  EXPECT_TRUE(dialog.btnok->isEnabled());
  dialog.semailsize->setValue(5);
  dialog.sehour->setValue(7);
  dialog.semin->setValue(5);
  dialog.btnokClick();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(router("EnableParking"), "1");
  EXPECT_EQ(router("ParkMailSize"), "5");
  // Hour and minute are joined without zero padding: 7 and 5 are stored as "7:5", and the second
  // dialog below has to read that form back.
  EXPECT_EQ(router("ParkTime"), "7:5");
  EXPECT_EQ(router("EnableMailDelay"), "0");
  // The delay was left off, yet its values are written too, since OK stores all six.
  EXPECT_EQ(router("MailDelayInMin"), "0");
  EXPECT_EQ(router("PriorityEnabled"), "0");
  EXPECT_TRUE(dialog.converterRequested());

  Tfrmparking again(host_->ctx);
  EXPECT_TRUE(again.cbenablemailparking->isChecked());
  EXPECT_EQ(again.sehour->value(), 7);
  EXPECT_EQ(again.semin->value(), 5);
  // Filling the fields from the registry must not count as a change, or closing an untouched
  // dialog would ask about saving.
  EXPECT_FALSE(again.changed());
}

TEST_F(SmallDialogs, ParkingClosedWithChangesAsksFirst) {
  // The answers are used in order: "No" for the first dialog, "Yes" for the second. The third
  // dialog must not ask, so the count of boxes stays at 2.
  guitest::MessageBoxRecorder boxes({"No", "Yes"});
  {
    Tfrmparking dialog(host_->ctx);
    dialog.cbenablemaildelay->click();
    dialog.seafterdalay->setValue(30);
    dialog.reject();
    EXPECT_FALSE(dialog.converterRequested());
  }
  // After "No" the value is absent and not "0", which shows that nothing was written.
  EXPECT_EQ(router("EnableMailDelay"), "(missing)");
  {
    Tfrmparking dialog(host_->ctx);
    dialog.cbenablemaildelay->click();
    dialog.seafterdalay->setValue(30);
    dialog.reject();
    EXPECT_TRUE(dialog.converterRequested());
  }
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].text, "Do you wish to save the changes?");
  EXPECT_EQ(router("EnableMailDelay"), "1");
  EXPECT_EQ(router("MailDelayInMin"), "30");
  // Unchanged: no question.
  Tfrmparking dialog(host_->ctx);
  dialog.reject();
  EXPECT_EQ(boxes.shown().size(), 2u);
}

TEST_F(SmallDialogs, SenderCheckModeIsSavedByOkAndByEsc) {
  const std::string smtp = install_ + "smtp.ini";
  // With no mode stored the dialog shows the MX check, and Esc stores it as "2" without a click on
  // any box.
  Tfrmchkdomain missing(host_->ctx);
  EXPECT_TRUE(missing.cbcheckmx->isChecked());
  missing.reject();  // Esc saves the shown mode
  EXPECT_EQ(profile_get_string(smtp, "SMTP", "CheckFromDomains"), "2");
  // Esc saves but leaves changed() false; OK, further down, makes it true.
  EXPECT_FALSE(missing.changed());

  Tfrmchkdomain dialog(host_->ctx);
  dialog.cbcheckaandmx->setChecked(true);
  dialog.btnokClick();
  EXPECT_EQ(profile_get_string(smtp, "SMTP", "CheckFromDomains"), "3");
  EXPECT_TRUE(dialog.changed());

  // A stored "0" also shows the MX check, and OK reports a change although no box was touched.
  ASSERT_TRUE(profile_write_string(smtp, "SMTP", "CheckFromDomains", "0"));
  Tfrmchkdomain off(host_->ctx);
  EXPECT_TRUE(off.cbcheckmx->isChecked());
  off.btnokClick();
  EXPECT_TRUE(off.changed());
}

TEST_F(SmallDialogs, Screenshots) {
  // The values go in before the dialog is made, so that the picture shows parking on with
  // two-digit hour and minute.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, keys::router::kRouter, "EnableParking", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, keys::router::kRouter, "ParkTime", "23:30"));
  Tfrmparking parking(host_->ctx);
  gatewaytest::Photograph(parking);
  Tfrmchkdomain check(host_->ctx);
  gatewaytest::Photograph(check);
}

}  // namespace
}  // namespace px
