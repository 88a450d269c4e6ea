#include "pop3/config_editor_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/input_rule.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/settings_save_lock.h"
#include "platform/named.h"
#include "platform/profile.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "pop3/account_files.h"
#include "pop3/pop3_test_support.h"

namespace px::ketterby {
namespace {

using test::find;
namespace fs = std::filesystem;

class Ketterby : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    ctx_.program = "ketterby";
    ctx_.appDir = QString::fromStdString(prog_ + "/");
    ASSERT_TRUE(test::write_file(prog_ + "/parcelox.ini", "[General]\r\n"));
    ASSERT_TRUE(
        test::write_file(prog_ + "/smtp.ini", "[Config]\r\nThisDomain=a.test\r\n[LocalDomains]\r\na.test=\r\n"));
    fs::create_directories(prog_ + "/in");
    fs::create_directories(prog_ + "/log");
  }
  std::string Serv() const { return prog_ + "/popserv.dat"; }
  std::string Acct() const { return prog_ + "/popacct.dat"; }

  // A host through the Hosts tab.
  void AddHost(TMainForm& f, const QString& name, const QString& port) {
    f.btnnewhost->click();
    QTest::keyClicks(f.edhostname, name);
    QTest::keyClicks(f.edport, port);
    ASSERT_TRUE(f.btnsavehost->isEnabled());
    f.btnsavehost->click();
  }
  // An account through the Accounts tab.
  void AddAccount(TMainForm& f, const QString& host, const QString& user, const QString& password, QRadioButton* type,
                  const QString& address, int del = 0) {
    f.cbhost->setCurrentIndex(f.cbhost->findText(host));
    f.cbhostChange();
    f.btnnewacct->click();
    QTest::keyClicks(f.edusername, user);
    f.edpassword->setText(password);
    type->click();
    f.edaddress->setText(address);
    f.spdel->setValue(del);
    ASSERT_TRUE(f.Saveacct->isEnabled());
    f.Saveacct->click();
  }

  // The editor started without account files, the host "pop.x.test"
  // added through the Hosts tab.
  void StartAfreshWithHost(TMainForm& f) {
    fs::remove(Serv());
    fs::remove(Acct());
    ASSERT_TRUE(f.FormCreate());
    f.FormShow();
    AddHost(f, "pop.x.test", "");
  }

  test::TempRoot root_{"ketterby"};
  std::string prog_ = root_.mkdir("prog");
  DesktopContext ctx_;
};

TEST_F(Ketterby, FirstStartInProductModeWritesTheConfiguration) {
  test::MessageBoxRecorder boxes;
  TMainForm f(ctx_);
  ASSERT_TRUE(f.FormCreate());
  f.FormShow();
  f.show();
  takeScreenshot(&f);
  EXPECT_TRUE(f.productMode());
  EXPECT_EQ(f.PageControl1->currentIndex(), 2);
  EXPECT_EQ(f.lblgatewaypath->text(), "PXL SMTP Path  ");
  // The buttons of the two delete lists, as their editors are captioned.
  EXPECT_EQ(f.btndeletelist->text(), "Add Mail-ID to Delete List");
  EXPECT_EQ(f.btnrejectsubject->text(), "Add Subject to Delete List");
  EXPECT_TRUE(f.chkcobbet->isHidden());
  // The hidden box starts nothing.
  EXPECT_EQ(profile_get_string(Serv(), "Config", "ExecuteCobbet"), "0");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "ostranePath"), prog_);
  EXPECT_EQ(profile_get_string(Serv(), "Config", "MessagePath"), prog_ + "/in");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "LogPath"), prog_ + "/log");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "ThisDomain"), "a.test");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "NoOfMsgToDownload"), "25");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "QuenbyDownloadTimer"), "5");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "TimeOutMinutes"), "3");
  struct stat st {};
  ASSERT_EQ(::stat(Serv().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // Archiving into a missing directory is refused and writes nothing.
  f.chkarchive->setChecked(true);
  f.edarchivedir->setText(QString::fromStdString(prog_ + "/missing"));
  f.save->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Directory not Exists!");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "ArchiveEnabled"), "0");
  f.chkarchive->setChecked(false);
  f.chkactive->setChecked(true);
  f.save->click();
  EXPECT_EQ(profile_get_string(Serv(), "Config", "Active"), "1");
  EXPECT_FALSE(f.save->isEnabled());
}

// The console moves the downloader's log folder (it writes LogPath) while
// the editor is open, and the administrator saves another setting of the
// Config tab: the console's folder stays, and the tab shows it.
TEST_F(Ketterby, TwoAdministratorsKeepEachOthersChanges) {
  test::MessageBoxRecorder boxes;
  TMainForm f(ctx_);
  ASSERT_TRUE(f.FormCreate());
  f.FormShow();
  const std::string moved = root_.mkdir("reports");
  ASSERT_TRUE(profile_write_string(Serv(), "Config", "LogPath", moved));
  f.chkactive->setChecked(true);
  f.save->click();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(profile_get_string(Serv(), "Config", "Active"), "1");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "LogPath"), moved);
  EXPECT_EQ(f.edlogpath->text().toStdString(), moved);
  // A folder the editor's administrator typed himself is his to write.
  f.edlogpath->setText(QString::fromStdString(prog_ + "/log"));
  f.save->click();
  EXPECT_EQ(profile_get_string(Serv(), "Config", "LogPath"), prog_ + "/log");
}

// A console stopped in its save (it holds the settings save lock) costs
// the editor that save, said in its box: nothing written, the fields kept.
TEST_F(Ketterby, AConsoleFrozenInItsSaveCostsTheEditorOnlyThatSave) {
  { const SettingsSaveLock made; }  // its file
  test::MessageBoxRecorder boxes;
  TMainForm f(ctx_);
  ASSERT_TRUE(f.FormCreate());
  f.FormShow();
  AddHost(f, "pop.x.test", "");
  test::FrozenLockHolder frozen(SettingsSaveLockPath());
  ASSERT_TRUE(frozen.held());
  const std::string serv = test::read_file(Serv());
  f.chkactive->setChecked(true);
  f.save->click();
  f.cbhost->setCurrentIndex(0);
  f.cbhostChange();
  f.btnnewacct->click();
  QTest::keyClicks(f.edusername, "ann");
  f.edpassword->setText("pw");
  f.rbaccount->click();
  f.edaddress->setText("ann@a.test");
  f.Saveacct->click();
  ASSERT_EQ(boxes.shown().size(), 2u);
  for (const auto& box : boxes.shown()) {
    EXPECT_TRUE(box.text.startsWith("Cannot write ") && box.text.contains("holds the settings save lock"))
        << box.text.toStdString();
  }
  EXPECT_EQ(test::read_file(Serv()), serv);
  EXPECT_FALSE(fs::exists(Acct()));
  EXPECT_TRUE(f.save->isEnabled());
  EXPECT_EQ(f.edusername->text(), "ann");
}

// With one host the Accounts tab is ready at start: the host chosen, its
// accounts listed, "New Account" enabled; with several the choice waits.
TEST_F(Ketterby, TheOnlyHostIsChosenAtStart) {
  for (const bool two : {false, true}) {
    SCOPED_TRACE(two);
    std::string serv = "[Config]\r\nostranePath=" + prog_ +
                       "\r\nExecuteCobbet=1\r\n"
                       "[pop.x.test]\r\nPort=110\r\nActive=1\r\n[USR:pop.x.test]\r\nID1=1\r\n";
    if (two) serv += "[pop.y.test]\r\nPort=110\r\nActive=1\r\n";
    ASSERT_TRUE(test::write_file(Serv(), serv));
    ASSERT_TRUE(test::write_file(Acct(), "[ID1]\r\nUSR=ann\r\n"));
    TMainForm f(ctx_);
    ASSERT_TRUE(f.FormCreate());
    f.FormShow();
    // A hidden box never switches the gateway notifier on.
    EXPECT_FALSE(f.chkcobbet->isChecked());
    if (two) {
      EXPECT_EQ(f.cbhost->currentText(), "");
      EXPECT_FALSE(f.btnnewacct->isEnabled());
      continue;
    }
    EXPECT_EQ(f.cbhost->currentText(), "pop.x.test");
    ASSERT_EQ(f.lstaccounts->count(), 1);
    EXPECT_EQ(f.lstaccounts->item(0)->text(), "ann");
    EXPECT_TRUE(f.btnnewacct->isEnabled());
    f.PageControl1->setCurrentIndex(0);  // Accounts
    f.show();
    takeScreenshot(&f);
  }
}

// The filtered fields take the same characters pasted as typed, and no
// field takes a control character (the program guards every edit).
TEST_F(Ketterby, PastedTextObeysEachFieldsRule) {
  GuardEveryEdit(QCoreApplication::instance());
  test::MessageBoxRecorder boxes;
  TMainForm f(ctx_);
  ASSERT_TRUE(f.FormCreate());
  f.FormShow();
  f.show();
  f.ensurePolished();  // as each tab's fields are when it is first shown
  struct Case {
    QLineEdit* edit;
    QString pasted;
    QString shown;
  } const cases[] = {
      {f.edport, "110", "110"},         {f.edport, "1a0", ""},
      {f.eddownloadtime, "7\n", ""},    {f.edhostname, "pop.a-b_c.test", "pop.a-b_c.test"},
      {f.edhostname, "pop a", ""},      {f.edhostname, "pop\r\n[x]", ""},
      {f.edremark, "a note", "a note"}, {f.edremark, QStringLiteral("a") + QChar(0) + "b", ""},
      {f.edusername, "bob\nx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit->objectName().toStdString() + " " + c.pasted.toStdString());
    c.edit->clear();
    c.edit->insert(c.pasted);
    EXPECT_EQ(c.edit->text(), c.shown);
  }
}

// popserv.dat's own settings section is no host, in any letter case:
// not listed, and a name typed or pasted for it is refused in a box,
// whether saved by the button or from the "save changes" question, with
// nothing written. A host with no name is asked for, not a failed write.
TEST_F(Ketterby, TheSettingsSectionIsNoHost) {
  // As a first host saved before the settings leaves the file.
  const std::string serv =
      "[pop.x.test]\r\nActive=1\r\nPort=110\r\n[pop.y.test]\r\nActive=1\r\nPort=110\r\n"
      "[Config]\r\nActive=1\r\nostranePath=" +
      prog_ + "\r\n";
  const QString reserved =
      QStringLiteral("\" cannot be a host name: popserv.dat keeps its own settings under that name.");
  struct Case {
    QString name;
    bool pasted;
    bool by_question;  // saved on "Yes" as another host is chosen
    QString said;
  } const cases[] = {
      {"Config", false, false, "\"Config" + reserved}, {"CONFIG", true, false, "\"CONFIG" + reserved},
      {"config", false, true, "\"config" + reserved},  {"cOnFiG", true, true, "\"cOnFiG" + reserved},
      {"", false, false, "Please enter a host name!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + (c.pasted ? " pasted" : " typed") + (c.by_question ? " asked" : ""));
    ASSERT_TRUE(test::write_file(Serv(), serv));
    test::MessageBoxRecorder boxes({"Yes"});
    TMainForm f(ctx_);
    ASSERT_TRUE(f.FormCreate());
    ASSERT_EQ(f.tvhosts->topLevelItemCount(), 1);
    EXPECT_EQ(f.tvhosts->topLevelItem(0)->text(0), "pop.y.test");
    f.btnnewhost->click();
    if (c.pasted)
      f.edhostname->insert(c.name);
    else
      QTest::keyClicks(f.edhostname, c.name);
    QTest::keyClicks(f.edport, "995");
    ASSERT_EQ(f.edhostname->text(), c.name);
    if (c.by_question) {
      f.tvhosts->setCurrentItem(f.tvhosts->topLevelItem(0));
      f.tvhostsClick();
    } else {
      f.btnsavehost->click();
    }
    ASSERT_EQ(boxes.shown().size(), c.by_question ? 2u : 1u);
    EXPECT_EQ(boxes.shown().back().text, c.said);
    EXPECT_EQ(test::read_file(Serv()), serv);
    EXPECT_EQ(f.tvhosts->topLevelItemCount(), 1);
    EXPECT_EQ(f.edhostname->text(), c.name);  // kept, to be put right
  }
}

// "Yes" to saving a host's edit before another host is chosen: a
// popserv.dat that cannot be written is said, and the edit stays in the
// form, its own host still chosen, to be saved once the file can be.
TEST_F(Ketterby, AHostThatCannotBeSavedOnYesKeepsItsEdit) {
  const std::string serv =
      "[Config]\r\nActive=1\r\n[pop.x.test]\r\nActive=1\r\nPort=110\r\n[pop.y.test]\r\nActive=1\r\nPort=110\r\n";
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "a listed host edited" : "a new host");
    ASSERT_TRUE(test::write_file(Serv(), serv));
    test::MessageBoxRecorder boxes({"Yes"});
    TMainForm f(ctx_);
    ASSERT_TRUE(f.FormCreate());
    ASSERT_EQ(f.tvhosts->topLevelItemCount(), 2);
    if (known) {
      f.tvhosts->setCurrentItem(f.tvhosts->topLevelItem(0));
      f.tvhostsClick();
      f.edport->clear();
    } else {
      f.btnnewhost->click();
      QTest::keyClicks(f.edhostname, "pop.z.test");
    }
    QTest::keyClicks(f.edport, "995");
    const QString name = f.edhostname->text();
    fs::remove(Serv());
    fs::create_directory(Serv());
    f.tvhosts->setCurrentItem(f.tvhosts->topLevelItem(1));
    f.tvhostsClick();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_TRUE(boxes.shown()[1].text.startsWith("Cannot write " + QString::fromStdString(Serv())))
        << boxes.shown()[1].text.toStdString();
    EXPECT_EQ(f.edhostname->text(), name);
    EXPECT_EQ(f.edport->text(), "995");
    EXPECT_TRUE(f.edport->isEnabled());
    EXPECT_TRUE(f.btnsavehost->isEnabled());
    EXPECT_EQ(f.tvhosts->topLevelItemCount(), 2);
    EXPECT_EQ(f.tvhosts->currentItem() != nullptr && f.tvhosts->currentItem()->isSelected()
                  ? f.tvhosts->currentItem()->text(0)
                  : QString(),
              known ? QString("pop.x.test") : QString());
    // Once the file can be written, the edit is saved where it belongs.
    fs::remove(Serv());
    ASSERT_TRUE(test::write_file(Serv(), serv));
    f.btnsavehost->click();
    EXPECT_EQ(profile_find(Serv(), name.toStdString(), "Port").value_or(""), "995");
    EXPECT_EQ(profile_find(Serv(), "pop.y.test", "Port").value_or(""), "110");
  }
}

TEST_F(Ketterby, NumberSettingThatIsNoNumberEndsTheEditor) {
  ASSERT_TRUE(test::write_file(Serv(), "[Config]\r\nTimeoutminutes=abc\r\n"));
  test::MessageBoxRecorder boxes;
  TMainForm f(ctx_);
  EXPECT_FALSE(f.FormCreate());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Error in PopServ.dat");
}

TEST_F(Ketterby, AccountsAreStoredScrambledWithTheirTypes) {
  test::MessageBoxRecorder boxes;
  TMainForm f(ctx_);
  ASSERT_TRUE(f.FormCreate());
  f.FormShow();
  AddHost(f, "pop.x.test", "");
  EXPECT_EQ(profile_get_string(Serv(), "pop.x.test", "Port"), "110");
  EXPECT_EQ(profile_get_string(Serv(), "pop.x.test", "Active"), "1");
  ASSERT_EQ(f.cbhost->count(), 1);

  AddAccount(f, "pop.x.test", "Ann", "se cret, \"q\"", f.rbaccount, "ann", -1);
  AddAccount(f, "pop.x.test", "multi", "pw2", f.rbmultipop, "X-Rcpt");
  AddAccount(f, "pop.x.test", "wild", "pw3", f.rbwildcard, "b.test");
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(profile_keys(Serv(), "USR:pop.x.test"), (std::vector<std::string>{"ID1", "ID2", "ID3"}));
  EXPECT_EQ(profile_get_string(Serv(), "Config", "LastIndex"), "3");
  EXPECT_EQ(profile_get_string(Acct(), "ID1", "ADR"), "ann@a.test");
  EXPECT_EQ(profile_get_string(Acct(), "ID1", "DEL"), "-1");
  EXPECT_EQ(profile_get_string(Acct(), "ID1", "InternetAcctName"), "Ann@pop.x.test");
  const std::string stored = profile_get_string(Acct(), "ID1", "Password");
  EXPECT_EQ(stored.find("cret"), std::string::npos);
  EXPECT_EQ(pop3::DecodePassword(stored), "se cret, \"q\"");
  EXPECT_EQ(profile_get_string(Acct(), "ID2", "MPOP"), "1");
  EXPECT_EQ(profile_get_string(Acct(), "ID2", "MPOPField"), "X-Rcpt");
  EXPECT_EQ(profile_get_string(Acct(), "ID3", "MPOP"), "2");
  // A domain the SMTP server does not know yet is registered.
  EXPECT_EQ(profile_get_string(prog_ + "/smtp.ini", "Newlocaldomains", "b.test"), "#");
  EXPECT_EQ(profile_find(prog_ + "/smtp.ini", "Newlocaldomains", "a.test"), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(Acct().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // The list shows the accounts; selecting one shows it decoded.
  ASSERT_EQ(f.lstaccounts->count(), 3);
  f.lstaccounts->setCurrentRow(0);
  f.lstaccountsClick();
  EXPECT_EQ(f.edpassword->text(), "se cret, \"q\"");
  EXPECT_EQ(f.edpassword->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(f.rbaccount->isChecked());

  // Wildcard Priority puts every host's wildcard accounts first.
  f.chkwildcard->setChecked(true);
  f.lstaccounts->setCurrentRow(1);
  f.lstaccountsClick();
  f.edremark->setText("changed");
  f.Saveacct->click();
  EXPECT_EQ(profile_keys(Serv(), "USR:pop.x.test"), (std::vector<std::string>{"ID3", "ID1", "ID2"}));
  EXPECT_EQ(profile_get_string(Acct(), "ID2", "RMK"), "changed");

  // A password the file cannot carry is refused.
  f.btnnewacct->click();
  f.edusername->setText("bad");
  f.edpassword->setText(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
  f.rbaccount->click();
  f.edaddress->setText("x@a.test");
  f.Saveacct->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "The password holds a character that cannot be stored.");
  EXPECT_EQ(profile_get_string(Serv(), "Config", "LastIndex"), "3");
}

// A user name, password or address of blanks is no detail: the account
// cannot be saved by the button, and on "Yes" to the "save changes"
// question it is refused in a box with nothing written (the downloader
// would have no login to use).
TEST_F(Ketterby, DetailsOfBlanksAreMissingDetails) {
  struct Case {
    const char* what;
    QString user, password, address;
  } const cases[] = {
      {"user name", "  ", "pw", "x@a.test"},
      {"password", "ann", "   ", "x@a.test"},
      {"address", "ann", "pw", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MessageBoxRecorder boxes({"Yes"});
    TMainForm f(ctx_);
    ASSERT_NO_FATAL_FAILURE(StartAfreshWithHost(f));
    AddAccount(f, "pop.x.test", "bob", "pw", f.rbaccount, "bob@a.test");
    ASSERT_TRUE(boxes.shown().empty());
    const std::string acct = test::read_file(Acct());
    f.btnnewacct->click();
    f.edusername->insert(c.user);
    f.edpassword->insert(c.password);
    f.rbaccount->click();
    f.edaddress->insert(c.address);
    EXPECT_FALSE(f.Saveacct->isEnabled());
    // Choosing the saved account asks whether to save the new one first.
    f.lstaccounts->setCurrentRow(0);
    f.lstaccountsClick();
    ASSERT_FALSE(boxes.shown().empty());
    EXPECT_EQ(boxes.shown().back().text, "Important detail missing!");
    EXPECT_EQ(test::read_file(Acct()), acct);
    EXPECT_EQ(profile_keys(Serv(), "USR:pop.x.test"), (std::vector<std::string>{"ID1"}));
  }
}

// An account whose save fails on "Yes" to the "save changes" question
// keeps its edits in the form, on its own account, rather than give way to
// the account clicked; once the files can be written it is saved there.
TEST_F(Ketterby, AnAccountThatCannotBeSavedOnYesKeepsItsEdits) {
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "a listed account edited" : "a new account");
    test::MessageBoxRecorder boxes({"Yes"});
    TMainForm f(ctx_);
    ASSERT_NO_FATAL_FAILURE(StartAfreshWithHost(f));
    AddAccount(f, "pop.x.test", "ann", "pw1", f.rbaccount, "ann@a.test");
    AddAccount(f, "pop.x.test", "bob", "pw2", f.rbaccount, "bob@a.test");
    ASSERT_TRUE(boxes.shown().empty());
    ASSERT_EQ(f.lstaccounts->count(), 2);
    if (known) {
      f.lstaccounts->setCurrentRow(0);
      f.lstaccountsClick();
    } else {
      f.btnnewacct->click();
      QTest::keyClicks(f.edusername, "cid");
      f.edpassword->setText("pw3");
      f.rbaccount->click();
      f.edaddress->setText("cid@a.test");
    }
    QTest::keyClicks(f.edremark, "edited");
    const QString user = f.edusername->text();
    // A link in the account file's place: no password goes through it.
    const std::string serv = test::read_file(Serv()), acct = test::read_file(Acct());
    const std::string elsewhere = root_.mkdir("elsewhere") + "/popacct.dat";
    fs::rename(Acct(), elsewhere);
    fs::create_symlink(elsewhere, Acct());
    f.lstaccounts->setCurrentRow(1);
    f.lstaccountsClick();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].text, "Do you want to save changes ?");
    EXPECT_EQ(boxes.shown()[1].text, "Cannot write the account files.");
    EXPECT_EQ(test::read_file(Serv()), serv);
    EXPECT_EQ(test::read_file(elsewhere), acct);
    EXPECT_EQ(f.edusername->text(), user);
    EXPECT_EQ(f.edremark->text(), "edited");
    EXPECT_TRUE(f.Saveacct->isEnabled());
    EXPECT_EQ(f.lstaccounts->currentItem() != nullptr ? f.lstaccounts->currentItem()->text() : QString(),
              known ? QString("ann") : QString());
    fs::remove(Acct());
    fs::rename(elsewhere, Acct());
    f.Saveacct->click();
    EXPECT_EQ(boxes.shown().size(), 2u);
    const std::string id = known ? "ID1" : "ID3";
    EXPECT_EQ(profile_get_string(Acct(), id, "USR"), user.toStdString());
    EXPECT_EQ(profile_get_string(Acct(), id, "RMK"), "edited");
    EXPECT_EQ(profile_get_string(Acct(), "ID2", "RMK"), "");
  }
}

// The writers' lock of the ini file `file` (platform/profile.h): the one
// lock file a write of that file alone makes in a folder of locks cleared.
std::string WritersLockOf(const std::string& file) {
  const std::string locks = sysroot_path("locks");
  for (const auto& e : fs::directory_iterator(locks))
    if (e.path().filename().string().starts_with("ini-")) fs::remove(e.path());
  if (!profile_delete_key(file, "no such section", "no such key")) return {};
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(locks))
    if (e.path().filename().string().starts_with("ini-")) made.push_back(e.path().string());
  return made.size() == 1 ? made[0] : std::string();
}

// A new account whose save fails costs nothing: neither a number given
// out nor an id listed for its host without an account, nor an account
// section without its id. The account is written before its id is
// listed, and taken back when the id cannot be. Once the files can be
// written the same edits are saved.
TEST_F(Ketterby, ANewAccountThatCannotBeSavedCostsNothing) {
  struct Case {
    const char* what;
    bool accountFile;  // the account file fails, else the host list's
  } const cases[] = {{"the account file cannot be read whole", true}, {"the host list cannot be written", false}};
  const std::string kNulLine("\0\r\n", 3);  // a NUL inside the text
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MessageBoxRecorder boxes;
    TMainForm f(ctx_);
    ASSERT_NO_FATAL_FAILURE(StartAfreshWithHost(f));
    AddAccount(f, "pop.x.test", "ann", "pw1", f.rbaccount, "ann@a.test");
    ASSERT_TRUE(boxes.shown().empty());
    const std::string serv = test::read_file(Serv()), acct = test::read_file(Acct());
    std::optional<test::FrozenLockHolder> frozen;
    if (c.accountFile) {
      ASSERT_TRUE(test::write_file(Acct(), acct + kNulLine));
    } else {
      const std::string lock = WritersLockOf(Serv());
      ASSERT_FALSE(lock.empty());
      frozen.emplace(lock);
      ASSERT_TRUE(frozen->held());
    }
    AddAccount(f, "pop.x.test", "bob", "pw2", f.rbaccount, "bob@a.test");
    ASSERT_EQ(boxes.shown().size(), 1u);
    const std::string failed = c.accountFile ? Acct() : Serv();
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(QString::fromStdString("Cannot write " + failed + ".")))
        << boxes.shown()[0].text.toStdString();
    EXPECT_EQ(test::read_file(Serv()), serv);
    EXPECT_EQ(test::read_file(Acct()), c.accountFile ? acct + kNulLine : acct);
    EXPECT_EQ(f.edusername->text(), "bob");

    frozen.reset();
    ASSERT_TRUE(test::write_file(Acct(), acct));
    f.Saveacct->click();
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(profile_keys(Serv(), "USR:pop.x.test"), (std::vector<std::string>{"ID1", "ID2"}));
    EXPECT_EQ(profile_get_string(Serv(), "Config", "LastIndex"), "2");
    EXPECT_EQ(profile_get_string(Acct(), "ID2", "USR"), "bob");
  }
}

// An older account file that others could read is made private before a
// password goes into it.
TEST_F(Ketterby, AnOpenAccountFileIsMadePrivateBeforeAPasswordGoesIn) {
  ASSERT_TRUE(test::write_file(Acct(), "[ID9]\r\nUSR=old\r\n"));
  ASSERT_EQ(::chmod(Acct().c_str(), 0644), 0);
  test::MessageBoxRecorder boxes;
  TMainForm f(ctx_);
  ASSERT_TRUE(f.FormCreate());
  f.FormShow();
  AddHost(f, "pop.x.test", "");
  AddAccount(f, "pop.x.test", "ann", "S3cretPop", f.rbaccount, "ann");
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_FALSE(profile_get_string(Acct(), "ID1", "Password").empty());
  struct stat st {};
  ASSERT_EQ(::stat(Acct().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// The downloader writes an account's log into LogPath, or into its own
// directory when LogPath is empty or names no directory: deleting the
// account deletes the log where it was written.
TEST_F(Ketterby, DeletingAnAccountDeletesItsLogWhereTheDownloaderWroteIt) {
  struct Case {
    std::string log_path;
    std::string log_dir;
  } cases[] = {
      {prog_ + "/log", prog_ + "/log"},
      {"", prog_},
      {prog_ + "/gone", prog_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("LogPath=" + c.log_path);
    test::MessageBoxRecorder boxes({"Yes"});
    TMainForm f(ctx_);
    ASSERT_TRUE(f.FormCreate());
    if (f.tvhosts->topLevelItemCount() == 0) AddHost(f, "pop.y.test", "");
    AddAccount(f, "pop.y.test", "bob", "p", f.rbaccount, "bob@a.test");
    ASSERT_TRUE(profile_write_string(Serv(), "Config", "LogPath", c.log_path));
    const std::string log = c.log_dir + "/bob@pop.y.test.log";
    ASSERT_TRUE(test::write_file(log, "old log"));
    ASSERT_EQ(pop3::AccountLogPath(pop3::ReadRunSettings(prog_).log_path, "bob", "pop.y.test"), log);
    f.lstaccounts->setCurrentRow(0);
    f.lstaccountsClick();
    f.btndelacct->click();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown().at(0).text, "Delete POP account: bob");
    EXPECT_FALSE(fs::exists(log));
  }
}

TEST_F(Ketterby, DeletingAnAccountAndAHost) {
  test::MessageBoxRecorder boxes({"Yes", "Yes"});
  TMainForm f(ctx_);
  ASSERT_TRUE(f.FormCreate());
  AddHost(f, "pop.y.test", "995");
  AddAccount(f, "pop.y.test", "bob", "p", f.rbaccount, "bob@a.test");
  AddAccount(f, "pop.y.test", "eve", "p", f.rbaccount, "eve@a.test");
  ASSERT_TRUE(test::write_file(prog_ + "/log/bob@pop.y.test.log", "old log"));
  f.lstaccounts->setCurrentRow(0);
  f.lstaccountsClick();
  f.btndelacct->click();
  EXPECT_EQ(boxes.shown().at(0).text, "Delete POP account: bob");
  EXPECT_FALSE(fs::exists(prog_ + "/log/bob@pop.y.test.log"));
  EXPECT_EQ(profile_keys(Serv(), "USR:pop.y.test"), std::vector<std::string>{"ID2"});
  EXPECT_TRUE(profile_keys(Acct(), "ID1").empty());

  f.tvhosts->setCurrentItem(f.tvhosts->topLevelItem(0));
  f.tvhostsClick();
  EXPECT_EQ(f.edport->text(), "995");
  f.btndeletehost->click();
  EXPECT_EQ(boxes.shown().at(1).text, "Delete Hostname: pop.y.test");
  EXPECT_EQ(f.tvhosts->topLevelItemCount(), 0);
  EXPECT_TRUE(profile_keys(Serv(), "pop.y.test").empty());
  EXPECT_TRUE(profile_keys(Serv(), "USR:pop.y.test").empty());
  EXPECT_TRUE(profile_keys(Acct(), "ID2").empty());
}

TEST_F(Ketterby, SecondStartEndsAtOnce) {
  auto held = NamedMutex::create("Ketterby", true);
  ASSERT_NE(held, nullptr);
  test::install_program(PX_BIN_DIR, "ketterby", prog_);
  const auto run = test::run_program({"/usr/bin/env", "PARCELOX_SYSROOT=" + root_.sysroot(), prog_ + "/ketterby"});
  EXPECT_EQ(run.code, 0);
  EXPECT_FALSE(fs::exists(Serv()));  // it did not even start its window
}

// An editor whose single-instance lock cannot be made (another member's link
// in its place in the system root) is no second start: it says why and ends
// with 1 without its window; the link's target stays as it was.
TEST_F(Ketterby, ALockThatCannotBeMadeIsSaidNotTakenForASecondStart) {
  const std::string target = root_.work("theirs"), boxes = root_.work("boxes.log");
  ASSERT_TRUE(test::write_file(target, "theirs\n"));
  fs::create_directories(root_.sysroot() + "/named");
  fs::create_symlink(target, root_.sysroot() + "/named/Ketterby");
  test::install_program(PX_BIN_DIR, "ketterby", prog_);
  const auto run = test::run_program(
      {"/usr/bin/env", "PARCELOX_SYSROOT=" + root_.sysroot(), "PARCELOX_MSGBOX_LOG=" + boxes, prog_ + "/ketterby"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("single-instance lock \"Ketterby\""), std::string::npos) << run.err;
  EXPECT_NE(test::read_file(boxes).find("cannot start"), std::string::npos) << test::read_file(boxes);
  EXPECT_FALSE(fs::exists(Serv()));
  EXPECT_EQ(test::read_file(target), "theirs\n");
}

TEST_F(Ketterby, QuenbyServesWhatTheEditorSaved) {
  if (!pop3::test::Dovecot::Available()) GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/deps.sh)";
  pop3::test::Dovecot dovecot(root_);
  dovecot.AddUser("ann", "first pw");
  dovecot.AddUser("multi", "second");
  dovecot.AddUser("wild", "third");
  dovecot.Deliver("ann", "1.M1.t", "From: x@remote.test\nTo: y@remote.test\nSubject: a\n\nfor ann\n");
  dovecot.Deliver("multi", "2.M2.t", "From: x@remote.test\nX-Rcpt: carl@a.test\nSubject: b\n\nfor carl\n");
  dovecot.Deliver("wild", "3.M3.t", "From: x@remote.test\nTo: dora@a.test\nSubject: c\n\nfor dora\n");
  ASSERT_TRUE(dovecot.Start()) << dovecot.log();
  {
    test::MessageBoxRecorder boxes;
    TMainForm f(ctx_);
    ASSERT_TRUE(f.FormCreate());
    f.chkactive->setChecked(true);
    f.save->click();
    AddHost(f, "127.0.0.1", QString::number(dovecot.port()));
    AddAccount(f, "127.0.0.1", "ann", "first pw", f.rbaccount, "ann");
    AddAccount(f, "127.0.0.1", "multi", "second", f.rbmultipop, "X-Rcpt");
    AddAccount(f, "127.0.0.1", "wild", "third", f.rbwildcard, "a.test");
    EXPECT_TRUE(boxes.shown().empty());
  }
  test::install_program(PX_BIN_DIR, "quenby", prog_);
  // Shown (no "/a"): the window of the run is photographed too.
  const auto run = test::run_program({"/usr/bin/env", "PARCELOX_SYSROOT=" + root_.sysroot(), prog_ + "/quenby"}, prog_);
  EXPECT_EQ(run.code, 0) << run.err;
  std::string all;
  for (const auto& e : fs::directory_iterator(prog_ + "/in")) all += test::read_file(e.path());
  EXPECT_NE(all.find("X-Really-To: ann@a.test\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("X-Really-To: carl@a.test\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("X-Really-To: dora@a.test\r\n"), std::string::npos) << all;
  EXPECT_NE(test::read_file(prog_ + "/log/ann@127.0.0.1.log").find("Transferred: 1"), std::string::npos);
}

}  // namespace
}  // namespace px::ketterby
