/*
 * Prints the top-level items of a QTreeWidget as a text grid. Update copies the list's column and
 * row counts into the grid, while texts, widths, alignments and icons are read from the list when
 * a cell is drawn. RowItem joins the two by turning a printed row number into an item, in the
 * whole list or among the selected items. If the list shrinks between Update and drawing, RowItem
 * finds no item and the cell's text is empty.
 */
#include "console/shell/pjlistview.h"

#include <QIcon>
#include <QPainter>
#include <QTreeWidget>
#include <cstdlib>

namespace px {

void TCustomListViewPrintJob::SetListView(QTreeWidget* list) {
  if (list == listView_) return;
  listView_ = list;
  Update();
}

void TCustomListViewPrintJob::SetDrawIcons(bool on) { Change(drawIcons_, on); }
void TCustomListViewPrintJob::SetSelectedOnly(bool on) { Change(selectedOnly_, on); }

void TCustomListViewPrintJob::Update() {
  int columns = 0, rows = 0;
  if (listView_) {
    columns = listView_->columnCount();
    const int items = listView_->topLevelItemCount();
    if (!selectedOnly_) {
      rows = items;
    } else {
      for (int i = 0; i < items; ++i) rows += listView_->topLevelItem(i)->isSelected() ? 1 : 0;
    }
  }
  // Without a list both counts are 0 here, and the setters raise them to 1, so the grid keeps one
  // row and one column.
  BeginUpdate();
  SetColCount(columns);
  SetRowCount(rows);
  EndUpdate();
  TSpecialTextGridPrintJob::Update();
}

QTreeWidgetItem* TCustomListViewPrintJob::RowItem(int row) const {
  if (!listView_ || row < 0) return nullptr;
  const int items = listView_->topLevelItemCount();
  if (!selectedOnly_) return row < items ? listView_->topLevelItem(row) : nullptr;
  // Counts row down over the selected items only. With items 1, 4 and 6 selected, row 1 passes
  // item 1, drops to 0 and stops at item 4. The selection test has to stand first, or unselected
  // items would be counted as well.
  for (int i = 0; i < items; ++i) {
    QTreeWidgetItem* item = listView_->topLevelItem(i);
    if (item->isSelected() && row-- == 0) return item;
  }
  return nullptr;
}

int TCustomListViewPrintJob::ColumnWidth(QPainter& canvas, int column) {
  if (!listView_) return 100;
  // Handled before the list is asked, since the row-number column has no counterpart there.
  if (column == kIndexColumn) return IndexColumnWidth(canvas);
  const int columns = listView_->columnCount();
  if (column >= columns) return 0;
  long long total = 0;
  for (int c = 0; c < columns; ++c) total += listView_->columnWidth(c);
  // Guards the division below when the columns have no width.
  if (total <= 0) return 0;
  long long body = GetPageAreaRect().Width();
  if (IndexColumn()) body -= IndexColumnWidth(canvas);
  // Each column gets its share of the page in proportion to its width on screen: widths 100 and
  // 300 on a body of 3600 become 900 and 2700. The product is formed in long long, and rounding
  // down can leave a few pixels free at the right.
  return static_cast<int>(body * listView_->columnWidth(column) / total);
}

QString TCustomListViewPrintJob::GetCellText(int page, int column, int row) {
  if (!listView_) return QString();
  if (column == kIndexColumn || row == kFooterRow) return TSpecialTextGridPrintJob::GetCellText(page, column, row);
  if (row == kHeaderRow) return listView_->headerItem()->text(column);
  const QTreeWidgetItem* item = RowItem(row);
  return item ? item->text(column) : QString();
}

// The footer stays right-aligned, so "Page %d from %d" ends at the right
// of the band whatever the alignment of the list's last column.
TAlignment TCustomListViewPrintJob::GetCellAlignment(int column, int row) {
  if (!listView_) return taLeftJustify;
  if (column == kIndexColumn || row == kFooterRow) return taRightJustify;
  const int align = listView_->headerItem()->textAlignment(column) & Qt::AlignHorizontal_Mask;
  if (align & Qt::AlignRight) return taRightJustify;
  if (align & Qt::AlignHCenter) return taCenter;
  return taLeftJustify;
}

void TCustomListViewPrintJob::DrawCell(QPainter& canvas, const PrintRect& rect, TDrawTarget target, int row,
                                       int column, int page) {
  // Only data cells of column 0 can carry an icon, so the item search is skipped for the others.
  const QTreeWidgetItem* item = column == 0 && row != kHeaderRow && row != kFooterRow ? RowItem(row) : nullptr;
  if (!drawIcons_ || !item || item->icon(0).isNull()) {
    DrawTextCell(canvas, rect, row, column, page);
    return;
  }
  // The item's icon: a square as high as the page font, centred in the row
  // and as far in from the left as from the top; the text follows it.
  SetCanvasFont(canvas, PageFont());
  const int side = std::abs(canvas.font().pixelSize());
  // With a row 210 high and a font of 100, inset is 55, the icon covers 55 to 155 from the cell's
  // left, and the text cell begins at 155.
  const int inset = (rect.Height() - side) / 2;
  const PrintRect square{rect.Left + inset, rect.Top + inset, rect.Left + inset + side, rect.Top + inset + side};
  DrawBitmap(canvas, square, target, item->icon(0).pixmap(QSize(side, side)).toImage());
  DrawTextCell(canvas, PrintRect{square.Right, rect.Top, rect.Right, rect.Bottom}, row, column, page);
}

}  // namespace px
