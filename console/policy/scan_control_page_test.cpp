/*
 * Exercises the Scan Control page and its bypass policy dialog against a real ini in the fixture's
 * install directory. A test writes the ini, opens the page or dialog so that it loads it, works
 * the widgets, and compares the stored text, the lists and the recorded boxes. The page tests
 * cover loading, adding, removing, refreshing and the length limit. Later tests open two pages or
 * dialogs on one ini to check how their changes are merged, and make the save fail to check what
 * the user is told.
 */
#include "console/policy/scan_control_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLabel>
#include <QTest>
#include <filesystem>

#include "console/policy/policy_test_support.h"
#include "console/policy/policy_widgets.h"
#include "console/policy/scan_control_bypass_dialog.h"
#include "console/shell/admin_glyphs.h"
#include "desktop/common/list_helpers.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/sysroot.h"
#include "utility/setting_catalogue.h"

namespace {

using px::Tfrmadv;
using px::TScancctrl;
using px::test::MessageBoxRecorder;
namespace general = px::keys::general;

using px::policytest::Items;

class ScanControlTest : public px::policytest::PolicyTest {
 protected:
  std::unique_ptr<TScancctrl> open() {
    // The constructor reads the ini, so a test has to seed it before calling open().
    auto page = std::make_unique<TScancctrl>(host());
    page->show();
    return page;
  }
};

TEST_F(ScanControlTest, ListsLoadAtEveryCommaSortedAndSaveJoined) {
  // The two commas in a row enclose an empty item, which is kept, and "Zed" before "amy" shows
  // that the lists are sorted on loading without regard to case.
  ini("[General]\r\nDonotscanmailstouser=b@x.example,,a@x.example\r\nScanmailsonlyfromuser=Zed@y.example,amy@y."
      "example\r\n"
      "Deletemailfromusers=yes\r\n");
  auto page = open();
  EXPECT_EQ(Items(page->doNotScanTo().list), (QStringList{"", "a@x.example", "b@x.example"}));
  EXPECT_EQ(Items(page->scanOnlyFrom().list), (QStringList{"amy@y.example", "Zed@y.example"}));
  EXPECT_TRUE(page->scanOnlyFrom().removeAll->isEnabled());
  EXPECT_FALSE(page->scanOnlyTo().removeAll->isEnabled());
  // The stored "yes" does not count as on; saving the ticked switch below writes "1".
  EXPECT_FALSE(page->cbdeletemailfromuser->isChecked());
  EXPECT_FALSE(page->btnsave->isEnabled());

  page->cbdeletemailfromuser->click();
  EXPECT_TRUE(page->isModified());
  EXPECT_EQ(host().status, "Modified");
  page->btnsave->click();
  EXPECT_FALSE(page->isModified());
  EXPECT_EQ(host().status, "");
  // The empty item sorts first, so the joined text begins with a comma and reads back as the same
  // three items.
  EXPECT_EQ(text(general::kDoNotScanMailsToUser), ",a@x.example,b@x.example");
  EXPECT_EQ(text(general::kScanMailsOnlyFromUser), "amy@y.example,Zed@y.example");
  EXPECT_EQ(text(general::kScanMailsOnlyToUser), "");
  EXPECT_EQ(text(general::kDeleteMailFromUsers), "1");
  page->cbdeletemailfromuser->click();
  page->btnsave->click();
  // Switching off writes an explicit "0" instead of leaving the "1" behind.
  EXPECT_EQ(text(general::kDeleteMailFromUsers), "0");
}

TEST_F(ScanControlTest, ThePartnerEditionTakesItsHeaderPicture) {
  // Set before the page is opened, because the constructor makes the header.
  host().partner = true;
  auto page = open();
  const QPixmap shown = px::test::find<QLabel>(page.get(), QStringLiteral("Image1"))->pixmap();
  EXPECT_EQ(shown.toImage(), px::PartnerHeaderPicture(5).toImage());
  EXPECT_EQ(px::test::find<QLabel>(page.get(), QStringLiteral("pnlhead"))->text(), "Scan Control");
}

TEST_F(ScanControlTest, AddRefusesAndStillMarksThePageModified) {
  ini("[General]\r\nDonotscanmailsfromuser=Bob@x.example\r\n");
  struct Case {
    QString typed;
    QString message;  // "" when taken
  } cases[] = {
      {"", "Nothing to Add !"},
      {"bob@X.EXAMPLE", "Email Id Already Exists!"},
      {"no at sign", "Invalid Email Id Specified!"},
      {"a b@x.example", "Invalid Email Id Specified!"},
      {"carol", "Invalid Email Id Specified!"},
      {"  *@x.example ", ""},
      {"@", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // A new page for each case: nothing is saved, so the list starts again with Bob alone and the
    // page unmodified.
    auto page = open();
    auto& u = page->doNotScanFrom();
    MessageBoxRecorder boxes;
    u.edit->setText(c.typed);
    // Return in the edit adds the entry, without the Add button.
    QTest::keyClick(u.edit, Qt::Key_Return);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(boxes.shown().empty());
      EXPECT_EQ(u.list->count(), 2);
      EXPECT_TRUE(px::ListHasText(u.list, c.typed.trimmed()));
    } else {
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, c.message);
      EXPECT_EQ(boxes.shown()[0].caption, "Warning");
      EXPECT_EQ(Items(u.list), QStringList{"Bob@x.example"});
    }
    // Only an empty edit leaves the page unchanged.
    EXPECT_EQ(page->isModified(), !c.typed.isEmpty());
    // Taken or refused, an entry that was not empty leaves the edit clear for the next one.
    if (!c.typed.isEmpty()) {
      EXPECT_TRUE(u.edit->text().isEmpty());
    }
  }
}

TEST_F(ScanControlTest, DeleteAndRemoveAll) {
  ini("[General]\r\nScanmailsonlytouser=a@x.example,b@x.example\r\n");
  auto page = open();
  auto& u = page->scanOnlyTo();
  MessageBoxRecorder boxes;
  // Called directly to reach the message for a delete with nothing selected; the page must not
  // count that as a change.
  u.Delete();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Type Not Selected! ");
  EXPECT_FALSE(page->isModified());
  u.list->item(0)->setSelected(true);
  EXPECT_TRUE(u.del->isEnabled());
  u.del->click();
  EXPECT_EQ(Items(u.list), QStringList{"b@x.example"});
  EXPECT_TRUE(page->isModified());
  u.removeAll->click();
  EXPECT_EQ(u.list->count(), 0);
  // With the list empty there is nothing left to remove or select, so both buttons go off.
  EXPECT_FALSE(u.removeAll->isEnabled());
  EXPECT_FALSE(u.del->isEnabled());
  page->btnsave->click();
  EXPECT_EQ(text(general::kScanMailsOnlyToUser), "");
}

TEST_F(ScanControlTest, RefreshReloadsOnlyAModifiedPage) {
  ini("[General]\r\nScanmailsonlytouser=a@x.example\r\n");
  auto page = open();
  // Changes the ini behind the open page, so a reload can be told from the values already shown.
  ini("[General]\r\nScanmailsonlytouser=changed@x.example\r\n");
  MessageBoxRecorder boxes({"No"});
  page->refreshClicked();
  // An unmodified page neither asks nor reads again, which is why the list still shows the old
  // address. The "No" given to the recorder is left for the second refresh.
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(Items(page->scanOnlyTo().list), QStringList{"a@x.example"});
  page->scanOnlyTo().edit->setText(QStringLiteral("new@x.example"));
  page->scanOnlyTo().add->click();
  page->refreshClicked();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Do you wish to save Changes?");
  // The "No" drops the added address, and the reload then brings in what was stored meanwhile.
  EXPECT_EQ(Items(page->scanOnlyTo().list), QStringList{"changed@x.example"});
  EXPECT_FALSE(page->isModified());
}

TEST_F(ScanControlTest, AListLongerThanTheEngineReadsIsLoadedWholeAndNotSaved) {
  std::string list;
  // An item has 16 characters, 17 with its comma, so the loop stops at 1177 items and 17 * 1177 -
  // 1 = 20008 characters, above the limit of 19,999. The numbers all have six digits, so the list
  // is in sorted order already and must come back unchanged.
  for (int i = 0; list.size() <= 20000; ++i)
    list += (list.empty() ? "" : ",") + std::to_string(100000 + i) + "@x.example";
  ini("[General]\r\nDonotscanmailstouser=" + list + "\r\nScanmailsonlytouser=a@x.example\r\n");
  auto page = open();
  EXPECT_EQ(px::ListBoxToCommaText(page->doNotScanTo().list).toStdString(), list);
  // A valid change to another list, to show that one list too long holds back the whole save.
  page->scanOnlyTo().removeAll->click();
  const std::string before = iniText();
  MessageBoxRecorder boxes;
  page->btnsave->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_NE(boxes.shown()[0].text.indexOf(u"\"Do Not Scan Mails to User\""), -1) << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(iniText(), before);
  EXPECT_TRUE(page->isModified());
  EXPECT_TRUE(page->btnsave->isEnabled());
  // Shortened below the limit, it is saved.
  for (int i = 0; i < 10; ++i) page->doNotScanTo().list->item(i)->setSelected(true);
  page->doNotScanTo().del->click();
  page->btnsave->click();
  EXPECT_FALSE(page->isModified());
  // Ten items go with a comma each, 170 characters, which leaves 19838 and fits.
  EXPECT_EQ(text(general::kDoNotScanMailsToUser).size(), list.size() - 10 * 17);
}

// Two administrators change one list, each on his own console: the second
// save keeps the first one's additions and removals beside its own.
TEST_F(ScanControlTest, TwoConsolesChangingOneListKeepBothChanges) {
  ini("[General]\r\nDonotscanmailstouser=a@x.example,b@x.example\r\n");
  // A second host on the same install directory plays the other console.
  px::test::TestHost otherHost(install());
  auto a = open();
  auto b = std::make_unique<TScancctrl>(otherHost);
  b->show();
  const auto add = [](TScancctrl& page, const char* address) {
    page.doNotScanTo().edit->setText(address);
    QTest::keyClick(page.doNotScanTo().edit, Qt::Key_Return);
  };
  const auto remove = [](TScancctrl& page, const char* address) {
    // value(0) is a null pointer when nothing matches, so the address must be in the list, spelt
    // exactly like this.
    page.doNotScanTo().list->findItems(address, Qt::MatchExactly).value(0)->setSelected(true);
    page.doNotScanTo().del->click();
  };
  MessageBoxRecorder boxes;
  remove(*a, "a@x.example");
  add(*a, "c@x.example");
  ASSERT_TRUE(a->save());
  // B removes what A kept, adds what A added (spelt otherwise) and one more.
  remove(*b, "b@x.example");
  add(*b, "C@X.example");
  add(*b, "d@x.example");
  ASSERT_TRUE(b->save());
  // B's own changes are applied to what A stored: b goes and d comes. C is there already in A's
  // spelling, so it is not added twice. The a that B still showed is not brought back, since A
  // removed it and B never touched it.
  EXPECT_EQ(text(general::kDoNotScanMailsToUser), "c@x.example,d@x.example");
  EXPECT_EQ(Items(b->doNotScanTo().list), (QStringList{"c@x.example", "d@x.example"}));
  EXPECT_TRUE(boxes.shown().empty());

  // A merged list longer than the engine reads is refused with the page's
  // own box: nothing written, and B keeps its change to save again.
  std::string list;
  // The loop ends at 1176 items of 17 characters, 19992 in all, and the two addresses after it
  // bring the list to 20015. B's own list is short and passes the page's first check, so only the
  // merge can find the excess.
  for (int i = 0; list.size() <= 19980; ++i) list += std::to_string(100000 + i) + "@x.example,";
  list += "c@x.example,d@x.example";
  // Written straight to the ini, past the page, as if another console had saved it.
  ASSERT_TRUE(px::profile_write_string(install() + "Parcelox.ini", "General", "Donotscanmailstouser", list));
  add(*b, "long-enough@x.example");
  const std::string before = iniText();
  EXPECT_FALSE(b->save());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_NE(boxes.shown()[0].text.indexOf(u"\"Do Not Scan Mails to User\""), -1) << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(iniText(), before);
  EXPECT_TRUE(b->isModified());
  // The refused merge must not leak into the page: B shows its own three addresses and none of the
  // long list.
  EXPECT_EQ(Items(b->doNotScanTo().list), (QStringList{"c@x.example", "d@x.example", "long-enough@x.example"}));
}

TEST_F(ScanControlTest, BypassPolicyBoxes) {
  // A missing value shows the default 9, which is 1 + 8, and 6 is 2 + 4. The 16 has none of the
  // four bits, so it is a valid number with four clear boxes, and saving makes it 0. The last
  // three are no plain numbers and raise the error box.
  struct Case {
    const char* stored;  // null: missing
    std::array<bool, 4> boxes;
    bool error;
    const char* saved;  // after ticking nothing: the sum as loaded
  } cases[] = {
      {nullptr, {true, false, false, true}, false, "9"}, {"15", {true, true, true, true}, false, "15"},
      {"16", {false, false, false, false}, false, "0"},  {"6", {false, true, true, false}, false, "6"},
      {"abc", {false, false, false, false}, true, "0"},  {"", {false, false, false, false}, true, "0"},
      {"-1", {false, false, false, false}, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "(missing)");
    ini(c.stored != nullptr ? std::string("[General]\r\nScanControlPolicy=") + c.stored + "\r\n" : "[General]\r\n");
    // Made before the dialog, whose constructor already reports an unreadable value.
    MessageBoxRecorder boxes;
    Tfrmadv dlg(ctx());
    dlg.show();
    EXPECT_EQ(boxes.shown().size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(boxes.shown()[0].caption, "Error");
    }
    // In the order of the bits 1, 2, 4 and 8, like the expected boxes.
    const std::array<bool, 4> shown = {dlg.cbviruschk->isChecked(), dlg.cbcontentchk->isChecked(),
                                       dlg.cbreservedchk->isChecked(), dlg.cbdangerouschk->isChecked()};
    EXPECT_EQ(shown, c.boxes);
    EXPECT_FALSE(dlg.btnsave->isEnabled());
    // A click and its undo: modified, then saved as shown.
    dlg.cbcontentchk->click();
    dlg.cbcontentchk->click();
    ASSERT_TRUE(dlg.btnsave->isEnabled());
    dlg.btnsave->click();
    // The sum of the boxes replaces what was stored, so after its error an "abc" becomes "0".
    EXPECT_EQ(text(general::kScanControlPolicy), c.saved);
    EXPECT_FALSE(dlg.btnsave->isEnabled());
  }
}

TEST_F(ScanControlTest, BypassPolicyAsksOnExitAndEscape) {
  ini("[General]\r\nScanControlPolicy=9\r\n");
  {
    MessageBoxRecorder boxes({"No"});
    Tfrmadv dlg(ctx());
    dlg.show();
    dlg.cbviruschk->click();
    // Escape calls reject(), which the dialog turns into close(), so it asks just as the Exit
    // button does.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Do You Wish to Save the Changes ?");
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(text(general::kScanControlPolicy), "9");
  }
  MessageBoxRecorder boxes({"Yes"});
  Tfrmadv dlg(ctx());
  dlg.show();
  dlg.cbviruschk->click();
  dlg.btnexit->click();
  EXPECT_FALSE(dlg.isVisible());
  // Clearing the virus box takes 1 from 9, and this time the "Yes" saves it.
  EXPECT_EQ(text(general::kScanControlPolicy), "8");
}

// Two consoles' bypass dialogs: each box is its own switch. The second
// Save keeps the box the first one ticked beside its own change; a console
// frozen in its save costs the other that save, said.
TEST_F(ScanControlTest, BypassPolicyOfTwoConsolesKeepsEachOthersBoxes) {
  ini("[General]\r\nScanControlPolicy=9\r\n");
  MessageBoxRecorder boxes;
  // Both load 9, so b knows nothing of the box that a ticks next.
  Tfrmadv a(ctx()), b(ctx());
  a.show();
  b.show();
  a.cbcontentchk->click();
  a.btnsave->click();
  EXPECT_EQ(text(general::kScanControlPolicy), "11");
  b.cbviruschk->click();
  b.btnsave->click();
  EXPECT_TRUE(boxes.shown().empty());
  // b alone would write 8. It reads 11 again, and its untouched content box takes the 2 from
  // there, while bit 1, which b cleared itself, stays off: 8 + 2 = 10.
  EXPECT_EQ(text(general::kScanControlPolicy), "10");
  EXPECT_TRUE(b.cbcontentchk->isChecked());  // and shows what it kept

  // Held only from here on, so that both saves above could get through.
  const auto frozen = FreezeSaveLock();
  b.cbreservedchk->click();
  b.btnsave->click();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains("holds the settings save lock")) << boxes.shown()[0].text.toStdString();
  EXPECT_EQ(text(general::kScanControlPolicy), "10");
  // Save stays enabled because the change is not stored yet and can be tried again.
  EXPECT_TRUE(b.btnsave->isEnabled());
}

// A save that cannot write says so with the reason after the box's own
// words, for a page and for a dialog: a directory where the main ini was,
// and the ini's writers' lock held by another program (here a descriptor
// of the test's own, which the dialog's writer opens anew and finds
// taken).
TEST_F(ScanControlTest, ASaveThatCannotWriteSaysWhy) {
  const std::string file = install() + "Parcelox.ini";
  struct Case {
    const char* name;
    bool page;
    bool directory;  // else the lock is held
    std::string why;
  } cases[] = {
      {"page, directory", true, true, ": it is a directory, not a file; the file is left as it is."},
      {"dialog, directory", false, true, ": it is a directory, not a file; the file is left as it is."},
      {"dialog, lock held", false, false, ": take the writers' lock of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left a directory in the file's place, which has to go before the
    // ini can be written again.
    std::filesystem::remove_all(file);
    ini("[General]\r\nScanControlPolicy=9\r\n");
    ASSERT_TRUE(px::profile_write_string(file, "General", "ScanControlPolicy", "9"));  // makes its lock
    MessageBoxRecorder boxes;
    // Stays -1 in the directory cases, where there is no lock to let go.
    int holder = -1;
    // Run after the page or dialog has loaded and been changed, so that only the save meets the
    // obstacle. A failed ASSERT in here ends the lambda, not the test.
    auto refuse = [&] {
      if (c.directory) {
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
        return;
      }
      std::vector<std::string> locks;
      for (const auto& e : std::filesystem::directory_iterator(px::sysroot_path("locks"))) {
        // The ini file's writers' lock (a page's save takes the settings save lock too).
        if (e.path().filename().string().rfind("ini-", 0) == 0) locks.push_back(e.path().string());
      }
      // Exactly one must match, or the test could not tell which lock belongs to this ini.
      ASSERT_EQ(locks.size(), 1u);
      holder = ::open(locks[0].c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      // flock() locks belong to an open file description, so this one also blocks a writer in the
      // same process that opens the file anew. LOCK_NB makes the test fail at once instead of
      // waiting if the lock is taken.
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    };
    if (c.page) {
      auto page = open();
      page->cbdeletemailfromuser->click();
      refuse();
      EXPECT_FALSE(page->save());
    } else {
      Tfrmadv dlg(ctx());
      dlg.show();
      dlg.cbcontentchk->click();
      refuse();
      dlg.btnsave->click();
    }
    // Closing the only descriptor lets the lock go.
    if (holder >= 0) ::close(holder);
    ASSERT_EQ(boxes.shown().size(), 1u);
    const std::string text = boxes.shown()[0].text.toStdString();
    const std::string said = "The settings could not be saved.\n\n" + px::resolve_case(file) + c.why;
    // Only the start of the text is compared: the box's own sentence, an empty line, the path and
    // the reason. What follows the reason, such as the lock's path, is left open.
    EXPECT_EQ(text.substr(0, said.size()), said) << text;
    if (!c.directory) {
      EXPECT_NE(text.find("another program holds it and does not let it go"), std::string::npos) << text;
    }
  }
  std::filesystem::remove_all(file);
}

}  // namespace
