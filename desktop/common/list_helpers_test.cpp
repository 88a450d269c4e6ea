/*
 * Runs the list, grid, comma text, address and file helpers on real Qt widgets and temporary
 * files. Most tests walk a table of cases, build a fresh widget or text for each and compare the
 * outcome as plain strings. The fixture turns list boxes and grids into string lists for that, so
 * one comparison covers content, order and, for grids, numbering and marks.
 */
#include "desktop/common/list_helpers.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>

#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

class ListHelpersTest : public ::testing::Test {
 protected:
  // Qt widgets need an application object before the first of them is built.
  void SetUp() override { px::test::app(); }

  static QStringList items(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
    return out;
  }

  // Phrase grid: number, text, three mark columns; marks[i] is the column
  // (2..4) of row i's "x", 0 for none.
  static void fill(QTableWidget& grid, const QStringList& texts, const QList<int>& marks) {
    grid.setColumnCount(5);
    grid.setRowCount(static_cast<int>(texts.size()));
    for (int r = 0; r < texts.size(); ++r) {
      grid.setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
      grid.setItem(r, 1, new QTableWidgetItem(texts[r]));
      for (int c = 2; c <= 4; ++c) grid.setItem(r, c, new QTableWidgetItem(marks[r] == c ? "x" : ""));
    }
  }
  // Each row as "number|text|marks".
  static QStringList rows(const QTableWidget& grid) {
    QStringList out;
    for (int r = 0; r < grid.rowCount(); ++r) {
      QStringList cells;
      // A cell without an item prints as empty, so it cannot be told from one holding empty text.
      for (int c = 0; c < grid.columnCount(); ++c) cells << (grid.item(r, c) ? grid.item(r, c)->text() : "");
      out << cells.join('|');
    }
    return out;
  }
};

TEST_F(ListHelpersTest, DeleteSelectedListItems) {
  struct Case {
    QList<int> selected;
    QStringList left;
    int current;
    bool buttonEnabled;
  };
  // Covers a deletion at the end, where the selection falls back to the new last row, one in the
  // middle, a scattered one, an emptied list and no selection at all.
  const Case cases[] = {
      {{3, 4}, {"a", "b", "c"}, 2, true}, {{1}, {"a", "c", "d", "e"}, 1, true},      {{0, 2}, {"b", "d", "e"}, 0, true},
      {{0, 1, 2, 3, 4}, {}, -1, false},   {{}, {"a", "b", "c", "d", "e"}, -1, true},
  };
  for (const Case& c : cases) {
    QListWidget list;
    list.setSelectionMode(QAbstractItemView::MultiSelection);
    list.addItems({"a", "b", "c", "d", "e"});
    for (int i : c.selected) list.item(i)->setSelected(true);
    QPushButton button;
    // The button starts in the opposite state, so the check passes only if the helper really sets
    // it.
    button.setEnabled(!c.buttonEnabled);
    px::DeleteSelectedListItems(&list, &button);
    EXPECT_EQ(items(list), c.left);
    EXPECT_EQ(list.currentRow(), c.current);
    EXPECT_EQ(button.isEnabled(), c.buttonEnabled);
    // The list allows multiple selection, so this also proves that nothing beyond the new current
    // row stays selected.
    EXPECT_EQ(list.selectedItems().size(), c.current >= 0 ? 1 : 0);
  }
}

TEST_F(ListHelpersTest, DeleteSelectedGridRowsMovesTextAndMarkUp) {
  struct Case {
    QList<int> selected;
    QStringList after;
  };
  // The marks sit in columns 2, 4, 3 and 4. Deleting row 1 must bring up "three" with its mark in
  // column 3 and "four" with its mark in column 4, both with new numbers.
  const Case cases[] = {
      // The row below keeps its mark column.
      {{1}, {"1|one|x||", "2|three||x|", "3|four|||x"}},
      {{0, 1}, {"1|three||x|", "2|four|||x"}},
      {{3}, {"1|one|x||", "2|two|||x", "3|three||x|"}},
  };
  for (const Case& c : cases) {
    QTableWidget grid;
    fill(grid, {"one", "two", "three", "four"}, {2, 4, 3, 4});
    for (int r : c.selected) grid.setRangeSelected(QTableWidgetSelectionRange(r, 0, r, 4), true);
    px::DeleteSelectedGridRows(&grid);
    EXPECT_EQ(rows(grid), c.after);
  }
  // The only data row leaves one empty row.
  QTableWidget single;
  fill(single, {"only"}, {3});
  // Only the text cell is selected here; one selected cell is enough to delete its row.
  single.setRangeSelected(QTableWidgetSelectionRange(0, 1, 0, 1), true);
  px::DeleteSelectedGridRows(&single);
  EXPECT_EQ(rows(single), QStringList{"1||||"});
}

TEST_F(ListHelpersTest, ForwardMarkAndSortGrid) {
  QTableWidget grid;
  fill(grid, {"b", "A", "c", "a"}, {2, 3, 4, 0});
  EXPECT_TRUE(px::GridHasForwardMark(&grid));
  // Row 2 holds the only "x" in column 4. The marks left in columns 2 and 3 must not count.
  grid.item(2, 4)->setText("");
  EXPECT_FALSE(px::GridHasForwardMark(&grid));
  grid.item(2, 4)->setText("x");

  px::SortGrid(&grid, 1, 0);  // 0: descending
  EXPECT_EQ(rows(grid), (QStringList{"1|c|||x", "2|b|x||", "3|A||x|", "4|a|||"}));
  px::SortGrid(&grid, 1, 1);
  // "A" and "a" compare equal, so their order after the sort is not fixed. Only their numbers are
  // checked, while the rows of "b" and "c" are compared whole to show that marks travel with their
  // text.
  const QStringList asc = rows(grid);
  ASSERT_EQ(asc.size(), 4);
  EXPECT_EQ(asc[2], "3|b|x||");
  EXPECT_EQ(asc[3], "4|c|||x");
  EXPECT_TRUE(asc[0].startsWith("1|") && asc[1].startsWith("2|"));
}

TEST_F(ListHelpersTest, CommaTextToList) {
  struct Case {
    QString text;
    QStringList list;
  };
  // A lone comma gives one empty part, not two, because the trailing one is dropped. The last case
  // shows that quotes are ordinary characters here: the comma between them still splits.
  const Case cases[] = {
      {"one, two,,three,", {"one", "two", "", "three"}}, {"", {}}, {"single", {"single"}}, {",", {""}},
      {" \"quoted, not\" ", {"\"quoted", "not\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(px::CommaTextToList(c.text), c.list) << c.text.toStdString();
    // The old entry must be gone afterwards, as the list is replaced and not appended to.
    QStringList out{"old"};
    px::CommaTextToList(c.text, out);
    EXPECT_EQ(out, c.list);
  }
}

TEST_F(ListHelpersTest, CommaTextItems) {
  struct Case {
    QString text;
    QStringList items;
  };
  // The open-quote cases lose their last character: "open end" comes back as "open en". In the
  // case with "cd" straight after a closing quote, the quote alone ends the item and no separator
  // is needed.
  const Case cases[] = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {"  a,   b  ", {"a", "b"}},
      {"a b,c", {"a", "b", "c"}},
      {"\"x y,z\",w", {"x y,z", "w"}},
      {"\"say \"\"hi\"\"\",b", {"say \"hi\"", "b"}},
      {"a,\"open end", {"a", "open en"}},
      {"\"open end", {"open en"}},
      {"\"say \"\"hi", {"say \"h"}},
      {",a", {"", "a"}},
      {"  ", {}},
      {"a b\tc\r\nd", {"a", "b", "c", "d"}},
      {"a, b", {"a", "b"}},
      {"a ,b", {"a", "b"}},
      {"\"say \"\"hi\"\"\" w", {"say \"hi\"", "w"}},
      {"\"ab\"cd e", {"ab", "cd", "e"}},
      {"<BODY>\n13 12 2026 22 05 00\n</BODY>", {"<BODY>", "13", "12", "2026", "22", "05", "00", "</BODY>"}},
      {"https://a.example/index.html https://b.example/x", {"https://a.example/index.html", "https://b.example/x"}},
      {QString::fromLatin1("a\0b,c", 5), {"a", "b", "c"}},  // a NUL separates like a blank
  };
  for (const Case& c : cases) EXPECT_EQ(px::CommaTextItems(c.text), c.items) << c.text.toStdString();
}

TEST_F(ListHelpersTest, ListBoxCommaTextRoundTripAndCaseInsensitiveSorting) {
  QListWidget list;
  list.addItem("stale");
  // The box must lose "stale", and the parts keep their blanks, unlike those of CommaTextToList.
  // The trailing comma adds no item, so it is missing from the text read back.
  px::CommaTextToListBox(" b,A,, c,", &list);
  EXPECT_EQ(items(list), (QStringList{" b", "A", "", " c"}));
  EXPECT_EQ(px::ListBoxToCommaText(&list), " b,A,, c");

  QListWidget sorted;
  // Sorting is on before the box is filled, so the new items must find their places as they come
  // in.
  sorted.setSortingEnabled(true);
  px::CommaTextToListBox("delta,Bravo,alpha,charlie,Alpha", &sorted);
  EXPECT_EQ(px::ListBoxToCommaText(&sorted), "Alpha,alpha,Bravo,charlie,delta");
  // A later addition is sorted in too: ignoring case, "alpha" is the beginning of "ALPHA2" and so
  // comes first.
  px::AddListBoxItem(&sorted, "ALPHA2");
  EXPECT_EQ(px::ListBoxToCommaText(&sorted), "Alpha,alpha,ALPHA2,Bravo,charlie,delta");

  QListWidget empty;
  EXPECT_EQ(px::ListBoxToCommaText(&empty), "");
}

TEST_F(ListHelpersTest, IsValidEmailAddress) {
  struct Case {
    const char* address;
    bool valid;
  };
  // The domain limit lies between "b.c" with three characters, refused, and "b.cd" with four.
  // "bcde" is long enough but has no dot, and "ü" is a letter outside the permitted ASCII range.
  const Case cases[] = {
      {"a@b.cd", true},    {"a@b.c", false},    {"@b.cd", false},    {"a..b@c.de", false},
      {"a@b..de", false},  {"a+b@c.de", false}, {"a@b@c.de", false}, {"first.last_1-x@mail.example.org", true},
      {"nodomain", false}, {"a@bcde", false},   {"ü@b.cd", false},   {"a b@c.de", false},
  };
  for (const Case& c : cases) EXPECT_EQ(px::IsValidEmailAddress(QString::fromUtf8(c.address)), c.valid) << c.address;
}

TEST_F(ListHelpersTest, SaveListToFileWritesLinesWithCrLf) {
  px::test::TempDir dir("savelist");
  const std::string file = dir.sub("Disclaim.txt");
  // The old content is there so that a save must replace it whole, with no remains after the new
  // lines.
  ASSERT_TRUE(px::test::write_file(file, "old content that is longer\r\n"));
  QPlainTextEdit memo;
  memo.setPlainText(QString::fromUtf8("first line\nGrüße\n"));
  EXPECT_TRUE(
      px::SaveListToFile(&memo, QString::fromStdString(dir.sub("DISCLAIM.TXT")), px::TextEncoding::Windows1252));
  // In Windows-1252 "ü" and "ß" are one byte each. The literal is split before the "e" because the
  // compiler would read it as another digit of the hex escape.
  EXPECT_EQ(px::test::read_file(file),
            "first line\r\nGr\xFC\xDF"
            "e\r\n");

  QTextEdit rich;
  // The blank line between the two must survive; only the empty piece after a final line break is
  // dropped.
  rich.setPlainText("a\n\nb");
  EXPECT_TRUE(px::SaveListToFile(&rich, QString::fromStdString(file)));
  EXPECT_EQ(px::test::read_file(file), "a\r\n\r\nb\r\n");

  QPlainTextEdit emptyMemo;
  EXPECT_TRUE(px::SaveListToFile(&emptyMemo, QString::fromStdString(file)));
  EXPECT_EQ(px::test::read_file(file), "");
  // A directory that does not exist must make the save report failure.
  EXPECT_FALSE(px::SaveListToFile(&memo, QString::fromStdString(dir.sub("missing/dir/x.txt"))));
}

}  // namespace
