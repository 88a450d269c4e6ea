/*
 * Drives the Advanced Options dialog, and the parking, check-mode and routing dialogs it opens,
 * through their widgets, then checks what reached the registry and the ini files, which message
 * boxes appeared, and whether the converter ran or a broadcast went out. The fixture gives each
 * test its own install and a listener that counts the broadcasts, and open() replaces the modal
 * run of child dialogs with a callback. Most tests seed settings first, open the dialog, edit,
 * save and read the stores back. The two-console tests open two dialogs before either saves, so
 * both hold the same loaded state and the second save has to merge. Message boxes are caught by a
 * recorder that must exist before the step that may show one.
 */
#include "console/gateway/advanced/advanced_options_dialog.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <optional>

#include "console/gateway/advanced/advanced_options_dialog_test_support.h"
#include "console/gateway/advanced/mail_parking_dialog.h"
#include "console/gateway/advanced/routing_by_user_dialog.h"
#include "console/gateway/advanced/sender_domain_check_dialog.h"
#include "desktop/common/settings_save_lock.h"
#include "platform/msg_bus.h"
#include "platform/profile.h"
#include "platform/reg_file.h"
#include "utility/setting_catalogue.h"

namespace px {
namespace {

using px::test::find;
using px::test::MessageBoxRecorder;

const std::string kRoot = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP";
// Most settings lie under this key, but the router, the acknowledgement exceptions, the user
// routes and a few switches such as ProxyAuth lie directly under kRoot, so the checks below use
// both.
const std::string kServer = kRoot + "\\SmtpServer1";

// The whole settings tree as text. Two equal results around a step show that the step changed no
// value; an export that gives nothing counts as an empty text.
std::string Tree() { return reg_export_text(HKEY_LOCAL_MACHINE, kRoot, "\n").value_or(""); }

// Holds the install, the broadcast listener and the answer given to child dialogs. Members are
// destroyed in reverse order, so the listener goes before the install it was made in.
class AdvancedOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = MessageListener::create([this](const BusMessage& m) {
      // Other messages on the bus are let through uncounted; the count grows for the configure
      // message alone.
      if (m.id == configure_) ++broadcasts_;
      return 0;
    });
    ASSERT_TRUE(listener_);
  }
  // Opens a dialog whose child dialogs do not block: each is shown, handed to answerDialog_ if one
  // is set, and its result is returned. answerDialog_ is looked up at each call, so a test may set
  // or change it after opening. The lambda holds the fixture's pointer, so the dialog must not
  // outlive the test.
  std::unique_ptr<Tfrmdlist> open(const RelayListQuery* relay = nullptr) {
    auto d = std::make_unique<Tfrmdlist>(inst_.ctx, relay);
    d->execDialog = [this](QDialog& dlg) {
      dlg.show();
      if (answerDialog_) answerDialog_(dlg);
      return dlg.result();
    };
    return d;
  }
  // Sends key presses instead of calling setText, so validators and the signals of typed text take
  // part as they do for a user. The old text is cleared first, since typing would otherwise add to
  // it.
  void type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  // Dispatches what is waiting before it answers. The number is the total since the test began,
  // not since the last call, so an unchanged value means no further broadcast.
  int broadcasts() {
    listener_->dispatch_pending();
    return broadcasts_;
  }

  advopt::test::ConsoleInstall inst_{"advopt"};
  std::uint32_t configure_ = register_window_message("TBNESMTP_CONFIGURE");
  std::unique_ptr<MessageListener> listener_;
  int broadcasts_ = 0;
  std::function<void(QDialog&)> answerDialog_;
};

// Seeds the registry and the main ini file so that several tabs have something to show, then
// visits each tab and leaves with Esc. All stores must be the same text afterwards, with no box,
// broadcast or converter run.
TEST_F(AdvancedOptions, OpeningAndLeavingUnchangedWritesNothingAndShowsEveryTab) {
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer, "RcptLimit", "0"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer + "\\ForwardMailFrom\\*@a.example", "User1", "x@b.example"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer + "\\Domains\\PrimaryDomain\\Users\\bob", "Pass", "pw"));
  inst_.write("Parcelox.ini", "[General]\r\nReplaceDomain1=old.example,new.example\r\nEnableClustering=1\r\n");
  // Taken after the seeding and before the dialog opens, so a write while loading would show up as
  // well.
  const std::string tree = Tree(), smtp = inst_.read("smtp.ini"), main = inst_.read("Parcelox.ini");
  MessageBoxRecorder boxes;
  auto d = open();
  d->show();
  EXPECT_FALSE(d->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(d->btnmainsave->isEnabled());
  EXPECT_TRUE(d->SEtarpitcount->isEnabled());  // RCPT limit 0: tarpit on
  for (int i = 0; i < d->PageControl1->count(); ++i) {
    d->PageControl1->setCurrentIndex(i);
    // Lets the newly chosen tab lay itself out and paint before its picture is taken.
    QCoreApplication::processEvents();
    px::test::Photograph(*d, d->PageControl1->widget(i)->objectName());
  }
  EXPECT_EQ(d->PageControl1->count(), 11);
  // Every tab caption shows whole at the default font, none behind an arrow.
  const QTabBar* bar = d->PageControl1->tabBar();
  for (int i = 0; i < bar->count(); ++i) {
    const QRect tab = bar->tabRect(i);
    EXPECT_TRUE(bar->rect().contains(tab)) << bar->tabText(i).toStdString();
    // The "&" marks the shortcut letter and is not drawn, so it is taken out before the caption is
    // measured. A tab narrower than that width would cut its caption short.
    EXPECT_GE(tab.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i).remove(u'&')))
        << bar->tabText(i).toStdString();
  }
  QTest::keyClick(d.get(), Qt::Key_Escape);
  EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(Tree(), tree);
  EXPECT_EQ(inst_.read("smtp.ini"), smtp);
  EXPECT_EQ(inst_.read("Parcelox.ini"), main);
  EXPECT_EQ(broadcasts(), 0);
  EXPECT_EQ(inst_.converterRuns(), 0);
}

// Three dialogs are opened one after another on the same install. Broadcast and converter counts
// run on through all three, so each block's expected number includes the ones before it.
TEST_F(AdvancedOptions, SaveRunsTheConverterForIniGroupsAndBroadcastsOtherwise) {
  {  // Authentication alone: registry only, broadcast.
    auto d = open();
    d->CBforceauth->click();
    d->btnmainsave->click();
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "ForceAuth"), "1");
    EXPECT_EQ(broadcasts(), 1);
    EXPECT_FALSE(d->btnmainsave->isEnabled());
    d->btnexitClick();
  }
  {  // Substitute domains and spam control: one converter run, no broadcast.
    auto d = open();
    type(d->eddomain, QStringLiteral("old.example"));
    type(d->edforward, QStringLiteral("new.example"));
    d->btnsave->click();
    d->CBOsenderdomain->click();  // cleared: "0"
    d->btnmainsave->click();
    // The converter is a process of its own, so the test waits for its run to be recorded instead
    // of checking at once.
    ASSERT_TRUE(inst_.waitForConverterRuns(1));
    EXPECT_EQ(profile_get_string(inst_.dir() + "smtp.ini", "SMTP", "CheckFromDomains"), "0");
    EXPECT_EQ(profile_get_string(inst_.dir() + "Parcelox.ini", "General", "ReplaceDomain1"), "old.example,new.example");
    // Still the one broadcast of the first block: a save that wrote an ini group starts the
    // converter instead.
    EXPECT_EQ(broadcasts(), 1);
    d->btnexitClick();
  }
  {  // Exit with No: nothing written, but the parking dialog's save still
     // asks for the converter, and a check-mode dialog closed unchanged
     // afterwards does not take that back.
    MessageBoxRecorder boxes({"No"});
    auto d = open();
    answerDialog_ = [](QDialog& dlg) {
      // One callback serves both child dialogs; the cast gives null for the check-mode dialog and
      // so tells them apart.
      if (auto* p = qobject_cast<Tfrmparking*>(&dlg)) {
        p->cbenablemailparking->click();
        p->btnokClick();
      } else {
        dlg.reject();  // the check-mode dialog: Esc saves the shown mode
      }
    };
    d->BTNmailparkClick();
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot + "\\Router", "EnableParking"), "1");
    d->btnnewClick();
    EXPECT_TRUE(d->converterFlag());
    // Makes a change in the dialog itself, so that Exit has something to ask about and the No can
    // be seen to discard it.
    d->CBrbl->click();
    d->btnexitClick();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Do You Wish to Save the Changes ?");
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "RBL"), "0");  // as the earlier save left it
    // The second run in total: the flag set by the parking dialog starts the converter at Exit
    // although the answer was No.
    ASSERT_TRUE(inst_.waitForConverterRuns(2));
  }
  EXPECT_EQ(broadcasts(), 1);
}

// Numbered keys 1, 2 and 4 are stored, with a gap at 3. Loading stops at the gap and shows two
// pairs; the save numbers the list anew and removes what is left of the old numbering.
TEST_F(AdvancedOptions, SubstituteDomainKeysAreReplacedWhole) {
  inst_.write("Parcelox.ini",
              "[General]\r\nPrimaryDomain=example.com\r\nReplaceDomain1=a.example,b.example\r\nReplaceDomain2=c."
              "example,d.example\r\n"
              "ReplaceDomain4=stale.example,x.example\r\n");
  MessageBoxRecorder boxes;
  auto d = open();
  ASSERT_EQ(d->lstdomainlist->count(), 2);
  // The same domain in capitals with another replacement: the refusal shows that the domain alone
  // decides, with case ignored.
  type(d->eddomain, QStringLiteral("A.EXAMPLE"));
  type(d->edforward, QStringLiteral("z.example"));
  d->btnsave->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Entry Already Exists!");
  type(d->eddomain, QStringLiteral("e.example"));
  type(d->edforward, QStringLiteral("f.example"));
  d->btnsave->click();
  d->btnmainsave->click();
  const std::string ini = inst_.dir() + "Parcelox.ini";
  // The new pair sorts behind a.example and c.example, so it gets number 3 and fills the former
  // gap.
  EXPECT_EQ(profile_get_string(ini, "General", "ReplaceDomain3"), "e.example,f.example");
  // The old key 4 goes too: readers that stop at a gap would revive it.
  EXPECT_EQ(profile_get_string(ini, "General", "ReplaceDomain4", "*"), "*");
  EXPECT_EQ(profile_get_string(ini, "General", "PrimaryDomain"), "example.com");
  EXPECT_TRUE(inst_.waitForConverterRuns(1));
  d->btnexitClick();
}

// Works through the rules of the forwarding list: the partner list, patterns that cover others,
// and valid targets. The refusals are collected and compared once, in order, so each step that
// should pass is also shown to raise no box.
TEST_F(AdvancedOptions, ForwardingListsCheckPartnersPatternsAndTargets) {
  RegistryReadFault fault;
  const std::string old = kServer + "\\ForwardMailFrom\\old@x.example";
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, old, "ENABLE", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, old, "User1", "T@x.example"));
  MessageBoxRecorder boxes;
  auto d = open();
  // No pattern selected: the first pattern's targets show, in lower case,
  // without the "ENABLE" value.
  ASSERT_EQ(d->forwardFrom->rightList->count(), 1);
  EXPECT_EQ(d->forwardFrom->rightList->item(0)->text(), "t@x.example");
  // Empties the list again, so the lines compared below hold what this test adds and nothing else.
  d->forwardFrom->leftList->item(0)->setSelected(true);
  d->forwardFrom->leftDelete();
  auto* from = d->forwardFrom;
  auto* route = d->routeFrom;
  // A bare domain is completed to a pattern for all its users, "*@sales.example".
  type(route->leftEdit, QStringLiteral("sales.example"));
  route->leftAdd();
  EXPECT_EQ(route->lines(), QStringList{"*@sales.example"});
  // The partner list holds it: refused, naming the partner.
  type(from->leftEdit, QStringLiteral("*@SALES.example"));
  from->leftAdd();
  // Covered by a pattern of its own list: refused.
  type(from->leftEdit, QStringLiteral("bob"));
  from->leftAdd();
  EXPECT_EQ(from->lines(), QStringList{"bob@*"});
  type(from->leftEdit, QStringLiteral("bob@x.example"));
  from->leftAdd();
  // No pattern selected for a target.
  type(from->rightEdit, QStringLiteral("copy@x.example"));
  from->rightAdd();
  from->leftList->item(0)->setSelected(true);
  // Three forms refused as targets: an address without a domain, one with a wildcard, and a name
  // without "@". A domain alone, "@x.example", is accepted just below.
  for (const char* bad : {"nobody@", "a*@x.example", "plain"}) {
    type(from->rightEdit, QString::fromLatin1(bad));
    from->rightAdd();
  }
  type(from->rightEdit, QStringLiteral("@x.example"));
  from->rightAdd();
  type(from->rightEdit, QStringLiteral("Copy@X.example"));
  from->rightAdd();
  // A line is the pattern followed by its targets, separated by commas. The target keeps the
  // capitals it was typed with, although the list shows it in lower case.
  EXPECT_EQ(from->lines(), QStringList{"bob@*,@x.example,Copy@X.example"});
  QStringList texts;
  for (const auto& b : boxes.shown()) texts << b.text;
  EXPECT_EQ(texts, (QStringList{"This Entry Exists found in  \"Mails From Users/Domain-Route To\"",
                                "Entry Already Exists!", "Please Select From Address!", "Not a Valid Email Id!",
                                "Not a Valid Email Id!", "Not a Valid Email Id!"}));
  // A target stored with capitals is shown in lower case and deleted exactly.
  from->changesendto(QStringLiteral("bob@*"));
  ASSERT_EQ(from->rightList->count(), 2);
  from->rightList->findItems(QStringLiteral("copy@x.example"), Qt::MatchExactly).first()->setSelected(true);
  from->rightDelete();
  EXPECT_EQ(from->lines(), QStringList{"bob@*,@x.example"});
  d->btnmainsave->click();
  EXPECT_EQ(gateway::ReadAddressList(gateway::AddressList::kForwardMailFrom, fault),
            std::vector<std::string>{"bob@*,@x.example"});
  EXPECT_EQ(gateway::ReadAddressList(gateway::AddressList::kRoutingMailFrom, fault),
            std::vector<std::string>{"*@sales.example"});
  d->btnexitClick();
}

// What the administrator pastes obeys the edit's rule, and an entry the
// registry cannot store is refused at Add: one such entry never costs the
// list its good ones.
TEST_F(AdvancedOptions, PastedEntriesAreRefusedOrStoredWhole) {
  RegistryReadFault fault;
  // Installed on the application, so it covers the edits of the dialog opened below; it has to be
  // in place before them.
  GuardEveryEdit(QCoreApplication::instance());  // as the console does
  MessageBoxRecorder boxes;
  auto d = open();
  d->ensurePolished();
  auto* from = d->forwardFrom;
  struct Case {
    QLineEdit* edit;
    QString pasted;
    QString shown;
  } const cases[] = {
      {from->leftEdit, "a,b@x.example", ""},          // a comma would split the line
      {from->leftEdit, "a\\b@x.example", ""},         // "\" would name a deeper key
      {from->leftEdit, "cheap pills@x.example", ""},  // a blank
      {from->leftEdit, "ok@x.example", "ok@x.example"},
      {d->eddomain, "a\"b.example", ""},  // quotes change the pair on reading
      {d->eddomain, "two\nlines.example", ""},
      {d->eduser, "dom\\user", ""},
      {d->edsmtport, QStringLiteral("25") + QChar(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit->objectName().toStdString() + " " + c.pasted.toStdString());
    c.edit->clear();
    // insert() checks the result against the edit's validator, as pasting does, whereas setText()
    // would put the text in unchecked.
    c.edit->insert(c.pasted);
    EXPECT_EQ(c.edit->text(), c.shown);
  }
  // A pattern longer than a registry key's name is refused at Add; the
  // good pattern is kept and saved.
  from->leftEdit->setText(QString(250, u'p') + QStringLiteral("@x.example"));
  from->leftAdd();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Invalid Entry!");
  from->leftEdit->setText(QStringLiteral("ok@x.example"));
  from->leftAdd();
  EXPECT_EQ(from->lines(), QStringList{"ok@x.example"});
  // So is a user name longer than a key's name.
  d->cbauthan->click();
  // 256 characters is one more than a key name may have, since each user is stored under a key of
  // that name.
  d->eduser->setText(QString(256, u'u'));
  d->edpass->setText(QStringLiteral("pw"));
  d->btninsave->click();
  EXPECT_EQ(boxes.shown().back().text, "Invalid Entry!");
  EXPECT_TRUE(d->users().empty());
  d->btnmainsave->click();
  EXPECT_EQ(gateway::ReadAddressList(gateway::AddressList::kForwardMailFrom, fault),
            std::vector<std::string>{"ok@x.example"});
  EXPECT_FALSE(d->btnmainsave->isEnabled());
  d->btnexitClick();
}

// A group whose file cannot be written says so and stays changed; the
// other groups are written; Exit asks again and stays open when the save
// fails.
TEST_F(AdvancedOptions, AFailedWriteIsSaidAndKeepsItsGroupChanged) {
  MessageBoxRecorder boxes;
  auto d = open();
  // Changes two groups: the port goes to smtp.ini, the RBL switch to the registry. Just the first
  // can fail below.
  type(d->edsmtport, QStringLiteral("2525"));
  d->CBrbl->click();
  const std::string smtp = inst_.dir() + "smtp.ini", keep = inst_.read("smtp.ini");
  // A directory in the file's place makes the write fail whatever rights the test runs with.
  std::filesystem::remove(smtp);
  std::filesystem::create_directory(smtp);
  EXPECT_FALSE(d->btnmainsaveClick());
  ASSERT_EQ(boxes.shown().size(), 1u);
  const std::string said =
      "The settings could not be saved.\n\n" + smtp + ": it is a directory, not a file; the file is left as it is.";
  EXPECT_EQ(boxes.shown()[0].text.toStdString(), said);
  EXPECT_TRUE(d->btnmainsave->isEnabled());
  EXPECT_TRUE(d->changed(Tfrmdlist::kSmtpSettings));
  // Spam control comes after the SMTP settings in the save order, so its cleared flag shows that
  // the save went on past the failed group.
  EXPECT_FALSE(d->changed(Tfrmdlist::kSpamControl));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "RBL"), "1");
  // The answer to Exit's question. The save it starts meets the same directory, fails again and
  // leaves the dialog open.
  boxes.answer("Yes");
  d->show();
  d->btnexitClick();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(boxes.shown().back().text.toStdString(), said);
  // With the file back in place, the change the dialog kept is written without being entered
  // again.
  std::filesystem::remove(smtp);
  inst_.write("smtp.ini", keep);
  EXPECT_TRUE(d->btnmainsaveClick());
  EXPECT_EQ(profile_get_string(smtp, "SMTP", "Port"), "2525");
  d->btnexitClick();
  EXPECT_FALSE(d->isVisible());
}

// A registry value the save cannot store (routing by user alone: a save
// of registry values only) is named in the box, with the reason.
TEST_F(AdvancedOptions, AFailedRegistryWriteNamesTheValue) {
  MessageBoxRecorder boxes;
  auto d = open();
  d->CHKrouting->click();
  // Puts the row straight into the list, past the checks of the routing dialog, so that a control
  // character reaches the registry write.
  new QTreeWidgetItem(d->LSVrouting, {"amy@corp.example", QStringLiteral("mail\x01.corp.example"), "25"});
  EXPECT_FALSE(d->btnmainsaveClick());
  ASSERT_EQ(boxes.shown().size(), 1u);
  const std::string said = boxes.shown()[0].text.toStdString();
  const std::string value =
      "The settings could not be saved.\n\nthe registry value " + kRoot + "\\RouteUsers\\corp.example\\amy: ";
  // rfind with position 0 tests whether the text begins with `value`.
  EXPECT_EQ(said.rfind(value, 0), 0u) << said;
  EXPECT_GT(said.size(), value.size() + 1) << said;  // the system's text follows
  EXPECT_TRUE(d->changed(Tfrmdlist::kAckRouting));
  // Without the bad row the same group can be stored whole, and the retry succeeds.
  d->LSVrouting->clear();
  EXPECT_TRUE(d->btnmainsaveClick());
  d->btnexitClick();
}

// Enter in an edit without an Add of its own presses no button: nothing is
// saved behind Exit's question.
TEST_F(AdvancedOptions, EnterInAPlainEditSavesNothing) {
  MessageBoxRecorder boxes;
  auto d = open();
  d->show();
  d->CBrbl->click();
  const std::string tree = Tree();
  // Includes the edit inside the bind-address combo box, which is a widget of its own and receives
  // the key itself.
  for (QLineEdit* e : {d->edsmtport, d->EDrbl, d->EDdul, d->EDextrachar, d->edclterinipno, d->edclterinshare,
                       d->COBbindtoip->lineEdit()}) {
    SCOPED_TRACE(e->objectName().toStdString());
    // Some of these edits are off until their check box is ticked; a disabled edit would get no
    // focus and the key press would prove nothing.
    e->setEnabled(true);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->btnmainsave->isEnabled());
  }
  EXPECT_EQ(Tree(), tree);
  // Enter in a QDialog presses the default button, so no button may hold that role.
  for (QPushButton* b : d->findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
  // Leaves without saving: Save is switched off, and a question at Exit would be answered No.
  d->btnmainsave->setEnabled(false);
  boxes.answer("No");
  d->btnexitClick();
}

// Deleting retry delays takes at most one warning level beyond those left,
// whether or not a delay was selected; Del All takes every level.
TEST_F(AdvancedOptions, RetryDelaysAndWarningLevels) {
  inst_.write("smtp.ini", "[SMTP]\r\nRetryDelaysInMinutes=1,2,3\r\nWarningWhenEnteringLevel=1,2,3\r\n");
  MessageBoxRecorder boxes;
  auto d = open();
  // Items count from 0, so this is the third delay. Two delays remain, level 3 lies beyond them
  // and is dropped.
  d->retry.list->item(2)->setSelected(true);
  d->retry.Delete();
  EXPECT_EQ(d->warning.items(), (QStringList{"1", "2"}));
  d->retry.list->clearSelection();
  d->retry.Delete();  // nothing selected: the rule still runs, nothing to take
  EXPECT_EQ(d->warning.items(), (QStringList{"1", "2"}));
  // No delay is left, so both levels are beyond the schedule, yet one Delete takes a single level:
  // 1 goes and 2 stays.
  d->retry.list->selectAll();
  d->retry.Delete();  // the last delays: one level goes, not all
  EXPECT_EQ(d->warning.items(), QStringList{"2"});
  d->retry.RemoveAll();
  EXPECT_EQ(d->warning.list->count(), 0);
  d->btnmainsave->setEnabled(false);
  boxes.answer("No");
  d->btnexitClick();
}

// The dialog's lists sort ignoring case, as list boxes here do.
TEST_F(AdvancedOptions, ListsSortIgnoringCase) {
  MessageBoxRecorder boxes;
  auto d = open();
  // Entered as b, A, C. A comparison by character code would give A, C, b, so the expected A, b, C
  // can come just from one that ignores case.
  for (const char* e : {"b.example", "A.example", "C.example"}) {
    type(d->dnamails.edit, QString::fromLatin1(e));
    d->dnamails.Add();
    type(d->forwardFrom->leftEdit, QString::fromLatin1(e));
    d->forwardFrom->leftAdd();
    type(d->eddomain, QString::fromLatin1(e));
    type(d->edforward, QStringLiteral("x.example"));
    d->btnsave->click();
  }
  // The same order is checked in three kinds of list: a restriction list, the patterns of a
  // forwarding list and the substitute pairs.
  EXPECT_EQ(d->dnamails.items(), (QStringList{"A.example", "b.example", "C.example"}));
  QStringList patterns, pairs;
  for (int i = 0; i < d->forwardFrom->leftList->count(); ++i) patterns << d->forwardFrom->leftList->item(i)->text();
  for (int i = 0; i < d->lstdomainlist->count(); ++i) pairs << d->lstdomainlist->item(i)->text();
  EXPECT_EQ(patterns, (QStringList{"*@A.example", "*@b.example", "*@C.example"}));
  EXPECT_EQ(pairs, (QStringList{"A.example,x.example", "b.example,x.example", "C.example,x.example"}));
  d->btnmainsave->setEnabled(false);
  boxes.answer("No");
  d->btnexitClick();
}

// A relay list that holds the single entry 10.0.0.9. The dialog keeps a plain pointer to it, so a
// test must declare it before the dialog; its caption is the text the refusal names.
class Relay : public RelayListQuery {
 public:
  bool relayListHolds(const QString& entry) const override {
    return entry.compare(QStringLiteral("10.0.0.9"), Qt::CaseInsensitive) == 0;
  }
  QString relayListCaption() const override { return QStringLiteral("Allow relay from"); }
};

// Enters seven restriction entries, of which three are refused, then saves and checks how the
// accepted ones are divided between the address keys and the user keys.
TEST_F(AdvancedOptions, RestrictionListsAskTheRelayListAndSplitOnSave) {
  Relay relay;
  MessageBoxRecorder boxes;
  auto d = open(&relay);
  auto add = [&](ListEdit& g, const char* text) {
    type(g.edit, QString::fromLatin1(text));
    g.Add();
  };
  add(d->dnamails, "10.0.0.9");
  add(d->amails, "trusted.example");
  // Refused because the accept list holds the same host; the capitals show that case is ignored
  // between the two lists.
  add(d->dnamails, "TRUSTED.example");
  add(d->dnamails, "10.0.0.1");
  add(d->dnamails, "spammer");
  // The trailing dot of a full host name is dropped before storing: "mail.bad.example".
  add(d->dnamails, "mail.bad.example.");
  add(d->dnamails, "spammer@x.example");  // covered by spammer@*
  ASSERT_EQ(boxes.shown().size(), 3u);
  EXPECT_EQ(boxes.shown()[0].text, "This Entry Exists found in  \"Allow relay from\"");
  EXPECT_EQ(boxes.shown()[1].text,
            "This Entry Exists found in  \"Accept  Mails *ONLY* from Following  IP/Host/Users\"");
  EXPECT_EQ(boxes.shown()[2].text, "Entry Already Exists!");
  d->btnmainsave->click();
  const std::string reject = kServer + "\\RejectUser";
  // Addresses go under RejectIP and the rest under RejectUser, each numbered from 1 on its own.
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer + "\\RejectIP", "IP1"), "10.0.0.1");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, reject, "USER1"), "mail.bad.example");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, reject, "USER2"), "spammer@*");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer + "\\AccessUser", "USER1"), "trusted.example");
  // The accept list holds no address, but its address key is written all the same.
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, kServer + "\\AccessIP"));
  d->btnexitClick();
}

// Two administrators change the Internet and restriction tabs, each in his
// own dialog: the second save keeps what the first saved beside its own
// changes, and shows it.
TEST_F(AdvancedOptions, TwoConsolesKeepWhatTheOtherSaved) {
  RegistryReadFault fault;
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer, "EnableSizeCheck", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer, "ShowAuth", "1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer + "\\InternetRestrictusers", "User1", "amy@example.com"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer + "\\InternetRestrictusers", "User2", "bob@example.com"));
  inst_.write("Parcelox.ini", "[General]\r\nPrimaryDomain=example.com\r\nReplaceDomain1=a.example,b.example\r\n");
  MessageBoxRecorder boxes;
  // Both are opened before the first save, so b still holds the state from before a's changes.
  auto a = open(), b = open();
  const auto add = [this](ListEdit& list, const char* entry) {
    type(list.edit, QString::fromLatin1(entry));
    list.Add();
  };
  const auto substitute = [this](Tfrmdlist& d, const char* domain, const char* replacement) {
    type(d.eddomain, QString::fromLatin1(domain));
    type(d.edforward, QString::fromLatin1(replacement));
    d.btnsave->click();
  };
  const auto forward = [this](advopt::MailList* list, const char* pattern) {
    type(list->leftEdit, QString::fromLatin1(pattern));
    list->leftAdd();
  };
  const auto user = [this](Tfrmdlist& d, const char* name) {
    type(d.eduser, QString::fromLatin1(name));
    type(d.edpass, QStringLiteral("pw"));
    d.btninsave->click();
  };
  add(a->inter, "cy@example.com");
  user(*a, "ann");
  a->CBforceauth->click();
  substitute(*a, "e.example", "f.example");
  forward(a->forwardTo, "*@sales.example");
  a->cbloctoint->click();
  add(a->amails, "trusted.example");
  ASSERT_TRUE(a->btnmainsaveClick());
  // Matched ignoring case. b removes an entry that a left alone, while a has added one that b does
  // not show.
  b->inter.list->findItems("BOB@example.com", Qt::MatchFixedString).value(0)->setSelected(true);
  b->inter.Delete();
  b->spinttoloc->setValue(300);
  add(b->dnamails, "10.0.0.9");
  substitute(*b, "g.example", "h.example");
  user(*b, "ben");
  b->cbproxyaut->click();
  forward(b->forwardTo, "*@buy.example");
  ASSERT_TRUE(b->btnmainsaveClick());
  // The merge is silent: two sets of changes that do not contradict each other raise no question.
  EXPECT_TRUE(boxes.shown().empty());
  // Loaded were amy and bob; a added cy and b removed bob. Applying b's own changes to what a
  // stored gives amy and cy, where writing b's list as it stood would have lost cy.
  EXPECT_EQ(gateway::ReadList(gateway::NumberedList::kInternetRestrictusers, fault),
            (std::vector<std::string>{"amy@example.com", "cy@example.com"}));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "LoctoInt"), "1");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "InttoLocsize"), "300");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer + "\\AccessUser", "USER1"), "trusted.example");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer + "\\RejectIP", "IP1"), "10.0.0.9");
  // After the save b's widgets show the merged values, including those that a changed.
  EXPECT_EQ(b->inter.items(), (QStringList{"amy@example.com", "cy@example.com"}));
  EXPECT_TRUE(b->cbloctoint->isChecked());
  EXPECT_EQ(b->amails.items(), QStringList{"trusted.example"});
  const std::string ini = inst_.dir() + "Parcelox.ini";
  // The pairs of both dialogs are numbered anew without a gap: the loaded one, a's and b's.
  EXPECT_EQ(profile_get_string(ini, "General", "ReplaceDomain1"), "a.example,b.example");
  EXPECT_EQ(profile_get_string(ini, "General", "ReplaceDomain2"), "e.example,f.example");
  EXPECT_EQ(profile_get_string(ini, "General", "ReplaceDomain3"), "g.example,h.example");
  auto forwarded = gateway::ReadAddressList(gateway::AddressList::kForwardMailTo, fault);
  // Sorted before comparing, so the check does not depend on the order in which the patterns are
  // read back.
  std::sort(forwarded.begin(), forwarded.end());
  EXPECT_EQ(forwarded, (std::vector<std::string>{"*@buy.example", "*@sales.example"}));
  EXPECT_EQ(b->forwardTo->leftList->count(), 2);
  std::vector<std::string> users;
  for (const auto& u : gateway::ReadUsers(fault)) users.push_back(u.name);
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"ann", "ben"}));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "ForceAuth"), "1");
  // b's change is proxy authentication; the ForceAuth value above is a's, kept although b loaded
  // the tab with it off.
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot, "ProxyAuth"), "1");
}

// A console stopped in its save (it holds the settings save lock) costs
// the other that save, said in the failure box: nothing is written and the
// dialog keeps its change.
TEST_F(AdvancedOptions, AConsoleFrozenInItsSaveCostsTheOtherOnlyThatSave) {
  { const SettingsSaveLock made; }  // its file
  test::FrozenLockHolder frozen(SettingsSaveLockPath());
  ASSERT_TRUE(frozen.held());
  MessageBoxRecorder boxes;
  auto d = open();
  // Taken while the lock is held and before the failed save, to show that the save wrote nothing.
  const std::string tree = Tree();
  d->cbenablemailsize->click();
  EXPECT_FALSE(d->btnmainsaveClick());
  ASSERT_EQ(boxes.shown().size(), 1u);
  const QString said = boxes.shown()[0].text;
  EXPECT_TRUE(
      said.startsWith("The settings could not be saved.\n\nanother administrator's save holds the settings "
                      "save lock"))
      << said.toStdString();
  EXPECT_EQ(Tree(), tree);
  EXPECT_TRUE(d->changed(Tfrmdlist::kInternet));
  EXPECT_TRUE(d->btnmainsave->isEnabled());
  // Once the holder lets go, the same dialog saves its kept change without further input.
  frozen.end();
  EXPECT_TRUE(d->btnmainsaveClick());
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "EnableSizeCheck"), "1");
}

// The SMTP Settings tab in two dialogs: each keeps the other's values, and
// a retry schedule both changed keeps both changes (a repeated delay is a
// retry level of its own).
TEST_F(AdvancedOptions, TwoConsolesKeepEachOthersSmtpSettings) {
  inst_.write("smtp.ini",
              "[Config]\r\nThisDomain=example.com\r\n[SMTP]\r\nPort=25\r\nRetryDelaysInMinutes=1,10,10,30\r\n"
              "WarningWhenEnteringLevel=2\r\n");
  MessageBoxRecorder boxes;
  auto a = open(), b = open();
  // a changes the port and adds a delay of 60 minutes; b, opened with the old values, changes
  // other fields and the same schedule.
  type(a->edsmtport, QStringLiteral("2525"));
  type(a->retry.edit, QStringLiteral("60"));
  a->retry.Add();
  ASSERT_TRUE(a->btnmainsaveClick());
  b->semaxin->setValue(64);
  // Index 2 is the third entry of 1,10,10,30. Taking it out must cost one 10, not both.
  b->retry.list->item(2)->setSelected(true);  // the second 10
  b->retry.Delete();
  // b has three delays left after its deletion, so level 3 is still within its schedule.
  type(b->warning.edit, QStringLiteral("3"));
  b->warning.Add();
  b->RBbintoip->click();
  b->COBbindtoip->setEditText(QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(b->btnmainsaveClick());
  EXPECT_TRUE(boxes.shown().empty());
  const std::string ini = inst_.dir() + "smtp.ini";
  EXPECT_EQ(profile_get_string(ini, "SMTP", "Port"), "2525");
  EXPECT_EQ(profile_get_string(ini, "SMTP", "MaxInThreads"), "64");
  // From 1,10,10,30, a's addition gives 1,10,10,30,60, and b's removal of one 10 then leaves
  // 1,10,30,60.
  EXPECT_EQ(profile_get_string(ini, "SMTP", "RetryDelaysInMinutes"), "1,10,30,60");
  EXPECT_EQ(profile_get_string(ini, "SMTP", "WarningWhenEnteringLevel"), "2,3");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "BindIP"), "127.0.0.1");
  EXPECT_EQ(b->edsmtport->text(), "2525");
  EXPECT_EQ(b->retry.items(), (QStringList{"1", "10", "30", "60"}));
}

// Warning levels both dialogs' changes would put beyond the retry levels:
// the save is refused in the failure box, nothing is written and the dialog
// keeps its change.
TEST_F(AdvancedOptions, TwoConsolesWarningLevelsBeyondTheMergedRetryLevelsAreRefused) {
  inst_.write("smtp.ini",
              "[Config]\r\nThisDomain=example.com\r\n[SMTP]\r\nRetryDelaysInMinutes=1,10,30\r\n"
              "WarningWhenEnteringLevel=2\r\n");
  MessageBoxRecorder boxes;
  auto a = open(), b = open();
  // a takes out the third delay, which leaves two retry levels in the file. Its own warning level
  // 2 still fits.
  a->retry.list->item(2)->setSelected(true);
  a->retry.Delete();
  ASSERT_TRUE(a->btnmainsaveClick());
  const std::string smtp = inst_.read("smtp.ini"), tree = Tree();
  // b still shows three delays, so Add accepts level 3. At the save the merged schedule has two
  // levels, and 3 lies beyond them.
  type(b->warning.edit, QStringLiteral("3"));
  b->warning.Add();
  EXPECT_FALSE(b->btnmainsaveClick());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_NE(boxes.shown()[0].text.indexOf(QStringLiteral("beyond the 2 retry levels")), -1)
      << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(inst_.read("smtp.ini"), smtp);
  EXPECT_EQ(Tree(), tree);
  EXPECT_TRUE(b->changed(Tfrmdlist::kSmtpSettings));
  // The refused merge must not reach the widgets either: b shows its own lists, with a's deletion
  // not taken over.
  EXPECT_EQ(b->warning.items(), (QStringList{"2", "3"}));
  EXPECT_EQ(b->retry.items(), (QStringList{"1", "10", "30"}));
}

// The Cluster Settings tab: one dialog turns clustering off and removes the
// pairs, the other adds a pair; both changes stay.
TEST_F(AdvancedOptions, TwoConsolesKeepEachOthersClusterSettings) {
  inst_.write("Parcelox.ini",
              "[General]\r\nPrimaryDomain=example.com\r\nEnableClustering=1\r\n"
              "ClusterInputOutputDirectory1=\\\\10.0.0.1\\in\\a\r\n");
  MessageBoxRecorder boxes;
  auto a = open(), b = open();
  // Done before clustering is switched off, because click() does nothing on a disabled button.
  a->btnclsterremoveall->click();
  a->cbcluster->click();
  ASSERT_TRUE(a->btnmainsaveClick());
  // b still shows clustering on and the old pair, so it can add a pair although the stored switch
  // is off by now.
  type(b->edclterinipno, QStringLiteral("10.0.0.2"));
  type(b->edclterinshare, QStringLiteral("in"));
  b->edclterindir->setText(QStringLiteral("\\\\10.0.0.2\\in\\b"));
  b->btnclsteradd->click();
  ASSERT_TRUE(b->btnmainsaveClick());
  EXPECT_TRUE(boxes.shown().empty());
  const std::string ini = inst_.dir() + "Parcelox.ini";
  EXPECT_EQ(profile_get_string(ini, "General", "EnableClustering"), "0");
  // a removed the old pair and b did not touch it, so b's pair alone is left and takes number 1.
  EXPECT_EQ(profile_get_string(ini, "General", "ClusterInputOutputDirectory1"), "\\\\10.0.0.2\\in\\b");
  EXPECT_EQ(profile_get_string(ini, "General", "ClusterInputOutputDirectory2", "none"), "none");
  // b never touched the switch, so it takes over a's "0" instead of writing back the "1" it had
  // loaded.
  EXPECT_FALSE(b->cbcluster->isChecked());
}

// The SMTP Controls tab: values the other dialog left stay the first one's.
TEST_F(AdvancedOptions, TwoConsolesKeepEachOthersSmtpControls) {
  MessageBoxRecorder boxes;
  auto a = open(), b = open();
  a->CBsendmailline->click();
  type(a->EDextrachar, QStringLiteral("-"));
  ASSERT_TRUE(a->btnmainsaveClick());
  // Each dialog changes different fields of the one tab, so four stored values have to come out of
  // two saves.
  b->SErcptlimit->setValue(0);
  b->SEprogress->setValue(500);
  ASSERT_TRUE(b->btnmainsaveClick());
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot, "SendMailLineByLine"), "1");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot, "ExtraCharInEmailID"), "-");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot, "ShowProgressAfterByte"), "500");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "RcptLimit"), "0");
  EXPECT_TRUE(b->CBsendmailline->isChecked());
}

// The Spam Control tab: one dialog turns the RBL on with its zone, the other
// the sender check off and the DUL on.
TEST_F(AdvancedOptions, TwoConsolesKeepEachOthersSpamControl) {
  MessageBoxRecorder boxes;
  auto a = open(), b = open();
  a->CBrbl->click();
  // The switch is ticked first because the zone's edit depends on it.
  type(a->EDrbl, QStringLiteral("rbl.example"));
  ASSERT_TRUE(a->btnmainsaveClick());
  // With nothing stored the sender check starts ticked, so the click below turns it off and "0" is
  // stored.
  ASSERT_TRUE(b->CBOsenderdomain->isChecked());
  b->CBOsenderdomain->click();
  b->CBdul->click();
  ASSERT_TRUE(b->btnmainsaveClick());
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "RBL"), "1");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "RBLServer"), "rbl.example");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "DUL"), "1");
  EXPECT_EQ(profile_get_string(inst_.dir() + "smtp.ini", "SMTP", "CheckFromDomains"), "0");
  // Taking over a's RBL switch must also enable the zone's edit, just as a click on it would.
  EXPECT_TRUE(b->EDrbl->isEnabled());
}

// The Acknowledgement & Routing by Users tab: one dialog sends
// acknowledgements with an exception and deletes a route, the other turns
// routing by user on and adds a route.
TEST_F(AdvancedOptions, TwoConsolesKeepEachOthersAcknowledgementsAndRoutes) {
  RegistryReadFault fault;
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kRoot + "\\RouteUsers\\corp.example", "amy", "10.0.0.1:25"));
  MessageBoxRecorder boxes;
  auto a = open(), b = open();
  a->CBsendack->click();
  type(a->ack.edit, QStringLiteral("bob@corp.example"));
  a->ack.Add();
  a->LSVrouting->setCurrentItem(a->LSVrouting->topLevelItem(0));
  // The list's Delete is a menu action; it is found by its object name and triggered directly, and
  // it works on the row made current above.
  a->LSVrouting->findChild<QAction*>(QStringLiteral("popdel"))->trigger();
  ASSERT_TRUE(a->btnmainsaveClick());
  // Set after a has finished, for the routing dialog that b's popaddClick() opens. The cast is
  // unchecked, so no other child dialog may be opened while this is set.
  answerDialog_ = [](QDialog& dlg) {
    auto& r = static_cast<TFrmruser&>(dlg);
    r.edmail->setText("cy@corp.example");
    r.Edip->setText("10.0.0.3");
    r.btnokClick();
  };
  b->CHKrouting->click();
  b->popaddClick();
  ASSERT_TRUE(b->btnmainsaveClick());
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot + "\\Router", "SendAck"), "1");
  EXPECT_EQ(gateway::ReadList(gateway::NumberedList::kNoAckUsers, fault), std::vector<std::string>{"bob@corp.example"});
  EXPECT_TRUE(gateway::ReadUserRoutingEnabled(fault));
  // b loaded amy's route and did not change it, so a's deletion stands. The port was not filled in
  // and is stored as 25.
  EXPECT_EQ(gateway::ReadUserRoutes(fault), (std::vector<gateway::UserRoute>{{"cy@corp.example", "10.0.0.3", "25"}}));
  EXPECT_EQ(b->LSVrouting->topLevelItemCount(), 1);
}

// Feeds the port, retry, warning and share edits values at and beyond their limits. The three
// warning-level refusals are compared in one list, and the share's refusal is counted as the
// fourth box.
TEST_F(AdvancedOptions, SmtpSettingsRefuseWhatTheServerCannotTake) {
  inst_.write("smtp.ini",
              "[Config]\r\nThisDomain=example.com\r\n[SMTP]\r\nRetryDelaysInMinutes=1,10,30,60,180\r\n"
              "WarningWhenEnteringLevel=2\r\n");
  MessageBoxRecorder boxes;
  auto d = open();
  type(d->edsmtport, QStringLiteral("70000"));
  // 70000 is above 65535, the highest port; the edit ends up with 25 although type() had cleared
  // it.
  EXPECT_EQ(d->edsmtport->text(), "25");
  // Service names are turned into their port, ignoring case. Zero and an unknown name fall back to
  // 25, while 2525 stays as typed.
  for (auto [typed, shown] : {std::pair{"smtp", "25"}, {"HTTP", "80"}, {"0", "25"}, {"abc", "25"}, {"2525", "2525"}}) {
    type(d->edsmtport, QString::fromLatin1(typed));
    emit d->edsmtport->editingFinished();
    EXPECT_EQ(d->edsmtport->text(), shown) << typed;
  }
  type(d->retry.edit, QStringLiteral("10101"));
  d->retry.Add();
  // The delay is brought down to the highest allowed value, 10100, and left in the edit; the count
  // of 5 shows that this Add put nothing into the list.
  EXPECT_EQ(d->retry.edit->text(), "10100");
  EXPECT_EQ(d->retry.list->count(), 5);
  // There are five delays. 6 is one too many, and the twenty-digit number exceeds 64 bits and must
  // be refused in the same way. 5 is the highest valid level, and 2 is listed already.
  for (const char* level : {"6", "99999999999999999999", "5", "2"}) {
    type(d->warning.edit, QString::fromLatin1(level));
    d->warning.Add();
  }
  QStringList texts;
  for (const auto& b : boxes.shown()) texts << b.text;
  EXPECT_EQ(texts,
            (QStringList{"Only 5 level(s) are allowed", "Only 5 level(s) are allowed", "Entry Already Exists!"}));
  EXPECT_EQ(d->warning.items(), (QStringList{"2", "5"}));
  // Deleting retry levels drops a warning level beyond them.
  d->retry.list->item(4)->setSelected(true);
  // Four delays are left, so level 5 goes and level 2 stays.
  d->retry.Delete();
  EXPECT_EQ(d->warning.items(), QStringList{"2"});
  d->btnmainsave->click();
  // Order kept: the retry schedule is not sorted as text.
  EXPECT_EQ(profile_get_string(inst_.dir() + "smtp.ini", "SMTP", "RetryDelaysInMinutes"), "1,10,30,60");
  EXPECT_EQ(profile_get_string(inst_.dir() + "smtp.ini", "SMTP", "Port"), "2525");
  d->retry.RemoveAll();
  EXPECT_EQ(d->warning.list->count(), 0);
  // A two-character share with "$" is refused on leaving it; three are fine.
  d->cbcluster->click();
  type(d->edclterinshare, QStringLiteral("C$"));
  emit d->edclterinshare->editingFinished();
  type(d->edclterinshare, QStringLiteral("C$x"));
  emit d->edclterinshare->editingFinished();
  EXPECT_EQ(boxes.shown().back().text, "Default Shared not Allowed!");
  EXPECT_EQ(boxes.shown().size(), 4u);
  // The cluster tab was changed after the save, so Exit asks; this recorder takes over and answers
  // No.
  MessageBoxRecorder no({"No"});
  d->btnexitClick();
}

// Seeds pairs 1 and 3 with a gap at 2, so one pair loads. A new pair is then built with the share
// picker, and the saved list has to replace the old keys completely.
TEST_F(AdvancedOptions, ClusterPairsComeFromTheSharesAndReplaceTheOldKeys) {
  inst_.write("Parcelox.ini",
              "[General]\r\nClusterInputOutputDirectory1=\\\\old\\x\r\n"
              "ClusterInputOutputDirectory3=\\\\stale\\y\r\n");
  std::filesystem::create_directories(sysroot_path("shares/10.0.0.5/data/in"));
  MessageBoxRecorder boxes;
  auto d = open();
  ASSERT_EQ(d->lstcluster->count(), 1);
  d->cbcluster->click();
  type(d->edclterinipno, QStringLiteral("10.0.0.6"));
  type(d->edclterinshare, QStringLiteral("data"));
  d->btndir1->click();  // no such share
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Shared Directory not found!");
  type(d->edclterinipno, QStringLiteral("10.0.0.5"));
  // Set after the failed attempt, where no picker was needed to reach the box.
  answerDialog_ = [](QDialog& dlg) {
    auto& picker = static_cast<QFileDialog&>(dlg);
    picker.selectFile(QString::fromStdString(sysroot_path("shares/10.0.0.5/data/in")));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(&picker, "accept");
  };
  d->btndir1->click();
  // The local path chosen in the picker is turned back into the share's network form, host first.
  EXPECT_EQ(d->edclterindir->text(), "\\\\10.0.0.5\\data\\in");
  d->btnclsteradd->click();  // input side alone
  d->btnmainsave->click();
  const std::string ini = inst_.dir() + "Parcelox.ini";
  EXPECT_EQ(profile_get_string(ini, "General", "EnableClustering"), "1");
  // The new pair sorts before the old one because "1" comes before "o", so it takes number 1 and
  // the old pair moves to 2.
  EXPECT_EQ(profile_get_string(ini, "General", "ClusterInputOutputDirectory1"), "\\\\10.0.0.5\\data\\in");
  EXPECT_EQ(profile_get_string(ini, "General", "ClusterInputOutputDirectory2"), "\\\\old\\x");
  // The entry behind the gap was not loaded, so it must be gone and not turn up again as a third
  // pair.
  EXPECT_EQ(profile_get_string(ini, "General", "ClusterInputOutputDirectory3", "*"), "*");
  EXPECT_TRUE(inst_.waitForConverterRuns(1));
  d->btnexitClick();
}

// A pair wider than the list can be scrolled into view to its end; the
// range goes with the entries.
TEST_F(AdvancedOptions, ClusterListScrollsSidewaysToItsWidestPair) {
  const std::string wide = "\\\\10.0.0.5\\data\\" + std::string(120, 'w') + ",\\\\10.0.0.6\\out";
  inst_.write("Parcelox.ini",
              "[General]\r\nClusterInputOutputDirectory1=\\\\a\\b\r\n"
              "ClusterInputOutputDirectory2=" +
                  wide + "\r\n");
  auto d = open();
  d->show();
  // The list gets its real size just while its tab is showing, and the width comparison needs that
  // size.
  d->PageControl1->setCurrentWidget(d->lstcluster->parentWidget());
  QCoreApplication::processEvents();
  ASSERT_EQ(d->lstcluster->count(), 2);
  QScrollBar* bar = d->lstcluster->horizontalScrollBar();
  const int widest = d->lstcluster->fontMetrics().horizontalAdvance(QString::fromStdString(wide));
  // Makes sure the pair really is wider than the list; otherwise the scroll check would pass
  // without a scroll range.
  ASSERT_GT(widest, d->lstcluster->viewport()->width());
  // A scroll bar's maximum plus the visible width is the width that can be reached. The range is
  // worked out after a delay, so the test waits for it for up to five seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() + d->lstcluster->viewport()->width() >= widest; }, 5000))
      << bar->maximum() << " + " << d->lstcluster->viewport()->width() << " < " << widest;

  // Clustering is ticked first, so that the remove button is enabled and its click takes effect.
  d->cbcluster->click();
  d->btnclsterremoveall->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0; }, 5000)) << bar->maximum();
  MessageBoxRecorder no({"No"});
  d->btnexitClick();
}

// Adds an acknowledgement exception and a user route, tries a duplicate of each, and checks the
// stored form after the save.
TEST_F(AdvancedOptions, AcknowledgementAndRoutingByUser) {
  auto d = open();
  d->CBsendack->click();
  type(d->ack.edit, QStringLiteral("corp.example"));
  d->ack.Add();
  EXPECT_EQ(d->ack.items(), QStringList{"*@corp.example"});
  bool refused = false;
  // A handler of its own in place of the recorder. `refused` is set anew by each box, so it tells
  // about the latest one.
  auto previous = setMessageBoxHandler([&](const MessageBoxRequest& r) {
    refused = r.text == "Already exists";
    return QStringLiteral("Ok");
  });
  // The domain pattern "*@corp.example" already covers this address.
  type(d->ack.edit, QStringLiteral("bob@corp.example"));
  d->ack.Add();
  EXPECT_TRUE(refused);
  int step = 0;
  answerDialog_ = [&](QDialog& dlg) {
    auto& r = static_cast<TFrmruser&>(dlg);
    r.edmail->setText(step == 0 ? "amy@corp.example" : "AMY@corp.example");
    r.Edip->setText("mail.corp.example");
    r.btnokClick();
    // The second call enters the same address in capitals. The refusal leaves the routing dialog
    // open, so the test closes it itself.
    if (step++ == 1) dlg.reject();
  };
  d->popaddClick();
  d->popaddClick();  // listed already: refused
  // The handler refers to local variables, so the previous one is put back before the test ends.
  setMessageBoxHandler(previous);
  d->CHKrouting->click();
  ASSERT_EQ(d->LSVrouting->topLevelItemCount(), 1);
  EXPECT_EQ(d->LSVrouting->topLevelItem(0)->text(2), "25");
  d->btnmainsave->click();
  // Host and port are stored as one text in a value named after the user, under a key named after
  // the domain.
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot + "\\RouteUsers\\corp.example", "amy"), "mail.corp.example:25");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot + "\\NoAckUsers", "User1"), "*@corp.example");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot + "\\Router", "SendAck"), "1");
  d->btnexitClick();
}

TEST(RouteHost, AddressOrHostName) {
  for (auto [text, ok] : {std::pair{"10.1.2.3", true},
                          {"mail.example", true},
                          {"relay-1", true},
                          {"10.1.2", false},
                          {"300.1.1.1", false},
                          {"host:25", false},
                          {"a b", false},
                          {"", false},
                          {".x", false}})
    EXPECT_EQ(IsRouteHost(QString::fromLatin1(text)), ok) << text;
}

// Runs the parking dialog alone, with a callback that counts its saves: closed once with No, once
// with Yes, then opened again to read back the stored time.
TEST_F(AdvancedOptions, ParkingDialogStoresTimeWithoutLeadingZerosAndAsksOnClose) {
  advopt::test::ConsoleInstall& inst = inst_;
  int saved = 0;
  {
    Tfrmparking p(inst.ctx, [&] { ++saved; });
    p.show();
    takeScreenshot(&p);
    EXPECT_EQ(p.semailsize->value(), 1);
    EXPECT_FALSE(p.semailsize->isEnabled());
    EXPECT_FALSE(p.BTNok->isEnabled());
    p.cbenablemailparking->click();
    p.sehour->setValue(7);
    p.semin->setValue(5);
    MessageBoxRecorder no({"No"});
    p.btncancelClick();
    // After No not even the key exists, so opening and editing the dialog wrote nothing.
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kRoot + "\\Router"));
    EXPECT_EQ(saved, 0);
  }
  {
    Tfrmparking p(inst.ctx, [&] { ++saved; });
    p.cbenablemailparking->click();
    p.sehour->setValue(7);
    p.semin->setValue(5);
    MessageBoxRecorder yes({"Yes"});
    // Esc asks the same question as Cancel, and the answer Yes saves.
    QTest::keyClick(&p, Qt::Key_Escape);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot + "\\Router", "ParkTime"), "7:5");
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kRoot + "\\Router", "EnableParking"), "1");
    EXPECT_EQ(saved, 1);
  }
  Tfrmparking again(inst.ctx, {});
  // Reads "7:5" back as 7 and 5, which shows that the form without leading zeros is understood on
  // loading.
  EXPECT_EQ(again.sehour->value(), 7);
  EXPECT_EQ(again.semin->value(), 5);
}

// Follows the stored check mode through several dialogs: "2" for MX, "3" for both checks.
// changed() reports whether the stored value became another one, not whether OK was pressed.
TEST_F(AdvancedOptions, CheckModeDialogDefaultsToMxAndEscSaves) {
  Tfrmchkdomain c(inst_.ctx);
  c.show();
  takeScreenshot(&c);
  EXPECT_TRUE(c.cbcheckmx->isChecked());
  c.cbcheckaandmx->setChecked(true);
  QTest::keyClick(&c, Qt::Key_Escape);
  EXPECT_EQ(profile_get_string(inst_.dir() + "smtp.ini", "SMTP", "CheckFromDomains"), "3");
  EXPECT_TRUE(c.changed());
  // Loads the "3" just written and confirms it unchanged, so there is nothing to report.
  Tfrmchkdomain same(inst_.ctx);
  same.btnokClick();
  EXPECT_FALSE(same.changed());
  // No check ("0") shows as MX, and OK turning it into "2" is a change.
  ASSERT_TRUE(profile_write_string(inst_.dir() + "smtp.ini", "SMTP", "CheckFromDomains", "0"));
  Tfrmchkdomain off(inst_.ctx);
  EXPECT_TRUE(off.cbcheckmx->isChecked());
  off.btnokClick();
  EXPECT_TRUE(off.changed());
  EXPECT_EQ(profile_get_string(inst_.dir() + "smtp.ini", "SMTP", "CheckFromDomains"), "2");
  TFrmruser r(inst_.ctx, {}, {});
  r.show();
  takeScreenshot(&r);
}

// Two consoles' check-mode dialogs: Esc in the second, its choice left as
// it showed it, keeps the first one's choice; a choice of its own is
// written. A console frozen in its save costs the other that save, said.
TEST_F(AdvancedOptions, CheckModeDialogsOfTwoConsolesKeepEachOthersChoice) {
  const std::string smtp = inst_.dir() + "smtp.ini";
  MessageBoxRecorder boxes;
  // All three load the same state, with MX shown, before the first of them writes.
  Tfrmchkdomain a(inst_.ctx), b(inst_.ctx), c(inst_.ctx);
  for (Tfrmchkdomain* d : {&a, &b, &c}) d->show();
  a.cbcheckaandmx->setChecked(true);
  a.btnokClick();
  QTest::keyClick(&b, Qt::Key_Escape);
  EXPECT_EQ(profile_get_string(smtp, "SMTP", "CheckFromDomains"), "3");
  EXPECT_FALSE(b.changed());
  // c makes a choice of its own and so writes "1" over a's "3", which b had left standing.
  c.cbchecka->setChecked(true);
  c.btnokClick();
  EXPECT_EQ(profile_get_string(smtp, "SMTP", "CheckFromDomains"), "1");
  EXPECT_TRUE(boxes.shown().empty());

  { const SettingsSaveLock made; }  // its file
  test::FrozenLockHolder frozen(SettingsSaveLockPath());
  ASSERT_TRUE(frozen.held());
  // Opened after c's save, so it loads "1"; choosing MX is a real change that has to be written.
  Tfrmchkdomain d(inst_.ctx);
  d.show();
  d.cbcheckmx->setChecked(true);
  d.btnokClick();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains("holds the settings save lock")) << boxes.shown()[0].text.toStdString();
  // The refused save leaves the dialog open with its choice, and the file still holds c's value.
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(profile_get_string(smtp, "SMTP", "CheckFromDomains"), "1");
}

// The SMTP server's settings the registry cannot give when the dialog opens
// (a folder or a damaged file in the store's place) are said in its box, and
// Save writes nothing over them, also once the registry is back: the dialog
// shows defaults, not them. A registry that cannot be read at Save's
// re-read is said too; nothing is written, what the dialog shows stays
// (no default is taken for another console's save), and the next Save
// writes just the change.
TEST_F(AdvancedOptions, ARegistryThatCannotBeReadIsSaidAndNeverSavedOver) {
  using Break = test::BrokenRegistryStore::Kind;
  // Two kinds of damage, each present either at opening or from just before Save, make four
  // rounds.
  for (const Break how : {Break::kFolder, Break::kDamaged}) {
    for (const bool atOpen : {true, false}) {
      SCOPED_TRACE(std::string(how == Break::kFolder ? "a folder" : "a damaged file") +
                   (atOpen ? ", unreadable when the dialog opens" : ", unreadable at Save"));
      // Each round starts from a freshly built tree, since a round that ends with a good save
      // changes it.
      ASSERT_TRUE(reg_delete_tree(HKEY_LOCAL_MACHINE, kRoot));
      ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer, "RBL", "1"));
      ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer, "RBLServer", "rbl.example"));
      ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, kServer, "DUL", "0"));
      ASSERT_TRUE(
          reg_set_string(HKEY_LOCAL_MACHINE, kServer + "\\ForwardMailFrom\\*@a.example", "User1", "x@b.example"));
      const std::string tree = Tree();
      MessageBoxRecorder boxes;
      // Optional, so that the damage can begin before the dialog opens or after it has loaded;
      // reset() ends it.
      std::optional<test::BrokenRegistryStore> broken;
      if (atOpen) broken.emplace(how);
      auto d = open();
      if (atOpen) {
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(boxes.shown()[0].text.startsWith("The SMTP server's settings cannot be read from the registry: "))
            << boxes.shown()[0].text.toStdString();
        EXPECT_TRUE(boxes.shown()[0].text.contains("registry.db")) << boxes.shown()[0].text.toStdString();
        // The store is readable again before Save, yet the save must still fail: the dialog loaded
        // defaults, and writing them would replace the real settings.
        broken->mend();
      } else {
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_TRUE(d->CBrbl->isChecked());
      }
      d->CBdul->click();
      // The dialog has loaded good values here; the damage hits the re-read that Save makes before
      // merging.
      if (!atOpen) broken.emplace(how);
      EXPECT_FALSE(d->btnmainsaveClick());
      ASSERT_FALSE(boxes.shown().empty());
      const QString said = boxes.shown().back().text;
      EXPECT_TRUE(said.startsWith("The settings could not be saved.")) << said.toStdString();
      EXPECT_TRUE(said.contains(atOpen ? "could not be read when the dialog opened" : "the registry cannot be read ("))
          << said.toStdString();
      EXPECT_TRUE(d->btnmainsave->isEnabled());  // the dialog keeps its change
      // Ended before the tree is compared, because the export needs a readable store.
      broken.reset();
      EXPECT_EQ(Tree(), tree);
      // A dialog that loaded defaults cannot save later either, so the repeat below is for the
      // other case.
      if (atOpen) continue;
      // The failed re-read must not pass for another console's change: the RBL switch and its zone
      // keep their loaded values.
      EXPECT_TRUE(d->CBrbl->isChecked());
      EXPECT_EQ(d->EDrbl->text(), "rbl.example");
      EXPECT_TRUE(d->btnmainsaveClick());
      EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "DUL"), "1");
      EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "RBL"), "1");
      EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, kServer, "RBLServer"), "rbl.example");
    }
  }
}

}  // namespace
}  // namespace px
