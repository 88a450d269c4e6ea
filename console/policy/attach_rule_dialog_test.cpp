// The two attachment rule dialogs: their switches and lists as the engine
// reads them, the entry checks and the question on closing.
#include "console/policy/attach_rule_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "console/policy/policy_test_support.h"
#include "console/policy/reserved_attachment_dialog.h"
#include "console/policy/unsafe_attachment_dialog.h"
#include "utility/setting_catalogue.h"

namespace {

using px::Tfrmreservatt;
using px::Tfrmunsafeatt;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

using px::policytest::Items;

class AttachRuleTest : public px::policytest::PolicyTest {};

// Starts without any of the keys and checks that Save still writes each switch, as "0".
TEST_F(AttachRuleTest, AllKeysMissingShowClearAndSaveZeros) {
  {
    Tfrmunsafeatt dlg(ctx());
    dlg.show();
    for (QCheckBox* b : {dlg.cbdeldisvirus, dlg.cbdelallemail, dlg.cbdelallemailv, dlg.cbquarantine}) {
      EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    }
    EXPECT_EQ(dlg.lbrae->count(), 0);
    EXPECT_FALSE(dlg.btnsave->isEnabled());
    // Two clicks leave the box clear again but the dialog modified, which is what enables Save.
    dlg.cbdelallemailv->click();
    dlg.cbdelallemailv->click();
    dlg.btnsave->click();
  }
  {
    Tfrmreservatt dlg(ctx());
    dlg.show();
    EXPECT_FALSE(dlg.cbchkfout->isChecked());
    EXPECT_EQ(dlg.lblcforuser->text(), "Reserved Attachments check excluded for emails To");
    dlg.cbchkfout->click();
    dlg.cbchkfout->click();
    dlg.btnsave->click();
  }
  for (const px::SettingKey* key :
       {&general::kDeleteEmailsHavingDisinfectibleVirus, &general::kDeleteEmailsHavingAnyVirus,
        &general::kDeleteAllAttachmentsInEmailsHavingDisinfectibleVirus, &general::kReservedAttachmentsToBeQuarantined,
        &general::kCheckReservedAttachmentsForOutgoingMailsAlso}) {
    EXPECT_EQ(text(*key), "0") << key->name;
  }
  EXPECT_EQ(text(general::kReservedAttachmentsExcluded), "");
  EXPECT_EQ(text(general::kReservedAttachmentsCheckExcludedForUsers), "");
}

// The ini holds "true" for one switch and "1" for another: only "1" shows as set, and saving turns
// the "true" into "0". The list has a leading blank, a quoted item and no order; it shows trimmed,
// unquoted and sorted.
TEST_F(AttachRuleTest, SwitchesSetExactlyByOneAndListsReadAsCommaText) {
  ini("[General]\r\nDeleteEmailsHavingAnyVirus=true\r\nDeleteEmailsHavingDisinfectibleVirus=1\r\n"
      "ReservedAttachmentsExcluded= *.ZIP, \"*.DOC\",*.PDF\r\n"
      "ReservedAttachmentsCheckExcludedForUsers=carol@example.com,*@partner.example\r\n");
  Tfrmunsafeatt dlg(ctx());
  dlg.show();
  EXPECT_FALSE(dlg.cbdelallemailv->isChecked());
  EXPECT_TRUE(dlg.cbdelallemail->isChecked());
  EXPECT_EQ(Items(dlg.lbrae), (QStringList{"*.DOC", "*.PDF", "*.ZIP"}));
  dlg.cbquarantine->click();
  dlg.btnsave->click();
  EXPECT_EQ(text(general::kDeleteEmailsHavingAnyVirus), "0");
  EXPECT_EQ(text(general::kDeleteEmailsHavingDisinfectibleVirus), "1");
  EXPECT_EQ(text(general::kReservedAttachmentsToBeQuarantined), "1");
  // Saved in the order shown, without the blank or the quotes, so the text differs from the ini
  // above while the three items are the same.
  EXPECT_EQ(text(general::kReservedAttachmentsExcluded), "*.DOC,*.PDF,*.ZIP");
  // As the engine splits it.
  EXPECT_EQ(px::ReadList(general::kReservedAttachmentsExcluded, px::SettingFiles(install()).Reader()),
            (std::vector<std::string>{"*.DOC", "*.PDF", "*.ZIP"}));

  Tfrmreservatt res(ctx());
  res.show();
  EXPECT_EQ(Items(res.lstracuser), (QStringList{"*@partner.example", "carol@example.com"}));
}

// The edit turns typing into capitals, so "*.exe" arrives as "*.EXE" and meets the stored entry.
// The three invalid cases hold a blank, double quotes and a comma. Blanks around an entry are
// harmless: " *.vbs " is added as "*.VBS".
TEST_F(AttachRuleTest, UnsafeExclusionsAreTypedInCapitalsAndChecked) {
  ini("[General]\r\nReservedAttachmentsExcluded=*.EXE\r\n");
  struct Case {
    QString typed;
    QString message;  // "" when taken
  } cases[] = {
      {"*.exe", "Already Exists"},
      {"*.d oc", "Invalid Entry"},
      {"\"*.doc\"", "Invalid Entry"},
      {"*.a,*.b", "Invalid Entry"},
      {" *.vbs ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // Each case gets a new dialog and none of them saves, so every one starts from the single
    // stored entry.
    Tfrmunsafeatt dlg(ctx());
    dlg.show();
    MessageBoxRecorder boxes;
    QTest::keyClicks(dlg.edrae, c.typed);
    EXPECT_EQ(dlg.edrae->text(), c.typed.toUpper());
    // Return has to add the entry without closing the dialog, hence the visibility check that
    // follows.
    QTest::keyClick(dlg.edrae, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    if (c.message.isEmpty()) {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(Items(dlg.lbrae), (QStringList{"*.EXE", "*.VBS"}));
      EXPECT_TRUE(dlg.edrae->text().isEmpty());
      EXPECT_TRUE(dlg.modified());
    } else {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, c.message);
      EXPECT_EQ(boxes.shown()[0].caption, "Warning");
      EXPECT_EQ(dlg.edrae->text(), c.typed.toUpper());  // kept for mending
      EXPECT_FALSE(dlg.modified());
    }
  }
}

TEST_F(AttachRuleTest, ReservedExclusionsNeedAnAtSign) {
  struct Case {
    QString typed;
    bool taken;
  } cases[] = {{"bob", false}, {"@", true}, {"*@partner.example", true}, {"a b@x.example", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Tfrmreservatt dlg(ctx());
    dlg.show();
    MessageBoxRecorder boxes;
    dlg.edracuser->setText(c.typed);
    // click() does nothing on a disabled button, so this also relies on setText() having enabled
    // Add.
    dlg.btnracuseradd->click();
    EXPECT_EQ(dlg.lstracuser->count(), c.taken ? 1 : 0);
    ASSERT_EQ(boxes.shown().size(), c.taken ? 0u : 1u);
    if (!c.taken) {
      EXPECT_EQ(boxes.shown()[0].text, "Invalid Entry");
    }
  }
}

// Two administrators change one list, each in his own dialog: the second
// save keeps the first one's additions and removals beside its own.
TEST_F(AttachRuleTest, TwoConsolesChangingOneListKeepBothChanges) {
  ini("[General]\r\nReservedAttachmentsCheckExcludedForUsers=amy@x.example,bob@x.example\r\n");
  MessageBoxRecorder boxes;
  // Both dialogs are made before either saves, so both hold "amy, bob" as the state they loaded.
  Tfrmreservatt a(ctx()), b(ctx());
  const auto add = [](Tfrmreservatt& dlg, const char* address) {
    dlg.edracuser->setText(address);
    dlg.btnracuseradd->click();
  };
  add(a, "cy@x.example");
  ASSERT_TRUE(a.Savedetails());
  // By now the file also has cy from the first dialog, which b has not seen. b removes bob and
  // adds dee.
  b.lstracuser->findItems("bob@x.example", Qt::MatchExactly).value(0)->setSelected(true);
  b.delClick();
  add(b, "dee@x.example");
  ASSERT_TRUE(b.Savedetails());
  // cy comes from a's save, dee from b's, and bob is gone because b removed him although a's save
  // still had him.
  EXPECT_EQ(text(general::kReservedAttachmentsCheckExcludedForUsers), "amy@x.example,cy@x.example,dee@x.example");
  // The merged list also replaces the one on show, so b now displays cy.
  EXPECT_EQ(Items(b.lstracuser), (QStringList{"amy@x.example", "cy@x.example", "dee@x.example"}));
  EXPECT_TRUE(boxes.shown().empty());
  // Merged past what the engine reads: the save's failure box, nothing
  // written, and A keeps its change.
  std::string list = "amy@x.example";
  while (list.size() < general::kReservedAttachmentsCheckExcludedForUsers.max) list += ",someone@x.example";
  // The ini is replaced behind a's back with a list that already reaches the key's limit. Dialog a
  // still compares against its own last save, so its next save has to merge, and its one new entry
  // takes the result over the limit.
  ini("[General]\r\nReservedAttachmentsCheckExcludedForUsers=" + list + "\r\n");
  const std::string before = iniText();
  add(a, "eve@x.example");
  EXPECT_FALSE(a.Savedetails());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.startsWith("The settings could not be saved."))
      << boxes.shown()[0].text.toStdString();
  // The whole text is compared: the refusal comes before the switches are written, so not even
  // those may differ.
  EXPECT_EQ(iniText(), before);
  EXPECT_TRUE(a.modified());
  EXPECT_TRUE(Items(a.lstracuser).contains("eve@x.example"));
}

// Deletes an entry twice, closing once by Escape with the answer "No" and once by Exit with "Yes",
// to show that both ways reach the same question.
TEST_F(AttachRuleTest, DeleteAndTheQuestionOnClosing) {
  const std::string before = "[General]\r\nReservedAttachmentsCheckExcludedForUsers=a@x.example,b@x.example\r\n";
  ini(before);
  {
    MessageBoxRecorder boxes({"No"});
    Tfrmreservatt dlg(ctx());
    dlg.show();
    // Delete is enabled by the selection signal, so the item must be selected before the click.
    dlg.lstracuser->item(0)->setSelected(true);
    dlg.btnracuserdel->click();
    EXPECT_EQ(Items(dlg.lstracuser), QStringList{"b@x.example"});
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Do You Wish To Save Changes?");
    EXPECT_EQ(boxes.shown()[0].caption, "Confirmation");
    EXPECT_FALSE(dlg.isVisible());
  }
  // After "No" the file must be the same to the last character, not merely hold an equal list.
  EXPECT_EQ(iniText(), before);
  MessageBoxRecorder boxes({"Yes"});
  Tfrmreservatt dlg(ctx());
  dlg.show();
  dlg.lstracuser->item(1)->setSelected(true);
  dlg.btnracuserdel->click();
  dlg.btnexit->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(text(general::kReservedAttachmentsCheckExcludedForUsers), "a@x.example");
}

}  // namespace
