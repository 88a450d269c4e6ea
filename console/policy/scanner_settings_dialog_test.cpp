// The scanner settings dialog: what it shows for missing, empty and odd
// values (what the engine does with them), what it writes, the entries it
// refuses, the archive folder check and the file-rights tab.
#include "console/policy/scanner_settings_dialog.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "console/policy/policy_test_support.h"
#include "utility/setting_catalogue.h"
#include "utility/win_ini.h"

namespace {

namespace fs = std::filesystem;
namespace general = px::keys::general;
using px::Tfrmscanset;
using px::policytest::Items;
using px::test::MessageBoxRecorder;

class ScansetTest : public px::policytest::PolicyTest {
 protected:
  // The texts of the boxes shown, in order.
  static QStringList texts(const MessageBoxRecorder& boxes) {
    QStringList out;
    for (const auto& b : boxes.shown()) out << b.text;
    return out;
  }
};

TEST_F(ScansetTest, MissingEmptyAndOddValuesShowWhatTheEngineDoes) {
  struct Row {
    const char* line;  // the [General] line ("" : the key is missing)
    const px::SettingKey* key;
    const char* widget;
    bool shown;
  };
  const Row rows[] = {
      {"", &general::kDeleteHTMLWithScripts, "cbdelhtml", true},
      {"DeleteHTMLWithScripts=", &general::kDeleteHTMLWithScripts, "cbdelhtml", true},
      {"DeleteHTMLWithScripts=0", &general::kDeleteHTMLWithScripts, "cbdelhtml", false},
      {"DeleteHTMLWithScripts=yes", &general::kDeleteHTMLWithScripts, "cbdelhtml", false},
      {"", &general::kDeleteFilesWithCLSIDExtension, "cbdfwcls", true},
      {"DeleteFilesWithCLSIDExtension=", &general::kDeleteFilesWithCLSIDExtension, "cbdfwcls", true},
      {"DeleteFilesWithCLSIDExtension=0", &general::kDeleteFilesWithCLSIDExtension, "cbdfwcls", false},
      {"", &general::kAllowMultipleExtensionAttForZip, "cballowmultiple", true},
      {"AllowMultipleExtensionAttForZip=", &general::kAllowMultipleExtensionAttForZip, "cballowmultiple", true},
      {"AllowMultipleExtensionAttForZip=2", &general::kAllowMultipleExtensionAttForZip, "cballowmultiple", false},
      {"", &general::kMessageBackup, "cbarchivemails", false},
      {"MessageBackup=1", &general::kMessageBackup, "cbarchivemails", true},
      {"", &general::kAttachmentBackup, "cbarchiveatt", false},
      {"AttachmentBackup= 1x", &general::kAttachmentBackup, "cbarchiveatt", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.widget) + " <- \"" + r.line + "\"");
    ini("[General]\r\nMessageBackupPath=" + install() + "\r\n" + r.line + "\r\n");
    std::optional<std::string> raw = stored(*r.key);
    EXPECT_EQ(px::SettingOn(*r.key, raw), r.shown);  // the engine's reading
    MessageBoxRecorder boxes;
    Tfrmscanset dlg(host());
    EXPECT_EQ(px::test::find<QCheckBox>(&dlg, r.widget)->isChecked(), r.shown);
    EXPECT_FALSE(dlg.modified());
    dlg.cbdfwcls->click();
    dlg.cbdfwcls->click();
    ASSERT_TRUE(dlg.btnsaveClick());
    EXPECT_EQ(text(*r.key), r.shown ? "1" : "0");
  }

  // The action: the engine deletes on "1", does nothing on "" or "0" and
  // forwards on anything else.
  const std::pair<const char*, const char*> actions[] = {
      {"", "rbnoaction"},
      {"ActionOnMailsWithMultipleExtensionAtt=", "rbnoaction"},
      {"ActionOnMailsWithMultipleExtensionAtt=0", "rbnoaction"},
      {"ActionOnMailsWithMultipleExtensionAtt=1", "rbdelete"},
      {"ActionOnMailsWithMultipleExtensionAtt=2", "rbforward"},
      {"ActionOnMailsWithMultipleExtensionAtt=3", "rbforward"},
  };
  for (const auto& [line, radio] : actions) {
    SCOPED_TRACE(line);
    ini(std::string("[General]\r\n") + line + "\r\n");
    Tfrmscanset dlg(host());
    EXPECT_TRUE(px::test::find<QRadioButton>(&dlg, radio)->isChecked());
    const bool action = std::string(radio) != "rbnoaction";
    EXPECT_EQ(dlg.cballowmultiple->isEnabled(), action);
    EXPECT_EQ(dlg.extensions().edit->isEnabled(), action);
  }

  // Script tags: missing or empty are the engine's own three.
  for (const char* line : {"", "ScriptTags=", "ScriptTags=  "}) {
    SCOPED_TRACE(line);
    ini(std::string("[General]\r\n") + line + "\r\n");
    Tfrmscanset dlg(host());
    EXPECT_EQ(Items(dlg.scriptTags().list), (QStringList{"APPLET", "IFRAME", "OBJECT"}));
  }
}

TEST_F(ScansetTest, SaveWritesTheKeysOfTheFourTabs) {
  const std::string mails = dir_.mkdir("mails");
  ini("[General]\r\nScriptCheckDisabledForMailsFrom=boss@example.com\r\n"
      "DoNotAllowModificationoffiles=C:\\Program Files\\*.ini, x.txt\r\n");
  MessageBoxRecorder boxes;
  Tfrmscanset dlg(host());
  dlg.show();
  EXPECT_EQ(Items(dlg.rights[0].list), (QStringList{" x.txt", "C:\\Program Files\\*.ini"}));
  EXPECT_FALSE(dlg.btnsave->isEnabled());
  dlg.rbforward->click();
  dlg.extensions().edit->setText(QStringLiteral("pdf"));
  dlg.extensions().add->click();
  dlg.scriptTo().edit->setText(QStringLiteral(" ceo@example.com "));
  dlg.scriptTo().add->click();
  dlg.cbarchivemails->click();
  dlg.edmaildir->setText(QString::fromStdString(mails) + "  ");
  dlg.doNotArchive().edit->setText(QStringLiteral("*.mp3"));
  dlg.doNotArchive().add->click();
  EXPECT_TRUE(dlg.btnsave->isEnabled());
  ASSERT_TRUE(dlg.btnsaveClick());
  EXPECT_TRUE(texts(boxes).isEmpty()) << texts(boxes).join(u'|').toStdString();
  EXPECT_FALSE(dlg.modified());
  EXPECT_EQ(text(general::kFilteron), "1");
  EXPECT_EQ(text(general::kActionOnMailsWithMultipleExtensionAtt), "2");
  EXPECT_EQ(text(general::kAllowMultipleExtensionAttForExtensions), "PDF");
  EXPECT_EQ(text(general::kScriptCheckDisabledForMailsTo), "ceo@example.com");
  EXPECT_EQ(text(general::kScriptCheckDisabledForMailsFrom), "boss@example.com");
  EXPECT_EQ(text(general::kScriptTags), "APPLET,IFRAME,OBJECT");
  EXPECT_EQ(text(general::kMessageBackup), "1");
  EXPECT_EQ(text(general::kMessageBackupPath), mails);
  EXPECT_EQ(text(general::kDoNotSaveAttachmentsOfType), "*.mp3");
  // The file-rights list as it came (split at commas only).
  EXPECT_EQ(text(general::kDoNotAllowModificationoffiles), "x.txt,C:\\Program Files\\*.ini");
  // No guard installed: the tab is hidden, yet the switch is recorded.
  EXPECT_FALSE(dlg.PageControl1->isTabVisible(3));
  EXPECT_FALSE(dlg.btnsettodefalut->isVisible());
  std::string on;
  px::ReadWinIniString("Ivrel", "IvrelFileRights", "", on, 10);
  EXPECT_EQ(on, "0");
  EXPECT_FALSE(host().fileRights);
}

TEST_F(ScansetTest, RefusedEntriesWriteNothing) {
  const std::string before = "[General]\r\nScriptTags=IFRAME\r\nDoNotAllowModificationoffiles=*.exe\r\n";
  ini(before);
  struct Case {
    int list;  // index in lists, or 10 + index in rights
    const char* entry;
    const char* message;
  };
  const Case cases[] = {
      {0, "EM BED", "Invalid Entry"},
      {0, "A\"B", "Invalid Entry"},
      {0, "iframe", "Already Exists"},
      {1, "nobody", "Invalid Entry"},
      {1, "a b@example.com", "Invalid Entry"},
      {2, "x@y,z@w", "Invalid Entry"},
      {4, "*.A B", "Invalid Entry"},
      {10, "C:\\my-dir\\*", "Invalid Entry"},  // a hyphen
      {11, "*.EXE", "Already Exists"},         // on the partner list
      {12, "a,b", "Invalid Entry"},
  };
  MessageBoxRecorder boxes;
  Tfrmscanset dlg(host());
  dlg.show();
  dlg.cbarchiveatt->click();  // the do-not-archive list takes entries
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::size_t shown = boxes.shown().size();
    px::ListEdit& part = c.list >= 10 ? dlg.rights[c.list - 10] : dlg.lists[c.list];
    const int count = part.list->count();
    part.edit->setText(QString::fromLatin1(c.entry));
    if (c.list >= 10) {
      dlg.rights[c.list - 10].Add();  // the tab is there only with the guard
    } else {
      part.add->click();
    }
    ASSERT_EQ(boxes.shown().size(), shown + 1);
    EXPECT_EQ(boxes.shown().back().text, c.message);
    EXPECT_EQ(part.list->count(), count);
  }
  // "@" alone is an address to the script check lists.
  dlg.scriptFrom().edit->setText(QStringLiteral("@"));
  dlg.scriptFrom().add->click();
  EXPECT_EQ(Items(dlg.scriptFrom().list), QStringList{"@"});
  boxes.answer(QStringLiteral("No"));
  dlg.close();
  EXPECT_EQ(boxes.shown().back().text, "Do You Wish To Save Changes?");
  EXPECT_EQ(iniText(), before);
}

// The multiple-extension exceptions are kept in the one form the engine
// matches: the last three characters of an attachment's name.
TEST(MultipleExtensionEntry, TheFormTheEngineMatches) {
  const std::pair<const char*, const char*> cases[] = {
      {"EXE", "EXE"},    {".EXE", "EXE"}, {"*.EXE", "EXE"}, {".JS", ".JS"},   {"JS", ".JS"},
      {"HTML", nullptr}, {"", nullptr},   {"*.", nullptr},  {"A.B", nullptr}, {"*.*", nullptr},
  };
  for (const auto& [typed, kept] : cases) {
    SCOPED_TRACE(typed);
    const std::optional<QString> entry = px::MultipleExtensionEntry(QString::fromLatin1(typed));
    if (kept == nullptr) {
      EXPECT_FALSE(entry);
    } else {
      EXPECT_EQ(entry.value_or("(refused)").toStdString(), kept);
    }
  }
}

TEST_F(ScansetTest, MultipleExtensionExceptionsAreStoredAsTheEngineMatchesThem) {
  ini("[General]\r\nActionOnMailsWithMultipleExtensionAtt=1\r\n");
  MessageBoxRecorder boxes;
  Tfrmscanset dlg(host());
  dlg.show();
  for (const char* typed : {"*.exe", ".Com", "HTML"}) {
    dlg.extensions().edit->setText(QString::fromLatin1(typed));
    dlg.extensions().add->click();
  }
  EXPECT_EQ(Items(dlg.extensions().list), (QStringList{"COM", "EXE"}));
  EXPECT_EQ(texts(boxes), QStringList{"Invalid Entry"});
  dlg.btnsave->click();
  EXPECT_EQ(text(general::kAllowMultipleExtensionAttForExtensions), "COM,EXE");
  dlg.close();
}

TEST_F(ScansetTest, MissingArchiveFolderBlocksSaveAndTheYesOfClosing) {
  const std::string before = "[General]\r\nAttachmentBackup=1\r\nAttachmentBackupPath=/no/such/folder\r\n";
  ini(before);
  MessageBoxRecorder boxes({QStringLiteral("Ok"), QStringLiteral("Yes"), QStringLiteral("Ok")});
  Tfrmscanset dlg(host());
  dlg.show();
  dlg.cbdfwcls->click();
  EXPECT_FALSE(dlg.btnsaveClick());
  EXPECT_EQ(boxes.shown().back().text, "Folder not found.");
  EXPECT_EQ(boxes.shown().back().caption, "Information");
  EXPECT_EQ(dlg.PageControl1->currentWidget(), dlg.TabSheet3);
  EXPECT_EQ(iniText(), before);
  // Yes to the question: the check again, and the dialog stays open.
  dlg.close();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(dlg.modified());
  EXPECT_EQ(iniText(), before);
}

TEST_F(ScansetTest, PartnerBuildKeepsTheMailArchiveAsStored) {
  const std::string mails = dir_.mkdir("mails");
  ASSERT_TRUE(px::WriteWinIniString("Parcelox", "Parceloxforwhat", "5"));
  ini("[General]\r\nMessageBackup=1\r\nMessageBackupPath=" + mails + "\r\n");
  MessageBoxRecorder boxes;
  Tfrmscanset dlg(host());
  for (QWidget* w : std::initializer_list<QWidget*>{dlg.cbarchivemails, dlg.lblmailadir, dlg.edmaildir, dlg.Button1}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  dlg.cbdfwcls->click();
  ASSERT_TRUE(dlg.btnsaveClick());
  EXPECT_EQ(text(general::kMessageBackup), "1");
  EXPECT_EQ(text(general::kMessageBackupPath), mails);

  // Switched on by another console since this dialog opened: kept, shown,
  // and still not to be changed here.
  ini("[General]\r\nMessageBackup=0\r\n");
  Tfrmscanset later(host());
  ini("[General]\r\nMessageBackup=1\r\nMessageBackupPath=" + mails + "\r\n");
  later.cbdfwcls->click();
  ASSERT_TRUE(later.btnsaveClick());
  EXPECT_EQ(text(general::kMessageBackup), "1");
  EXPECT_TRUE(later.cbarchivemails->isChecked());
  for (QWidget* w :
       std::initializer_list<QWidget*>{later.cbarchivemails, later.lblmailadir, later.edmaildir, later.Button1}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
}

// Two administrators, each in his own dialog, change one list, a file-rights
// list and a different value each: the second save keeps the first one's
// changes beside its own.
TEST_F(ScansetTest, TwoConsolesKeepEachOthersChanges) {
  ini("[General]\r\nScriptCheckDisabledForMailsFrom=amy@x.example,bob@x.example\r\n"
      "DoNotAllowModificationoffiles=C:\\a b\\*.ini,*.dat\r\n");
  MessageBoxRecorder boxes;
  Tfrmscanset a(host()), b(host());
  const auto add = [](px::ListEdit& part, const char* entry) {
    part.edit->setText(QString::fromLatin1(entry));
    part.Add();
  };
  add(a.scriptFrom(), "cy@x.example");
  add(a.rights[0], "*.cfg");
  a.cbdfwcls->click();
  ASSERT_TRUE(a.btnsaveClick());
  b.scriptFrom().list->findItems("bob@x.example", Qt::MatchExactly).value(0)->setSelected(true);
  b.scriptFrom().Delete();
  add(b.scriptFrom(), "dee@x.example");
  add(b.rights[0], "C:\\my docs\\*.txt");
  b.rbdelete->click();
  ASSERT_TRUE(b.btnsaveClick());
  EXPECT_TRUE(texts(boxes).isEmpty()) << texts(boxes).join(u'|').toStdString();
  EXPECT_EQ(text(general::kScriptCheckDisabledForMailsFrom), "amy@x.example,cy@x.example,dee@x.example");
  EXPECT_EQ(text(general::kDoNotAllowModificationoffiles), "*.cfg,*.dat,C:\\a b\\*.ini,C:\\my docs\\*.txt");
  EXPECT_EQ(text(general::kDeleteFilesWithCLSIDExtension), "0");
  EXPECT_EQ(text(general::kActionOnMailsWithMultipleExtensionAtt), "1");
  // B shows what is stored now.
  EXPECT_EQ(Items(b.scriptFrom().list), (QStringList{"amy@x.example", "cy@x.example", "dee@x.example"}));
  EXPECT_EQ(b.rights[0].list->count(), 4);
  EXPECT_FALSE(b.cbdfwcls->isChecked());
  // A saves again without touching what B changed: B's changes stay.
  a.cbdelhtml->click();
  ASSERT_TRUE(a.btnsaveClick());
  EXPECT_EQ(text(general::kScriptCheckDisabledForMailsFrom), "amy@x.example,cy@x.example,dee@x.example");
  EXPECT_EQ(text(general::kActionOnMailsWithMultipleExtensionAtt), "1");
  EXPECT_TRUE(a.rbdelete->isChecked());
  EXPECT_EQ(text(general::kDeleteHTMLWithScripts), "0");
}

// One console puts an entry on a file-rights list, the other the same
// entry (in another case) on its partner list: the later save is refused in
// the failure box, nothing is written and the dialog keeps its change until
// it takes the entry back.
TEST_F(ScansetTest, TwoConsolesPuttingAnEntryOnBothFileRightsListsAreRefused) {
  const std::pair<std::size_t, std::size_t> pairs[] = {{0, 1}, {3, 2}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    ini("[General]\r\nDoNotAllowModificationoffiles=*.dat\r\n"
        "DoNotAllowCreationAndModificationoffiles_Exclusion=%Tmp%\\*\r\n");
    MessageBoxRecorder boxes;
    Tfrmscanset a(host()), b(host());
    a.rights[first].edit->setText("C:\\Data\\*.cfg");
    a.rights[first].Add();
    ASSERT_TRUE(a.btnsaveClick());
    const std::string saved = iniText();
    b.rights[second].edit->setText("c:\\data\\*.CFG");
    b.rights[second].Add();
    EXPECT_FALSE(b.btnsaveClick());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(boxes.shown()[0].text.startsWith("The settings could not be saved.\n\n"));
    EXPECT_NE(boxes.shown()[0].text.indexOf("c:\\data\\*.cfg would stand on both lists", 0, Qt::CaseInsensitive), -1)
        << boxes.shown()[0].text.toStdString();
    EXPECT_EQ(iniText(), saved);
    EXPECT_TRUE(b.btnsave->isEnabled());
    EXPECT_TRUE(Items(b.rights[second].list).contains("c:\\data\\*.CFG"));
    EXPECT_FALSE(Items(b.rights[first].list).contains("C:\\Data\\*.cfg"));
    // Taken back, the save goes through and keeps the other's entry.
    b.rights[second].list->findItems("c:\\data\\*.CFG", Qt::MatchExactly).value(0)->setSelected(true);
    b.rights[second].Delete();
    ASSERT_TRUE(b.btnsaveClick());
    EXPECT_EQ(iniText(), saved);
    EXPECT_TRUE(Items(b.rights[first].list).contains("C:\\Data\\*.cfg"));
  }
}

// A console stopped in its save (it holds the settings save lock) costs
// the other that save, said in the dialog's failure box: nothing is
// written and the dialog keeps its change.
TEST_F(ScansetTest, AConsoleFrozenInItsSaveCostsTheOtherOnlyThatSave) {
  ini("[General]\r\nScriptTags=IFRAME\r\n");
  auto frozen = FreezeSaveLock();
  MessageBoxRecorder boxes;
  Tfrmscanset dlg(host());
  dlg.show();
  dlg.cbdfwcls->click();
  const std::string before = iniText();
  EXPECT_FALSE(dlg.btnsaveClick());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(
      boxes.shown()[0].text.startsWith("The settings could not be saved.\n\nanother administrator's save "
                                       "holds the settings save lock"))
      << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(iniText(), before);
  EXPECT_TRUE(dlg.btnsave->isEnabled());
  ExpectClosingKeepsItOpen(dlg, boxes);
  frozen->end();
  EXPECT_TRUE(dlg.btnsaveClick());
  EXPECT_EQ(text(general::kDeleteFilesWithCLSIDExtension), "0");
}

TEST_F(ScansetTest, FileRightsTabWhereTheGuardIsInstalled) {
  const std::string family = dir_.mkdir("ivrel") + "/";
  fs::copy_file(std::string(PX_BIN_DIR) + "/ivrelmx", family + "ivrelmx");
  // The directory's value with "Ivrelmx.exe" appended as it stands.
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "InstallDirectory", family.substr(0, family.size() - 1).c_str()));
  {
    Tfrmscanset dlg(host());
    EXPECT_FALSE(dlg.PageControl1->isTabVisible(3));
  }
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "InstallDirectory", family.c_str()));
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "IvrelFileRights", "0"));
  MessageBoxRecorder boxes;
  Tfrmscanset dlg(host());
  dlg.show();
  EXPECT_TRUE(dlg.PageControl1->isTabVisible(3));
  EXPECT_FALSE(dlg.chbfilerights->isChecked());
  EXPECT_FALSE(dlg.modified());
  for (const auto& part : dlg.rights) EXPECT_FALSE(part.edit->isEnabled());
  dlg.chbfilerights->click();
  EXPECT_FALSE(dlg.btnsettodefalut->isEnabled());  // another tab is shown
  dlg.PageControl1->setCurrentWidget(dlg.TabSheet4);
  EXPECT_TRUE(dlg.btnsettodefalut->isEnabled());
  for (const auto& part : dlg.rights) EXPECT_TRUE(part.edit->isEnabled());
  dlg.btnsettodefalutClick();
  EXPECT_EQ(dlg.rights[0].list->count(), 0);
  EXPECT_FALSE(dlg.rights[0].removeAll->isEnabled());
  EXPECT_EQ(dlg.rights[2].list->count(), 13);
  EXPECT_TRUE(dlg.fileRightsChanged());
  dlg.PageControl1->setCurrentWidget(dlg.TabSheet1);
  EXPECT_FALSE(dlg.btnsettodefalut->isEnabled());
}

}  // namespace
