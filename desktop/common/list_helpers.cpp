// The list, grid and address helpers of the settings pages.
#include "desktop/common/list_helpers.h"

#include <QCollator>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextEdit>

#include "desktop/common/local_path.h"
#include "platform/files.h"
#include "platform/path_case.h"

namespace px {

namespace {

// A list-box item that sorts ignoring case.
class ListBoxItem : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  // The case-sensitive comparison breaks ties, so spellings that differ only in case have a fixed
  // order whatever order they were added in: "Alpha" comes before "alpha" because 'A' (0x41) is
  // below 'a' (0x61).
  bool operator<(const QListWidgetItem& other) const override {
    const int c = QString::compare(text(), other.text(), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : text() < other.text();
  }
};

// A cell outside the grid or without an item reads as empty text. Deleting rows relies on this
// when it reads the row below the last one.
QString cell(const QTableWidget* grid, int row, int column) {
  if (row < 0 || row >= grid->rowCount() || column >= grid->columnCount()) return {};
  const QTableWidgetItem* item = grid->item(row, column);
  return item != nullptr ? item->text() : QString();
}

// Creates the item when the cell has none. Columns past the grid's width are skipped, but the row
// is not checked, so callers must pass an existing one.
void setCell(QTableWidget* grid, int row, int column, const QString& text) {
  if (column >= grid->columnCount()) return;
  QTableWidgetItem* item = grid->item(row, column);
  if (item == nullptr) {
    grid->setItem(row, column, new QTableWidgetItem(text));
  } else {
    item->setText(text);
  }
}

void renumber(QTableWidget* grid) {
  for (int r = 0; r < grid->rowCount(); ++r) setCell(grid, r, 0, QString::number(r + 1));
}

bool isAddressChar(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' ||
         c == u'_';
}

// Turns the control's "\n" breaks into CR LF. "a\n\nb" splits into "a", "" and "b" and becomes
// "a\r\n\r\nb\r\n"; an empty text splits into one empty line, which is dropped, and so writes an
// empty file.
bool saveLines(const QString& text, const QString& fileName, TextEncoding encoding) {
  // Written beside the file and renamed over it: a reader sees the old
  // lines or the new ones, never no file or a part.
  const QString path = resolvedPath(fileName);
  QStringList lines = text.split(u'\n');
  // A final line break ends the last line; it makes no empty line of its own.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  QString out;
  for (const QString& line : lines) out += line + QStringLiteral("\r\n");
  return writeTextFile(path, out, encoding);
}

}  // namespace

QStringList CommaParts(const QString& text) {
  if (text.isEmpty()) return {};
  QStringList parts = text.split(u',');
  if (text.endsWith(u',')) parts.removeLast();
  return parts;
}

// Rows must be added through here to sort by ListBoxItem's comparison; an item the list makes
// itself from a string would use the stock one.
void AddListBoxItem(QListWidget* listBox, const QString& text) { listBox->addItem(new ListBoxItem(text)); }

void DeleteSelectedListItems(QListWidget* listBox, QWidget* button) {
  int lowest = -1;
  // Going from the last row down keeps the indexes still to be visited valid, and leaves `lowest`
  // at the smallest deleted row.
  for (int i = listBox->count() - 1; i >= 0; --i) {
    if (!listBox->item(i)->isSelected()) continue;
    // takeItem hands the item over to the caller, who must delete it.
    delete listBox->takeItem(i);
    lowest = i;
  }
  if (listBox->count() == 0) {
    if (button != nullptr) button->setEnabled(false);
    return;
  }
  listBox->clearSelection();
  if (lowest < 0) {
    listBox->setCurrentRow(-1);
  } else {
    // With rows 3 and 4 of five deleted, `lowest` is 3 but only three rows remain, so row 2 is
    // selected.
    const int row = lowest < listBox->count() ? lowest : listBox->count() - 1;
    listBox->setCurrentRow(row);
    listBox->item(row)->setSelected(true);
  }
  if (button != nullptr) button->setEnabled(true);
}

void DeleteSelectedGridRows(QTableWidget* grid) {
  QList<int> rows;
  for (const QTableWidgetSelectionRange& range : grid->selectedRanges()) {
    for (int r = range.topRow(); r <= range.bottomRow(); ++r) {
      // Several ranges can touch the same row, and a row listed twice would cost a second,
      // unselected row.
      if (!rows.contains(r)) rows.append(r);
    }
  }
  // Bottom first, so a deletion moves only rows already dealt with and the remaining row numbers
  // stay right.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int deleted : rows) {
    if (deleted >= grid->rowCount()) continue;
    // Emptying the row first matters when the row below has no mark, since the loop below copies
    // only an "x" and would leave the old one standing. It is also what blanks a sole row that is
    // kept.
    for (int c = 0; c < grid->columnCount(); ++c) setCell(grid, deleted, c, QString());
    const int last = grid->rowCount() - 1;
    for (int r = deleted; r <= last; ++r) {
      setCell(grid, r, 0, QString::number(r + 1));
      setCell(grid, r, 1, cell(grid, r + 1, 1));
      for (int c = 2; c <= 4; ++c) {
        // Moving the mark clears it in the row below, so that row is ready to receive the mark of
        // its own successor. At the last row the cell below reads as empty, so nothing is written
        // past the end.
        if (cell(grid, r + 1, c) == u"x") {
          setCell(grid, r, c, QStringLiteral("x"));
          setCell(grid, r + 1, c, QString());
          break;
        }
      }
    }
    // The grid keeps one data row, as a grid below its fixed row must.
    if (grid->rowCount() > 1) grid->setRowCount(grid->rowCount() - 1);
  }
  grid->clearSelection();
}

bool GridHasForwardMark(const QTableWidget* grid) {
  for (int r = 0; r < grid->rowCount(); ++r) {
    if (cell(grid, r, 4) == u"x") return true;
  }
  return false;
}

void SortGrid(QTableWidget* grid, int column, int direction) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const int rows = grid->rowCount();
  const int columns = grid->columnCount();
  // Both items are taken out before either is put back: setItem deletes the item it replaces, and
  // refuses one that a table still owns.
  const auto swapRows = [&](int a, int b) {
    for (int c = 0; c < columns; ++c) {
      QTableWidgetItem* x = grid->takeItem(a, c);
      QTableWidgetItem* y = grid->takeItem(b, c);
      grid->setItem(a, c, y);
      grid->setItem(b, c, x);
    }
  };
  // An exchange sort: after each pass row i holds the extreme of the rows from i on. Descending, b
  // A c a becomes c A b a, then c b A a. Texts that compare equal are not exchanged with each
  // other, but exchanges with other rows can still change their order.
  for (int i = 0; i + 1 < rows; ++i) {
    for (int j = i + 1; j < rows; ++j) {
      const int c = collator.compare(cell(grid, i, column), cell(grid, j, column));
      if ((direction != 0 && c > 0) || (direction == 0 && c < 0)) swapRows(i, j);
    }
  }
  renumber(grid);
}

bool SaveListToFile(const QPlainTextEdit* memo, const QString& fileName, TextEncoding encoding) {
  return saveLines(memo->toPlainText(), fileName, encoding);
}

bool SaveListToFile(const QTextEdit* memo, const QString& fileName, TextEncoding encoding) {
  return saveLines(memo->toPlainText(), fileName, encoding);
}

// Trimming comes after the split, so a part of blanks only stays in the list as an empty item.
QStringList CommaTextToList(const QString& text) {
  QStringList out;
  for (const QString& part : CommaParts(text)) out << part.trimmed();
  return out;
}

void CommaTextToList(const QString& text, QStringList& list) { list = CommaTextToList(text); }

QStringList CommaTextItems(const QString& text) {
  QStringList items;
  const qsizetype n = text.size();
  qsizetype i = 0;
  // Any character up to " " (NUL too) separates.
  const auto skipBlanks = [&] {
    while (i < n && text[i].unicode() <= u' ') ++i;
  };
  skipBlanks();
  // Each turn yields one item and uses up at least one character. At a comma the plain branch
  // takes nothing, which gives the empty item of "a,,b", and the comma itself is consumed further
  // down.
  while (i < n) {
    QString item;
    if (text[i] == u'"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == u'"') {
          // A doubled quote adds one quote to the item and goes on; a lone one ends it.
          if (i + 1 < n && text[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        item += text[i++];
      }
      if (!closed) item.chop(1);  // no closing quote: the rest less its last character
    } else {
      const qsizetype from = i;
      while (i < n && text[i].unicode() > u' ' && text[i] != u',') ++i;
      item = text.mid(from, i - from);
    }
    items << item;
    skipBlanks();
    // At most one comma is consumed per item, so a second one starts an empty item. After a
    // trailing comma `i` equals `n` and the loop ends without adding another.
    if (i < n && text[i] == u',') {
      ++i;
      skipBlanks();
    }
  }
  return items;
}

void CommaTextToListBox(const QString& text, QListWidget* listBox) {
  listBox->clear();
  for (const QString& part : CommaParts(text)) AddListBoxItem(listBox, part);
}

// Nothing is quoted, so an item must hold no comma to come back as one item through
// CommaTextToListBox.
QString ListBoxToCommaText(const QListWidget* listBox) {
  QStringList items;
  for (int i = 0; i < listBox->count(); ++i) items << listBox->item(i)->text();
  return items.join(u',');
}

bool IsValidEmailAddress(const QString& address) {
  const qsizetype at = address.indexOf(u'@');
  if (at < 0 || address.contains(QStringLiteral(".."))) return false;
  const QString user = address.left(at);
  const QString domain = address.mid(at + 1);
  if (user.isEmpty() || domain.size() < 4 || !domain.contains(u'.')) return false;
  return std::all_of(user.begin(), user.end(), isAddressChar) &&
         std::all_of(domain.begin(), domain.end(), isAddressChar);
}

}  // namespace px
