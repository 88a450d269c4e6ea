/*
 * Tests the list edit through its real controls. The fixture builds one with its label and Remove
 * All on a window of its own, and records the notices it tells and the changes it marks. Each test
 * sets the rules it is about, puts text in the edit or selects items, acts through the methods,
 * key presses or a button click, and then compares the items, the edit's text, the buttons and the
 * records. The order and both recording callbacks are set before build; steps and other rules are
 * set after it and still have to take effect.
 */
#include "console/shell/list_edit.h"

#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "console/shell/form_texts.h"
#include "desktop/common/gui_test_support.h"

namespace {

using px::ListEdit;
using After = ListEdit::AfterRefusal;

// A list edit on its own window, recording what it tells and how often it
// marks a change.
struct Fixture {
  explicit Fixture(ListEdit::Order order = ListEdit::Order::kIgnoringCase) {
    edit.order = order;
    // Both callbacks keep the fixture's address, so a fixture must stay where it was made; the
    // edit's deleted copy constructor already rules out copies.
    edit.tell = [this](px::Caption, const char* message) { told << QString::fromLatin1(message); };
    edit.changed = [this] { ++changes; };
    edit.build({.label = "lbl",
                .labelCaption = "Items",
                .edit = "ed",
                .list = "lst",
                .add = "add",
                .del = "del",
                .removeAll = "all"});
    edit.layBeside(&window);
  }
  QStringList items() const { return edit.items(); }

  // Declared first, so that the application exists before the window is constructed: Qt allows no
  // widget without one.
  QApplication& app = px::test::app();
  QStringList told;
  int changes = 0;
  ListEdit edit;
  // Members are destroyed in reverse order, so the controls die with the window while the edit and
  // the records their connections reach still exist.
  QWidget window;  // goes first, with the controls
};

TEST(ListEdit, AddRunsItsStepsInOrder) {
  struct Case {
    const char* name;
    QString typed;
    After after;        // what follows a duplicate
    QStringList items;  // after the add, starting from "Bob"
    QString text;       // the edit afterwards
    QStringList told;
    int changes;
    bool removeAllOn;
  } cases[] = {
      {"taken, trimmed", "  amy ", After::kKeepText, {"amy", "Bob"}, "", {}, 1, true},
      {"empty after trimming", "   ", After::kKeepText, {"Bob"}, "   ", {"empty"}, 0, false},
      {"refused by the page's check", "x y", After::kKeepText, {"Bob"}, "x y", {"blank"}, 0, false},
      {"duplicate kept", "BOB", After::kKeepText, {"Bob"}, "BOB", {"listed"}, 0, false},
      {"duplicate emptied", "BOB", After::kClearText, {"Bob"}, "", {"listed"}, 0, false},
      {"duplicate counted", "BOB", After::kClearAsAdded, {"Bob"}, "", {"listed"}, 1, true},
      {"the check's own entry", "carol", After::kKeepText, {"Bob", "CAROL"}, "", {}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so `told` and `changes` start empty.
    Fixture f;
    f.edit.setItems({"Bob"});
    // Turned off by hand after loading, so that finding it on afterwards proves the Add did it.
    f.edit.removeAll->setEnabled(false);
    // "  amy " passes as "amy" and sorts before "Bob". Three blanks become an empty entry and are
    // refused, yet the edit keeps its blanks: a refusal leaves the typed text, not the trimmed
    // one. "carol" is changed by the last step, after the duplicate test, and goes in as "CAROL".
    f.edit.steps = {
        ListEdit::Trimmed(), ListEdit::RefuseEmpty({"empty"}),
        ListEdit::Refuse([](const QString& e) { return e.contains(u' '); }, {"blank"}),
        ListEdit::RefuseListed({"listed"}, c.after),
        ListEdit::Check([](const QString& e) -> std::optional<QString> { return e == u"carol" ? e.toUpper() : e; })};
    f.edit.edit->setText(c.typed);
    f.edit.Add();
    EXPECT_EQ(f.items(), c.items);
    EXPECT_EQ(f.edit.edit->text(), c.text);
    EXPECT_EQ(f.told, c.told);
    EXPECT_EQ(f.changes, c.changes);
    EXPECT_EQ(f.edit.removeAll->isEnabled(), c.removeAllOn);
  }
}

TEST(ListEdit, LoadedItemsFollowTheListsOrder) {
  struct Case {
    ListEdit::Order order;
    QStringList shown;
  } cases[] = {
      {ListEdit::Order::kIgnoringCase, {"a", "b", "C"}},
      {ListEdit::Order::kByText, {"C", "a", "b"}},
      {ListEdit::Order::kAsAdded, {"b", "C", "a"}},
  };
  // By plain text "C" comes before "a" because capitals have lower character codes; ignoring case
  // it comes last.
  for (const Case& c : cases) {
    Fixture f(c.order);
    f.edit.setItems({"b", "C", "a"});
    EXPECT_EQ(f.items(), c.shown);
  }
}

// An entry that would make the list longer than its readers take is
// refused at Add (the list is never written cut or refused at Save).
TEST(ListEdit, AnEntryBeyondTheListsLimitIsRefused) {
  Fixture f;
  // The joining commas count towards the limit. The refusal uses the default that keeps the text,
  // which is why "ij" is still in the edit at the end.
  f.edit.steps = {ListEdit::Trimmed(), ListEdit::RefuseOverLimit(10)};
  f.edit.setItems({"abc"});
  f.edit.edit->setText(QStringLiteral("defgh"));  // "abc,defgh": 9
  f.edit.Add();
  f.edit.edit->setText(QStringLiteral("ij"));  // "abc,defgh,ij": 12
  f.edit.Add();
  EXPECT_EQ(f.items(), (QStringList{"abc", "defgh"}));
  EXPECT_EQ(f.told, QStringList{QString::fromLatin1(px::kListFull)});
  EXPECT_EQ(f.edit.edit->text(), "ij");
}

TEST(ListEdit, DeleteAndRemoveAll) {
  Fixture f;
  int after = 0;
  f.edit.afterDelete = [&] { ++after; };
  f.edit.notSelected = {"none selected"};
  f.edit.removeAllClearsText = true;
  f.edit.setItems({"a", "b", "c"});
  f.edit.Delete();  // nothing selected: said, nothing else
  EXPECT_EQ(f.told, QStringList{"none selected"});
  EXPECT_EQ(f.changes, 0);
  EXPECT_EQ(after, 0);
  f.edit.list->item(1)->setSelected(true);
  EXPECT_TRUE(f.edit.del->isEnabled());
  // A click on a disabled button does nothing, so this also depends on the selection having
  // enabled Delete. "c" moves up into the row of "b" and becomes the selected item.
  f.edit.del->click();
  EXPECT_EQ(f.items(), (QStringList{"a", "c"}));
  EXPECT_EQ(f.edit.list->selectedItems().first()->text(), "c");
  EXPECT_EQ(f.changes, 1);
  EXPECT_EQ(after, 1);
  f.edit.edit->setText(QStringLiteral("typed"));
  f.edit.RemoveAll();
  EXPECT_EQ(f.edit.list->count(), 0);
  EXPECT_TRUE(f.edit.edit->text().isEmpty());
  EXPECT_FALSE(f.edit.del->isEnabled());
  EXPECT_EQ(after, 2);
}

TEST(ListEdit, EnterUpperCaseAndGroupSwitch) {
  Fixture f;
  f.edit.upperCase = true;
  f.edit.steps = {ListEdit::Trimmed()};
  QTest::keyClicks(f.edit.edit, QStringLiteral("  "));
  QTest::keyClick(f.edit.edit, Qt::Key_Return);  // blanks only: nothing
  EXPECT_EQ(f.edit.list->count(), 0);
  // Without this the two blanks would stay in front of the letters and the text would be "  PDF".
  f.edit.edit->clear();
  QTest::keyClicks(f.edit.edit, QStringLiteral("pdf"));
  EXPECT_EQ(f.edit.edit->text(), "PDF");
  QTest::keyClick(f.edit.edit, Qt::Key_Return);
  EXPECT_EQ(f.items(), QStringList{"PDF"});

  // Selected before the group goes off, so that switching it on again shows Delete following the
  // selection, while Add follows the edit that the last add emptied.
  f.edit.list->item(0)->setSelected(true);
  f.edit.setGroupEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{f.edit.label, f.edit.edit, f.edit.list, f.edit.add, f.edit.del,
                                                    f.edit.removeAll}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  f.edit.setGroupEnabled(true);
  EXPECT_TRUE(f.edit.del->isEnabled());  // an item is still selected
  EXPECT_TRUE(f.edit.removeAll->isEnabled());
  EXPECT_FALSE(f.edit.add->isEnabled());  // nothing typed
}

}  // namespace
