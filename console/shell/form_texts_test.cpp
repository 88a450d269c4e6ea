/*
 * Checks the language file loaders and the comma splitter against real Qt widgets. A loader case
 * writes a small ini file under a temporary directory, builds a window whose controls carry the
 * object names the keys refer to, runs one loader and then reads the result back. Texts with a
 * control are read from the widget, and the rest (messages, status text, free texts) from the
 * FormTexts that belongs to the window. The splitter tests need no file and work on a bare list
 * widget.
 */
#include "console/shell/form_texts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

using px::FormTexts;
using px::test::find;

class LanguageTest : public ::testing::Test {
 protected:
  // The application object has to exist before a test body creates its first widget, so it is
  // requested here and not in the single tests.
  void SetUp() override {
    px::test::app();
    root_.make_sysroot();
  }
  // Writes the text under root_ and returns its path. Calls with the default name share one path,
  // so a test must finish loading the first text before it calls this again.
  QString lan(const std::string& text, const std::string& name = "language.ini") {
    EXPECT_TRUE(px::test::write_file(root_.sub(name), text));
    return QString::fromStdString(root_.sub(name));
  }
  // Throws on an unknown loader name, so a misspelt name fails that test with the name in the
  // message instead of dereferencing null.
  static const px::FormLoader& loader(const char* name) {
    const px::FormLoader* l = px::FindFormLoader(QString::fromLatin1(name));
    if (l == nullptr) throw std::runtime_error(name);
    return *l;
  }

  px::test::TempDir root_{"lan"};
};

// A window shaped like the password prompt and the report-path picker:
// a caption, a label, two buttons.
struct SmallForm {
  // Has to stay the first member: the label and buttons take its address as parent in their
  // initializers, and the window deletes them when it is destroyed.
  QWidget window;
  QLabel* label = new QLabel(QStringLiteral("Enter Password"), &window);
  QPushButton* ok = new QPushButton(QStringLiteral("Ok"), &window);
  QPushButton* cancel = new QPushButton(QStringLiteral("Cancel"), &window);
  SmallForm() {
    window.setObjectName(QStringLiteral("Tfrmpassword"));
    window.setWindowTitle(QStringLiteral("Password"));
    label->setObjectName(QStringLiteral("lblPassword"));  // the key spells it "LBLpassword"
    ok->setObjectName(QStringLiteral("btnok"));
    cancel->setObjectName(QStringLiteral("btncancel"));
  }
};

// Three states of a key are compared. For most texts an empty value counts as missing and the
// designed or built-in text stays. The allow-list hint differs: a missing key gives the built-in
// sentence, but an empty value really empties it.
TEST_F(LanguageTest, EachKindOfTextWhenTheKeyIsMissingEmptyOrGiven) {
  // [Rpath]: caption and buttons (control texts), the drive message
  // (message with a built-in text) and [Common] "TXTmodified" (status).
  // [Genadmin]: a hint, a free text and an allow-list hint.
  struct Case {
    // Null stands for the case in which the language file does not exist.
    const char* file;
    const char* caption;
    const char* ok;
    const char* drive;
    const char* status;
    const char* hint;       // tool tip of BtnReport
    const char* blockHint;  // free text HINTeddelattachment
    const char* allowHint;  // free text HintAllowAttachment
  };
  // Built-in text, expected only when the key is absent altogether.
  const char* kAllow = "Only Allow Attachments e.g. *.exe, *.com, happy99.exe etc";
  const Case cases[] = {
      // No file at all.
      {nullptr, "Select Path", "Ok", "drive is not accessible! ", "Modified", "designed tip", "kept", kAllow},
      // Keys present with empty values.
      {"[Rpath]\nFRMcaption=\nBTNok=\nMSGdriveisnotaccessible=\n[Common]\nTXTmodified=\n"
       "[Genadmin]\nHINTbtnreport=\nHINTeddelattachment=\nHintAllowAttachment=\n",
       "Select Path", "Ok", "drive is not accessible! ", "Modified", "designed tip", "kept", ""},
      // Values.
      {"[Rpath]\nFRMcaption=Pfad\nBTNok=Gut\nMSGdriveisnotaccessible=Laufwerk fehlt\n[Common]\nTXTmodified=Geändert\n"
       "[Genadmin]\nHINTbtnreport=Berichtsordner\nHINTeddelattachment=Typen löschen\nHintAllowAttachment=Nur diese\n",
       "Pfad", "Gut", "Laufwerk fehlt", "Geändert", "Berichtsordner", "Typen löschen", "Nur diese"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
    // Nothing in this test writes "none.ini", so the loader is handed a path to a file that is not
    // there.
    const QString file = c.file != nullptr ? lan(c.file) : QString::fromStdString(root_.sub("none.ini"));
    SmallForm picker;
    // Replaces the caption SmallForm sets, so that the expected "Select Path" can only be this
    // designed title left alone.
    picker.window.setWindowTitle(QStringLiteral("Select Path"));
    px::LoadFormTexts(loader("LoadRPathTexts"), &picker.window, file, false);
    EXPECT_EQ(picker.window.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(picker.ok->text(), QString::fromUtf8(c.ok));
    // No case gives a key for this button, so its designed text must survive every load.
    EXPECT_EQ(picker.cancel->text(), "Cancel");
    const FormTexts* texts = FormTexts::of(&picker.window);
    EXPECT_EQ(texts->message("MSGdriveisnotaccessible"), QString::fromUtf8(c.drive));
    // The status text and the message "TXTmodified" are two ways to the same value, which comes
    // from [Common] and not from the loader's own section.
    EXPECT_EQ(texts->statusText(), QString::fromUtf8(c.status));
    EXPECT_EQ(texts->message("TXTmodified"), QString::fromUtf8(c.status));

    QWidget page;
    auto* report = new QPushButton(&page);
    report->setObjectName(QStringLiteral("BtnReport"));
    report->setToolTip(QStringLiteral("designed tip"));
    // Set before loading, so that "kept" afterwards shows that a missing or empty key leaves an
    // earlier free text alone.
    FormTexts::of(&page)->setFreeText(QStringLiteral("HINTeddelattachment"), QStringLiteral("kept"));
    px::LoadFormTexts(loader("LoadGenAdminTexts"), &page, file, false);
    EXPECT_EQ(report->toolTip(), QString::fromUtf8(c.hint));
    EXPECT_EQ(FormTexts::of(&page)->freeText("HINTeddelattachment"), QString::fromUtf8(c.blockHint));
    // Asked for in lower case although the key is spelt "HintAllowAttachment": free texts are
    // found ignoring case.
    EXPECT_EQ(FormTexts::of(&page)->freeText("hintallowattachment"), QString::fromUtf8(c.allowHint));
    // Every message has its text after loading, given or built in.
    EXPECT_EQ(FormTexts::of(&page)->message("lbllastupdate"), "Last Update : ");
  }
}

// Object names and file keys differ in case here on purpose, for example "GBIncoming" in the file
// and "gbincoming" on the group box.
TEST_F(LanguageTest, TargetsAreFoundIgnoringCaseAndOneKeyServesEveryControlItNames) {
  // Shaped like the Advanced Options dialog: "BTNadd" captions all its Add
  // buttons, "lblkb" its three "Kb" labels, "LSVrouting2" a column, and
  // "Msginvalidentry" fills both message texts of that name.
  QWidget dlist;
  // "btninsave" and "btnsave" belong in this list despite their names: they take the text of
  // BTNadd. The key BTNsave goes to BTNMAINSAVE instead, which is checked separately below.
  const QStringList adds{"btndonotreceiveadd", "btninsave",  "btnsave",    "btnadd",       "btninadd",
                         "btnmf1add",          "btnmf2add",  "btnsct1add", "btnrt1add",    "btnmt1add",
                         "btnmt2add",          "btnsct2add", "btnrt2add",  "btninteradd",  "Btndnamailadd",
                         "Btnamailadd",        "btnwhenadd", "btnsmtpadd", "btnclsteradd", "BTNackadd"};
  for (const QString& name : adds) {
    auto* b = new QPushButton(QStringLiteral("Add"), &dlist);
    b->setObjectName(name);
  }
  auto* main = new QPushButton(QStringLiteral("Save"), &dlist);
  main->setObjectName(QStringLiteral("BTNMAINSAVE"));
  for (const char* kb : {"kb1", "kb2", "kb3"}) (new QLabel(QStringLiteral("Kb"), &dlist))->setObjectName(kb);
  auto* tabs = new QTabWidget(&dlist);
  // Created without a parent because addTab hands the page to the tab widget. The caption is held
  // by the tab widget, not the page, so the loader has to get from the page's name to its tab.
  auto* sheet = new QWidget;
  sheet->setObjectName(QStringLiteral("tabsmtpsetting"));
  tabs->addTab(sheet, QStringLiteral("SMTP Settings"));
  auto* routing = new QTreeWidget(&dlist);
  routing->setObjectName(QStringLiteral("LSVrouting"));
  // Column numbers in the keys count from 1, so "LSVrouting2" changes header index 1, "Mail
  // Server". Index 0 has no key in the file and stays "User".
  routing->setHeaderLabels({"User", "Mail Server", "Port"});
  auto* group = new QGroupBox(QStringLiteral("Incoming"), &dlist);
  group->setObjectName(QStringLiteral("gbincoming"));

  const QString file =
      lan("[Substitute Domains]\r\nBTNadd=Hinzufügen\r\nBTNsave=Speichern\r\nlblkb=KB\r\ntabsmtpsetting=SMTP\r\n"
          "LSVrouting2=Server\r\nGBIncoming=Eingehend\r\nmsginvalidentry=Ungültig\r\n");
  px::LoadFormTexts(loader("LoadDListTexts"), &dlist, file, false);
  for (const QString& name : adds)
    EXPECT_EQ(find<QPushButton>(&dlist, name)->text(), "Hinzufügen") << name.toStdString();
  EXPECT_EQ(main->text(), "Speichern");
  for (const char* kb : {"kb1", "kb2", "kb3"}) EXPECT_EQ(find<QLabel>(&dlist, kb)->text(), "KB");
  EXPECT_EQ(tabs->tabText(0), "SMTP");
  EXPECT_EQ(routing->headerItem()->text(0), "User");
  EXPECT_EQ(routing->headerItem()->text(1), "Server");
  EXPECT_EQ(group->title(), "Eingehend");
  // These two message names differ only in case and are separate entries. The single key in the
  // file, in a third spelling, must reach both.
  EXPECT_EQ(FormTexts::of(&dlist)->message("Msginvalidentry"), "Ungültig");
  EXPECT_EQ(FormTexts::of(&dlist)->message("MSGinvalidentry"), "Ungültig");

  // Without the value each keeps its own built-in text.
  QWidget fresh;
  // The window has no controls at all, so this also shows that a loader passes over targets it
  // cannot find. The call overwrites the file used above, which is no longer needed.
  px::LoadFormTexts(loader("LoadDListTexts"), &fresh, lan("[Substitute Domains]\r\n"), false);
  // Two different built-in texts prove that messages, unlike free texts, are told apart by case.
  EXPECT_EQ(FormTexts::of(&fresh)->message("Msginvalidentry"), "This Entry Exists found in ");
  EXPECT_EQ(FormTexts::of(&fresh)->message("MSGinvalidentry"), "Invalid Entry!");
}

// One file is loaded for both editions. With the partner flag the caption comes from
// FRMcaptionForOxbarrow, while the ordinary menu and page title keys are ignored and those texts
// stay as designed or built in.
TEST_F(LanguageTest, PartnerEditionReadsItsOwnKeysOnly) {
  const QString file =
      lan("[Smtp_Admin]\nFRMcaption=Console\nMENUparceloxmessages=Messages\n"
          "FRMcaptionForOxbarrow=Oxbarrow Console\n"
          "[Msgparcelox]\nFRMcaption=Warnings\n");
  struct Case {
    bool partner;
    const char* caption;
    const char* menu;
    const char* pageTitle;
  };
  for (const Case& c : {Case{false, "Console", "Messages", "Warnings"},
                        Case{true, "Oxbarrow Console", "Parcelox &Messages", "Parcelox Messages"}}) {
    SCOPED_TRACE(c.partner);
    QWidget admin;
    auto* menu = new QAction(QStringLiteral("Parcelox &Messages"), &admin);
    menu->setObjectName(QStringLiteral("MenuScanMsg"));
    px::LoadFormTexts(loader("LoadAdminTexts"), &admin, file, c.partner);
    EXPECT_EQ(FormTexts::of(&admin)->message("FRMcaption"), c.caption);
    EXPECT_EQ(menu->text(), c.menu);
    // Both sections of the file have an FRMcaption, so the message of the second one carries its
    // section name in front to keep the two apart.
    EXPECT_EQ(FormTexts::of(&admin)->message("Msgparcelox/FRMcaption"), c.pageTitle);
  }
  // A file that gives only the partner caption changes nothing outside it.
  QWidget admin;
  // With the flag off the partner key is not read even when it is the only one present, so the
  // built-in caption appears, trailing blank included.
  px::LoadFormTexts(loader("LoadAdminTexts"), &admin, lan("[Smtp_Admin]\nFRMcaptionForOxbarrow=Oxbarrow\n"), false);
  EXPECT_EQ(FormTexts::of(&admin)->message("FRMcaption"), "Parcelox Administrator ");
}

// Goes through LoadAdminTexts, which takes no flag and has to find it itself. WIN.INI changes from
// 1 to 0 between the two passes, so a flag remembered from the first call would fail the second.
TEST_F(LanguageTest, PartnerFlagComesFromWinIni) {
  const QString file = lan("[Smtp_Admin]\nFRMcaption=Console\nFRMcaptionForOxbarrow=Oxbarrow Console\n");
  px::DesktopContext ctx;
  ctx.languageFile = file;
  for (const auto& [winIni, caption] : {std::pair{"[Parcelox]\r\nOxbarrow=1\r\n", "Oxbarrow Console"},
                                        std::pair{"[Parcelox]\r\nOxbarrow=0\r\n", "Console"}}) {
    std::filesystem::create_directories(px::sysroot() + "/windows");
    ASSERT_TRUE(px::test::write_file(px::sysroot() + "/windows/WIN.INI", winIni));
    QWidget admin;
    px::LoadAdminTexts(&admin, ctx);
    EXPECT_EQ(FormTexts::of(&admin)->message("FRMcaption"), caption);
  }
}

TEST_F(LanguageTest, LongValuesAreCutAndBothEncodingsReadAlike) {
  // A 3,000-character caption is cut to 2,047 characters.
  SmallForm form;
  // The value is plain ASCII, so its length is the same in bytes and in characters.
  px::LoadFormTexts(loader("LoadPasswordTexts"), &form.window,
                    lan("[Password]\r\nFRMcaption=" + std::string(3000, 'x') + "\r\n"), false);
  EXPECT_EQ(form.window.windowTitle(), QString(2047, u'x'));

  // "é" in Windows-1252 and in UTF-8.
  for (const std::string& e : {std::string("\xE9"), std::string("\xC3\xA9")}) {
    SmallForm f;
    // The accented letter is joined in from a separate string because a hex escape in C++ takes in
    // every hex digit after it, and the "e" that follows is one. In the Windows-1252 pass the byte
    // E9 followed by "e" is not valid UTF-8.
    px::LoadFormTexts(loader("LoadPasswordTexts"), &f.window,
                      lan("[Password]\r\nLBLpassword=Entr" + e + "e\r\nBTNok=\"OK\"\r\n"), false);
    EXPECT_EQ(f.label->text(), QString::fromUtf8("Entrée"));
    // A label left on automatic format would render a value that looks like markup as rich text.
    EXPECT_EQ(f.label->textFormat(), Qt::PlainText);
    EXPECT_EQ(f.ok->text(), "OK");  // quotes dropped as the profile functions do
  }
}

// A QMenu keeps its caption as a title and a QAction as a text, so both kinds are covered. The
// reports entry also shows one loader reading a second section: its caption is the Frmcaption of
// [Report].
TEST_F(LanguageTest, MenuCaptionsAndTheAboutBoxCaption) {
  QWidget admin;
  auto* menu = new QMenu(QStringLiteral("Admin"), &admin);
  menu->setObjectName(QStringLiteral("MENUadmin"));
  auto* reports = new QAction(QStringLiteral("Reports"), &admin);
  reports->setObjectName(QStringLiteral("menureports"));
  px::LoadFormTexts(loader("LoadAdminTexts"), &admin,
                    lan("[Smtp_Admin]\nMENUadmin=Verwaltung\n[Report]\nFrmcaption=Berichte\n"), false);
  EXPECT_EQ(menu->title(), "Verwaltung");
  EXPECT_EQ(reports->text(), "Berichte");

  // The about box: the caption gets the application's title; its title
  // text is set whatever the file holds.
  QWidget about;
  px::LoadFormTexts(loader("LoadAboutTexts"), &about, lan("[Smtp_About]\nFRMcaption=Info\n"), false);
  // The value from the file is followed by a blank and the application name.
  EXPECT_EQ(about.windowTitle(), "Info " + QCoreApplication::applicationName());
  EXPECT_EQ(FormTexts::of(&about)->freeText("title"), "Administrator for Parcelox");
}

// The text is passed by reference and is left holding the last item. For "a,,b" the items are "a",
// an empty one and "b", and "b" remains. "a," ends in an empty item, so nothing remains. Only an
// empty text returns false, and it adds no item.
TEST(SplitCommaToListBox, AppendsEveryItemUntrimmedAndConsumesTheText) {
  // No fixture is used here, so the application object must be requested before the first widget.
  px::test::app();
  struct Case {
    QString text;
    bool result;
    QStringList items;
    QString rest;
  };
  const Case cases[] = {
      {"a,,b", true, {"old", "a", "", "b"}, "b"},
      {"a,", true, {"old", "a", ""}, ""},
      {",a", true, {"old", "", "a"}, "a"},
      {" x@y.example, z", true, {"old", " x@y.example", " z"}, " z"},
      {"", false, {"old"}, ""},
  };
  for (const Case& c : cases) {
    QListWidget list;
    // An entry already in the list shows that the call appends and does not replace.
    list.addItem(QStringLiteral("old"));
    // A copy, because the call changes its argument and the table is const.
    QString text = c.text;
    EXPECT_EQ(px::SplitCommaToListBox(text, &list), c.result) << c.text.toStdString();
    QStringList items;
    for (int i = 0; i < list.count(); ++i) items << list.item(i)->text();
    EXPECT_EQ(items, c.items) << c.text.toStdString();
    EXPECT_EQ(text, c.rest);
  }
  // A sorted list box sorts the items as they come, ignoring case.
  QListWidget sorted;
  sorted.setSortingEnabled(true);
  // The empty item between the two commas is kept and sorts to the front.
  QString text = QStringLiteral("b@x,A@x,,c@x");
  px::SplitCommaToListBox(text, &sorted);
  QStringList items;
  for (int i = 0; i < sorted.count(); ++i) items << sorted.item(i)->text();
  EXPECT_EQ(items, (QStringList{"", "A@x", "b@x", "c@x"}));
}

}  // namespace
