/*
 * Drives a real TAdmin window against settings files in a temporary directory, with stub pages in
 * place of the real settings pages. A typical test writes the ini files, fills units_, starts the
 * console, then acts through menu items, tool buttons and page controls. Results are read back
 * from the window, from the files on disk and from events_, where the stubs note their discards.
 * Files and units must be in place before the start, because the constructor reads them and the
 * pages are made at the first showing. Questions to the user are answered by a recorder or handler
 * installed before the action that raises them.
 */
#include "console/shell/main_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <regex>

#include "console/shell/stub_page.h"
#include "desktop/common/clock.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/msgbox_seam.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/setting_catalogue.h"

namespace {

using px::ConsolePage;
using px::TAdmin;
using px::test::find;
using px::test::MessageBoxRecorder;

// A main ini whose values the stub pages save as they are.
const std::string kIni = "[General]\r\nDisplaySplash=1\r\n[ZipUnzip]\r\nMinCompressionPercentage=25\r\n";

// TAdmin keeps only a reference to the units, so units_ lives in the fixture and outlasts every
// window a test makes as a local.
class AdminTest : public ::testing::Test {
 protected:
  // The default files let a start-up succeed: a main ini without a password, and an smtp.ini with
  // the domain that the caption later ends in.
  void SetUp() override {
    px::test::app();
    dir_.make_sysroot();
    install_ = dir_.mkdir("install");
    write("Parcelox.ini", kIni);
    write("smtp.ini", "[Config]\r\nThisDomain=example.org\r\n");
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
  // recorded.
  void write(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(px::test::write_file(install_ + "/" + name, text));
  }
  std::string read(const std::string& name) const { return px::test::read_file(install_ + "/" + name); }
  QString dir() const { return QString::fromStdString(install_); }
  // Showing the window is what makes the pages, so a console that ended in its constructor is
  // returned unshown and has none. The caller owns the window, and a second start within a test
  // needs the first one destroyed, or it counts as a second console.
  std::unique_ptr<TAdmin> start(const QStringList& args = {}) {
    auto admin = std::make_unique<TAdmin>(units_, args, dir());
    if (!admin->terminated()) admin->show();
    return admin;
  }
  // Gives the class names of the open pages in the order they were made, whichever page is in
  // front.
  static QStringList openPages(TAdmin& admin) {
    QStringList out;
    for (QMdiSubWindow* w : admin.mdiArea->subWindowList(QMdiArea::CreationOrder)) out << w->widget()->objectName();
    return out;
  }

  px::test::TempDir dir_{"admin"};
  std::string install_;
  px::ConsoleUnits units_;
  std::vector<std::string> events_;
};

TEST_F(AdminTest, PagesAreMadeInTheirOrderAndTheirMenuItemsCheckedWhileTheyExist) {
  // Registered as scanner, compression, content, warning, but expected below as compression,
  // scanner, content, warning: the order comes from the page slots, not from the registration.
  px::stub::addStubPages(
      units_, &events_,
      {&px::kScannerAdminPage, &px::kCompressionPage, &px::kContentControlPage, &px::kWarningMessagesPage});
  auto admin = start();
  EXPECT_EQ(openPages(*admin), (QStringList{"TComCtrl", "TGenAdmin", "TCCtrl", "Tmsgparcelox"}));
  // The scanner administration page is in front.
  EXPECT_EQ(admin->mdiArea->activeSubWindow()->widget()->objectName(), "TGenAdmin");
  for (const char* item : {"MenuScAdmin", "MenuComCtrl", "MenuCCon", "MenuScanMsg"}) {
    EXPECT_TRUE(admin->menuItem(item)->isEnabled()) << item;
    EXPECT_TRUE(admin->menuItem(item)->isChecked()) << item;
  }
  // Pages not built in: their items and buttons are disabled.
  for (const char* item : {"menugateway", "menuscancctrl"}) EXPECT_FALSE(admin->menuItem(item)->isEnabled()) << item;
  // A page's button follows its unit, while Exit belongs to the window itself and works without
  // one.
  EXPECT_FALSE(admin->toolButton("tbtngateway")->isEnabled());
  EXPECT_TRUE(admin->toolButton("tbtncomctrl")->isEnabled());
  EXPECT_TRUE(admin->toolButton("tbtnexit")->isEnabled());
  // Shortcuts as designed.
  EXPECT_EQ(admin->menuItem("MenuComCtrl")->shortcut(), QKeySequence("Ctrl+P"));
  EXPECT_EQ(admin->menuItem("MenuExit")->shortcut(), QKeySequence("Ctrl+T"));
  EXPECT_FALSE(admin->menuItem("menulinks")->isVisible());

  // Choosing an open page brings it to the front without a second one.
  admin->menuItem("MenuComCtrl")->trigger();
  EXPECT_EQ(openPages(*admin).count("TComCtrl"), 1);
  EXPECT_TRUE(admin->menuItem("MenuComCtrl")->isChecked());
  EXPECT_EQ(admin->mdiArea->activeSubWindow()->widget()->objectName(), "TComCtrl");

  // Its Exit closes it: the item is unchecked, the page-closed flag set.
  find<QPushButton>(admin->page(px::kCompressionPage), "btnexit")->click();
  // The page may leave the frame only after events have run, so the test waits for it instead of
  // checking straight after the click.
  ASSERT_TRUE(px::test::spinUntil([&] { return !openPages(*admin).contains("TComCtrl"); }));
  EXPECT_FALSE(admin->menuItem("MenuComCtrl")->isChecked());
  EXPECT_TRUE(admin->pageClosedFlag);
  // The tool button makes a fresh page.
  admin->toolButton("tbtncomctrl")->click();
  EXPECT_EQ(openPages(*admin).count("TComCtrl"), 1);
  EXPECT_TRUE(admin->menuItem("MenuComCtrl")->isChecked());
  // Making a page clears the flag that closing one had set; the test of minimised pages further
  // down depends on that flag.
  EXPECT_FALSE(admin->pageClosedFlag);
}

TEST_F(AdminTest, AnEditShowsModifiedInPanelZero) {
  // Written before the start, since the shared captions are loaded from it; "Changed" then shows
  // that the panel text is not fixed.
  write("language.ini", "[Common]\r\nTXTmodified=Changed\r\n");
  px::stub::addStubPages(units_, &events_, {&px::kCompressionPage});
  auto admin = start();
  find<QLineEdit>(admin->page(px::kCompressionPage), "edsender")->setText("admin");
  EXPECT_EQ(admin->statusPanel0->text(), "Changed");
  EXPECT_TRUE(admin->page(px::kCompressionPage)->isModified());
}

TEST_F(AdminTest, ClosingAModifiedPageAsksYesNoCancel) {
  // One answer to the question and its outcome. Only whether `stored` is empty matters below; the
  // value searched for in the ini is always "edited".
  struct Case {
    const char* answer;
    bool stillOpen;
    const char* stored;  // WarningMailsFromUser afterwards
  };
  for (const Case& c : {Case{"Cancel", true, ""}, Case{"No", false, ""}, Case{"Yes", false, "edited"}}) {
    SCOPED_TRACE(c.answer);
    write("Parcelox.ini", kIni);
    // Drops the previous round's stub pages before adding them anew. No window refers to units_
    // here, because the last round's admin was destroyed at the end of its body.
    units_ = {};
    px::stub::addStubPages(units_, &events_, {&px::kScannerAdminPage});
    auto admin = start();
    ConsolePage* page = admin->page(px::kScannerAdminPage);
    find<QLineEdit>(page, "edsender")->setText("edited");
    MessageBoxRecorder boxes({c.answer});
    find<QPushButton>(page, "btnexit")->click();
    // After "Cancel" the page never goes, so the wait runs out and gets the short limit of 200;
    // the other answers may take up to 20000. The result is ignored because the check of page()
    // below decides.
    px::test::spinUntil([&] { return admin->page(px::kScannerAdminPage) == nullptr; }, c.stillOpen ? 200 : 20000);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].kind, 3);
    EXPECT_EQ(boxes.shown()[0].caption, "Confirmation");
    EXPECT_EQ(boxes.shown()[0].text, "Do you wish to save Changes?");  // the stub's texts
    EXPECT_EQ(admin->page(px::kScannerAdminPage) != nullptr, c.stillOpen);
    EXPECT_EQ(admin->menuItem("MenuScAdmin")->isChecked(), c.stillOpen);
    // `page` is a plain pointer and may be read only while the page is still open; after "No" or
    // "Yes" it no longer points to a live page.
    if (c.stillOpen) {
      EXPECT_TRUE(page->isModified());
      EXPECT_EQ(find<QLineEdit>(page, "edsender")->text(), "edited");
    }
    const std::string text = read("Parcelox.ini");
    // Both sides are bools: the edit must be in the file exactly when `stored` is not empty. For
    // "No" the text is absent and `stored` is "", so false equals false.
    EXPECT_EQ(text.find("WarningMailsFromUser=edited") != std::string::npos, *c.stored != '\0') << text;
  }
}

TEST_F(AdminTest, RefreshallnoDiscardsModifiedPagesInItsOrderAndSkipsClosedOnes) {
  px::stub::addStubPages(units_, &events_);
  auto admin = start();
  // Edits every page, so that a page missing from the discards below was skipped for being closed
  // and not for being unmodified.
  for (const px::PageSlot* slot : px::kPageSlots) {
    find<QLineEdit>(admin->page(*slot), "edsender")->setText(QString::fromLatin1(slot->className));
  }
  {
    MessageBoxRecorder boxes({"No"});
    find<QPushButton>(admin->page(px::kContentControlPage), "btnexit")->click();
    ASSERT_TRUE(px::test::spinUntil([&] { return admin->page(px::kContentControlPage) == nullptr; }));
  }
  find<QLineEdit>(admin->page(px::kScanControlPage), "edsender")->setText("x");
  // Closing with "No" may have noted events of its own; they are dropped so that the list below
  // holds only what refreshallno does.
  events_.clear();
  admin->refreshallno();
  // Six pages were edited and one closed, which leaves five discards, without TCCtrl. The sequence
  // matters, as pagesBy sorts the open pages by a slot member that the calling routine picks.
  EXPECT_EQ(events_, (std::vector<std::string>{"TComCtrl.discard", "TGenAdmin.discard", "TScancctrl.discard",
                                               "Tmsgparcelox.discard", "Tgatewayf.discard"}));
  for (const px::PageSlot* slot : px::kPageSlots) {
    if (ConsolePage* p = admin->page(*slot)) {
      EXPECT_FALSE(p->isModified()) << slot->className;
      EXPECT_EQ(find<QLineEdit>(p, "edsender")->text(), "postmaster") << slot->className;
    }
  }
  // Unmodified pages are left alone.
  events_.clear();
  // The first call left no page modified, so a second one must find nothing to discard.
  admin->refreshallno();
  EXPECT_TRUE(events_.empty());
}

TEST_F(AdminTest, AMinimisedPageIsMaximisedUnlessAPageClosedSince) {
  px::stub::addStubPages(units_, &events_, {&px::kCompressionPage, &px::kContentControlPage, &px::kScannerAdminPage});
  auto admin = start();
  // The QMdiSubWindow is the parent of the page widget. Use this only for an open page, since
  // page() gives null for a closed one.
  auto frame = [&](const px::PageSlot& s) { return qobject_cast<QMdiSubWindow*>(admin->page(s)->parentWidget()); };
  frame(px::kCompressionPage)->showMinimized();
  // No page has closed yet, so pageClosedFlag is false and choosing the page maximises it again.
  admin->menuItem("MenuComCtrl")->trigger();
  EXPECT_TRUE(frame(px::kCompressionPage)->isMaximized());

  // The same steps, but with another page closed in between. That sets pageClosedFlag, and
  // choosing the page now leaves it minimised.
  frame(px::kCompressionPage)->showMinimized();
  find<QPushButton>(admin->page(px::kContentControlPage), "btnexit")->click();
  ASSERT_TRUE(px::test::spinUntil([&] { return admin->page(px::kContentControlPage) == nullptr; }));
  admin->menuItem("MenuComCtrl")->trigger();
  EXPECT_TRUE(frame(px::kCompressionPage)->isMinimized());
}

TEST_F(AdminTest, LeavingAModifiedPageAsksWhetherToSave) {
  px::stub::addStubPages(units_, &events_, {&px::kCompressionPage, &px::kScannerAdminPage});
  auto admin = start();
  // The scanner page is in front after the start, so choosing another page's menu item means
  // leaving this one with its edit.
  find<QLineEdit>(admin->page(px::kScannerAdminPage), "edsender")->setText("edited");
  MessageBoxRecorder boxes({"No"});
  events_.clear();
  admin->menuItem("MenuComCtrl")->trigger();
  ASSERT_EQ(boxes.shown().size(), 1u);
  // Leaving a page shows a box of kind 2, while closing one shows kind 3, whose answers include
  // "Cancel".
  EXPECT_EQ(boxes.shown()[0].kind, 2);
  // "No" discards the edit of the page being left; the compression page was never edited and adds
  // no event.
  EXPECT_EQ(events_, std::vector<std::string>{"TGenAdmin.discard"});
  EXPECT_FALSE(admin->page(px::kScannerAdminPage)->isModified());
  EXPECT_EQ(admin->statusPanel0->text(), "");
}

TEST_F(AdminTest, ClosingTheWindowAsksEveryPageAndOneCancelStopsIt) {
  px::stub::addStubPages(units_, &events_, {&px::kCompressionPage, &px::kScannerAdminPage});
  auto admin = start();
  find<QLineEdit>(admin->page(px::kCompressionPage), "edsender")->setText("edited");
  {
    MessageBoxRecorder boxes({"Cancel"});
    EXPECT_FALSE(admin->close());
    EXPECT_TRUE(admin->isVisible());
    // Two pages are open but only the edited one asks, and its "Cancel" is enough to make close()
    // return false.
    EXPECT_EQ(boxes.shown().size(), 1u);
  }
  MessageBoxRecorder boxes({"Yes"});
  EXPECT_TRUE(admin->close());
  // The page saves during the close, so the edit is already in the file when close() returns.
  EXPECT_NE(read("Parcelox.ini").find("WarningMailsFromUser=edited"), std::string::npos);
}

// At a session end nobody answers: the end comes while a page asks whether
// to save, and the console closes without asking again, leaves the edit
// unsaved and hands its files over.
TEST_F(AdminTest, ASessionEndClosesWithoutWaitingOnAQuestion) {
  px::stub::addStubPages(units_, &events_, {&px::kCompressionPage});
  auto admin = start();
  find<QLineEdit>(admin->page(px::kCompressionPage), "edsender")->setText("edited");
  int asked = 0;
  // A plain handler instead of the recorder, because the session has to end from inside the open
  // question. Control runs from close() to the page's question, into this handler and
  // endSession(), then back out through the same calls.
  const px::MessageBoxHandler previous = px::setMessageBoxHandler([&](const px::MessageBoxRequest&) {
    ++asked;
    admin->endSession();  // SIGTERM while the question is open
    return QStringLiteral("Close");
  });
  admin->close();
  // The result of the first close is left unchecked. What counts is that this one succeeds and
  // that `asked` stays at 1.
  EXPECT_TRUE(admin->close());
  // Put back before the test ends, because the handler holds references to `asked` and `admin`,
  // which die with this function.
  px::setMessageBoxHandler(previous);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(admin->isVisible());
  EXPECT_EQ(read("Parcelox.ini").find("edited"), std::string::npos);
  // The hand-over ran: the main ini has its registry mirror.
  EXPECT_TRUE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(install_ + "/Parcelox.ini") + "\\General"));
}

// A verinfo.ini that cannot be read (here a FIFO in its place) is said in
// the caption where the version stands, not shown as no version.
TEST_F(AdminTest, AnUnreadableVerinfoIniIsSaidInTheCaption) {
  // Opening a FIFO for plain reading blocks until someone writes to it, so a start-up that did so
  // would hang here rather than fail.
  ASSERT_EQ(::mkfifo((install_ + "/verinfo.ini").c_str(), 0660), 0);
  auto admin = start();
  EXPECT_EQ(admin->windowTitle(),
            "Parcelox Administrator  [verinfo.ini cannot be read: it is a FIFO (named pipe), not a file] -example.org");
}

TEST_F(AdminTest, CaptionsFromTheLanguageFileOrInEnglish) {
  write("verinfo.ini", "[General]\r\nVersion=3.2\r\n");
  {
    // The inner block destroys this window before the second start below, which would otherwise
    // find a running console and end.
    auto admin = start();
    EXPECT_EQ(admin->windowTitle(), "Parcelox Administrator  v3.2-example.org");
    EXPECT_EQ(admin->context().captions.warning, "Warning");
    EXPECT_EQ(admin->context().buttons.cancel, "Cancel");
    EXPECT_EQ(admin->ignoreCaption, "Ignore");
    EXPECT_EQ(admin->menuItem("MenuSpScreen")->text(), "Splash Screen Enabled");
    EXPECT_TRUE(admin->menuItem("MenuSpScreen")->isChecked());
    EXPECT_EQ(admin->menuItem("MenuScAdmin")->text(), "&Scanner Administration");
  }
  // A version of blanks counts as none: the caption then goes from the title straight to
  // "-example.org", without the " v" part.
  write("verinfo.ini", "[General]\r\nVersion= \r\n");
  write("Parcelox.ini", "[General]\r\nDisplaySplash=0\r\n");
  write("language.ini",
        "[Common]\r\nwarningcaption=Warnung\r\nBTNcancel=Abbrechen\r\nBTNignore=Ignorieren\r\n"
        "[Smtp_Admin]\r\nFRMcaption=Verwaltung\r\nMENUscanneradministration=Scanner\r\n"
        "MENUsplashscreendisable=Ohne Startbild\r\n");
  auto admin = start();
  EXPECT_EQ(admin->windowTitle(), "Verwaltung -example.org");
  EXPECT_EQ(admin->context().captions.warning, "Warnung");
  // The language file has no entry for this caption, so it stays English while its neighbours are
  // translated: the fallback works per entry, not per file.
  EXPECT_EQ(admin->context().captions.error, "Error");
  EXPECT_EQ(admin->context().buttons.cancel, "Abbrechen");
  EXPECT_EQ(admin->ignoreCaption, "Ignorieren");
  EXPECT_EQ(admin->menuItem("MenuScAdmin")->text(), "Scanner");
  // DisplaySplash=0 both picks the "disable" text and unchecks the item; with 1, as in the first
  // half, it is the "Enabled" text and a check mark.
  EXPECT_EQ(admin->menuItem("MenuSpScreen")->text(), "Ohne Startbild");
  EXPECT_FALSE(admin->menuItem("MenuSpScreen")->isChecked());
}

TEST_F(AdminTest, ChangeLogLinesBeginWithTheDate) {
  // The report directory is read once at start-up, so it has to be in the main ini, and the folder
  // made, before the window exists.
  write("Parcelox.ini", "[General]\r\nReportDirectory=" + install_ + "/Log\r\n");
  dir_.mkdir("install/Log");
  px::setClock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
  auto admin = start();
  admin->updatelog("Duplicate entries found in MXCACHE.INI for Domain a.example.");
  admin->updatelog("second");
  // The test clock is set outside the fixture and would outlast this test, so it is cleared once
  // both lines are written.
  px::setClock({});
  const std::string log = read("Log/quarvel.log");
  // The test clock runs on from its start, so a slow start-up may pass a second or more.
  EXPECT_TRUE(std::regex_search(log, std::regex("^04-Mar-2026 05:0[6-9]:[0-5][0-9] "))) << log;
  EXPECT_NE(log.find("Domain a.example.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" second\r\n"), std::string::npos);
}

TEST_F(AdminTest, StartUpBySwitchAndSettingsFiles) {
  // A start-up situation and its outcome. An empty `message` means no box at all; `set_aside`
  // matters only with a message and tells whether the main ini is moved away or both files must
  // stay untouched.
  struct Case {
    const char* name;
    QStringList args;
    std::function<void()> prepare;
    bool terminated;
    std::string message;    // the one box shown, "" for none
    bool set_aside = true;  // with the message, the main ini goes aside
  };
  // The length is given because the text is full of NUL bytes, at which a plain C string would
  // end. It is 2 bytes of byte order mark plus 24 characters of 2 bytes, 50 in all; cutting it to
  // 49 leaves half a character.
  const std::string kUtf16Smtp("\xFF\xFE[\0C\0o\0n\0f\0i\0g\0]\0\r\0\n\0T\0h\0i\0s\0D\0o\0m\0a\0i\0n\0=\0x\0\r\0\n\0",
                               50);
  // Two kinds of error are told apart. A settings file that is missing or lacks its domain sends
  // the main ini aside, while one that cannot be read whole is left as it is. In the NUL case the
  // offset is 11 because "[General]" takes 9 bytes and the line end 2.
  const Case cases[] = {
      {"interactive", {}, [] {}, false, ""},
      {"gateway first", {"/g"}, [] {}, false, ""},
      {"unknown switch", {"/zz"}, [] {}, true, ""},
      {"splash only", {"/l"}, [] {}, true, ""},
      {"switches are exact", {"/G"}, [] {}, true, ""},
      {"no smtp.ini", {}, [this] { std::filesystem::remove(install_ + "/smtp.ini"); }, true, "Cannot find Smtp.ini!"},
      {"no domain", {}, [this] { write("smtp.ini", "[Config]\r\nThisDomain=\r\n"); }, true, "Error in Smtp.ini!"},
      {"smtp.ini in UTF-16", {}, [&] { write("smtp.ini", kUtf16Smtp); }, false, ""},
      {"smtp.ini in UTF-16 cut short",
       {},
       [&] { write("smtp.ini", kUtf16Smtp.substr(0, 49)); },
       true,
       "Cannot read " + install_ +
           "/smtp.ini whole: it is UTF-16 text with an odd number of bytes (cut short). "
           "The console changes nothing in it.",
       false},
      {"main ini with a stray NUL",
       {},
       [this] { write("Parcelox.ini", std::string("[General]\r\n\0x=1\r\n", 18)); },
       true,
       "Cannot read " + install_ +
           "/Parcelox.ini whole: it holds a NUL byte at offset 11 inside its text. "
           "The console changes nothing in it.",
       false},
      // Last: the install folder becomes the group's, where a member put a
      // link to another account's settings in place of the main ini.
      {"main ini swapped for a link",
       {},
       [this] {
         const std::string secret = dir_.sub("others.ini");
         ASSERT_TRUE(px::test::write_file(secret, "[General]\r\nDisplaySplash=0\r\nUserpassword=hunter2\r\n"));
         // The group's write permission is what makes the folder one that others can write, the
         // condition named in the expected message.
         ASSERT_EQ(::chmod(install_.c_str(), 02770), 0);
         // create_symlink throws when the path already exists, so the ordinary file has to go
         // first.
         std::filesystem::remove(install_ + "/Parcelox.ini");
         std::filesystem::create_symlink(secret, install_ + "/Parcelox.ini");
       },
       true,
       "Cannot read " + install_ +
           "/Parcelox.ini whole: it is a symbolic link in a folder others can write, and is not followed. "
           "The console changes nothing in it.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("Parcelox.ini", "[General]\r\nDisplaySplash=0\r\n");
    write("smtp.ini", "[Config]\r\nThisDomain=example.org\r\n");
    // Without this, a backup left by an earlier round could pass for one made in this round.
    std::filesystem::remove(install_ + "/Parcelox.ini.bak");
    c.prepare();
    // Taken after prepare(), so the comparison covers the damaged files as the console finds them.
    const std::string ini_before = read("Parcelox.ini"), smtp_before = read("smtp.ini");
    MessageBoxRecorder boxes;
    auto admin = start(c.args);
    EXPECT_EQ(admin->terminated(), c.terminated);
    if (!c.message.empty() && !c.set_aside) {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text.toStdString(), c.message);
      EXPECT_EQ(read("Parcelox.ini"), ini_before);
      EXPECT_EQ(read("smtp.ini"), smtp_before);
    } else if (!c.message.empty()) {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text.toStdString(), c.message);
      EXPECT_EQ(boxes.shown()[0].caption, "Error");
      EXPECT_FALSE(std::filesystem::exists(install_ + "/Parcelox.ini"));
      // The backup holds what the round wrote at its start: the main ini is moved aside although
      // the fault lies in smtp.ini.
      EXPECT_EQ(px::test::read_file(install_ + "/Parcelox.ini.bak"), "[General]\r\nDisplaySplash=0\r\n");
    } else {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_TRUE(std::filesystem::exists(install_ + "/Parcelox.ini"));
    }
  }
}

TEST_F(AdminTest, ASecondConsoleBringsTheFirstToTheFrontAndEnds) {
  auto first = start();
  first->showMinimized();
  // Built while `first` is still alive, which is what makes it the second console.
  auto second = std::make_unique<TAdmin>(units_, QStringList{}, dir());
  EXPECT_TRUE(second->terminated());
  EXPECT_FALSE(second->firstInstance);
  // Checked without running events in between, so the first window must have been restored before
  // the second one's constructor returned.
  EXPECT_FALSE(first->isMinimized());
  EXPECT_FALSE(first->terminated());
}

TEST_F(AdminTest, StartUpEntryPointsRunWhenTheirUnitsAreThere) {
  std::vector<std::string> calls;
  units_.splash = [&](TAdmin&) { calls.push_back("splash"); };
  units_.readtips = [&](TAdmin&) { calls.push_back("readtips"); };
  // Returning false stands for a cancelled prompt.
  units_.passwordPrompt = [&](TAdmin&) {
    calls.push_back("password");
    return false;
  };
  units_.firstRun = [&](TAdmin&) { calls.push_back("firstrun"); };
  // The returned window is a temporary and is gone at the end of the statement, so the starts
  // below are not taken for a second console.
  start();
  // The default main ini exists and has no Userpassword, so neither the first-run dialog nor the
  // prompt is called.
  EXPECT_EQ(calls, (std::vector<std::string>{"splash", "readtips"}));
  // A password set and the prompt cancelled: the console ends.
  calls.clear();
  write("Parcelox.ini", "[General]\r\nUserpassword=ABCD\r\n");
  EXPECT_TRUE(start()->terminated());
  // The cancelled prompt ends the start-up with neither the splash nor the tips called.
  EXPECT_EQ(calls, std::vector<std::string>{"password"});
  // No main ini: set-up with the first-run dialog, then the end.
  calls.clear();
  std::filesystem::remove(install_ + "/Parcelox.ini");
  EXPECT_TRUE(start()->terminated());
  EXPECT_EQ(calls, (std::vector<std::string>{"splash", "firstrun"}));
  // The set-up created the main ini again with its default settings, although the program then
  // ended without a window.
  EXPECT_NE(read("Parcelox.ini").find("DisplaySplash=1\r\n"), std::string::npos);
}

}  // namespace
