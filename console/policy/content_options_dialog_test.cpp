// The advanced content options: the five switches as the engine reads
// them, written on Save or on a Yes when closing.
#include "console/policy/content_options_dialog.h"

#include <gtest/gtest.h>

#include "console/policy/policy_test_support.h"
#include "utility/setting_catalogue.h"

namespace {

using px::Tfrmcctrladv;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

class CctrladvTest : public px::policytest::PolicyTest {};

TEST_F(CctrladvTest, SwitchesShowWhatTheEngineReads) {
  const std::pair<const px::SettingKey*, const char*> boxes[] = {
      {&general::kReservedContentsSendOriginalMailToUserAlso, "cborignaltouser"},
      {&general::kCheckContentForOutgoingMailsAlso, "cbchkcontent"},
      {&general::kCheckHTMLforContent, "cbchkhtml"},
      {&general::kContentCheckDisabledForRepliedOrForwardedMail, "CBContentCheckDisabledForRepliedOrForwardedMail"},
      {&general::kDeleteAdvtMessages, "CBdeleteadv"},
  };
  // Each value once missing, once empty, once odd.
  for (const char* value : std::initializer_list<const char*>{nullptr, "", "2", "0", "1"}) {
    SCOPED_TRACE(value != nullptr ? value : "(missing)");
    std::string text = "[General]\r\n";
    for (const auto& [key, name] : boxes) {
      if (value != nullptr) text += std::string(key->name) + "=" + value + "\r\n";
    }
    ini(text);
    MessageBoxRecorder recorder;
    Tfrmcctrladv dlg(ctx());
    for (const auto& [key, name] : boxes) {
      const bool engine = px::SettingOn(*key, stored(*key));
      EXPECT_EQ(px::test::find<QCheckBox>(&dlg, name)->isChecked(), engine) << name;
    }
    dlg.cbchkhtml->click();
    dlg.cbchkhtml->click();
    dlg.btnsave->click();
    for (const auto& [key, name] : boxes) {
      EXPECT_EQ(this->text(*key), px::test::find<QCheckBox>(&dlg, name)->isChecked() ? "1" : "0") << name;
    }
  }
  // With no keys: four on, "Send Original Mail to User Also" off.
  ini("[General]\r\n");
  Tfrmcctrladv dlg(ctx());
  EXPECT_FALSE(dlg.cborignaltouser->isChecked());
  for (QCheckBox* b :
       {dlg.cbchkcontent, dlg.cbchkhtml, dlg.CBContentCheckDisabledForRepliedOrForwardedMail, dlg.CBdeleteadv}) {
    EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
  }
}

// Two administrators, each in his own dialog, change a different switch
// each: the second save keeps the first one's change beside its own.
TEST_F(CctrladvTest, TwoConsolesKeepEachOthersChanges) {
  ini("[General]\r\nCheckHTMLforContent=1\r\nDeleteAdvtMessages=1\r\n");
  MessageBoxRecorder boxes;
  Tfrmcctrladv a(ctx()), b(ctx());
  a.cbchkhtml->click();
  ASSERT_TRUE(a.Writedetails());
  b.CBdeleteadv->click();
  ASSERT_TRUE(b.Writedetails());
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(text(general::kCheckHTMLforContent), "0");
  EXPECT_EQ(text(general::kDeleteAdvtMessages), "0");
  EXPECT_FALSE(b.cbchkhtml->isChecked());
}

// A console stopped in its save (it holds the settings save lock): Yes to
// the question on closing saves nothing, says why, and the dialog stays
// open with its change.
TEST_F(CctrladvTest, AConsoleFrozenInItsSaveKeepsTheDialogOpen) {
  ini("[General]\r\nCheckHTMLforContent=1\r\n");
  const auto frozen = FreezeSaveLock();
  MessageBoxRecorder boxes;
  Tfrmcctrladv dlg(ctx());
  dlg.show();
  dlg.cbchkhtml->click();
  ExpectClosingKeepsItOpen(dlg, boxes);
}

TEST_F(CctrladvTest, ClosingAsksAndADisabledBoxKeepsItsTick) {
  ini("[General]\r\nReservedContentsSendOriginalMailToUserAlso=1\r\n");
  MessageBoxRecorder boxes({QStringLiteral("Yes")});
  Tfrmcctrladv dlg(ctx());
  dlg.cborignaltouser->setEnabled(false);
  dlg.show();
  dlg.CBdeleteadv->click();
  dlg.close();
  ASSERT_EQ(boxes.shown().size(), 1U);
  EXPECT_EQ(boxes.shown().front().text, "Do you wish to save the changes?1");
  EXPECT_EQ(text(general::kDeleteAdvtMessages), "0");
  EXPECT_EQ(text(general::kReservedContentsSendOriginalMailToUserAlso), "1");
}

}  // namespace
