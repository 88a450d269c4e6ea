/*
 * Prints the top-level rows of an item view as a text grid, reading everything but the column
 * widths and the selection from the view's model. Update hands the model's counts to the grid; the
 * cell methods then fetch text, alignment and icon from the model as each cell is drawn. RowItem
 * links a printed row to a model index and is the one place where printing only the selection
 * changes that mapping. A view without a model is treated like no view at all.
 */
#include "console/shell/print/list_view_job.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPainter>
#include <QTableView>
#include <QTreeView>
#include <cstdlib>

namespace px {

namespace {

// The width of a column as the list shows it.
int ShownWidth(const QAbstractItemView* list, int column) {
  // Item views have no common call for column widths, so the two kinds with columns are told apart
  // here. For another view each width is 0, and ColumnWidth then returns 0 for its data columns.
  if (const auto* tree = qobject_cast<const QTreeView*>(list)) return tree->columnWidth(column);
  if (const auto* table = qobject_cast<const QTableView*>(list)) return table->columnWidth(column);
  return 0;
}

}  // namespace

void TCustomListViewPrintJob::SetListView(QAbstractItemView* list) {
  if (list == listView_) return;
  listView_ = list;
  Update();
}

void TCustomListViewPrintJob::SetDrawIcons(bool on) { Change(drawIcons_, on); }
void TCustomListViewPrintJob::SetSelectedOnly(bool on) { Change(selectedOnly_, on); }

void TCustomListViewPrintJob::Update() {
  int columns = 0, rows = 0;
  if (const QAbstractItemModel* model = listView_ ? listView_->model() : nullptr) {
    columns = model->columnCount();
    const int items = model->rowCount();
    if (!selectedOnly_) {
      rows = items;
    } else if (const QItemSelectionModel* selection = listView_->selectionModel()) {
      // Counts a row only if all its columns are selected, which is also what isRowSelected asks
      // in RowItem; a row with just some cells selected is not printed.
      rows = static_cast<int>(selection->selectedRows().size());
    }
  }
  // With no model both counts arrive as 0 and are raised to 1 by the setters.
  BeginUpdate();
  SetColCount(columns);
  SetRowCount(rows);
  EndUpdate();
  TSpecialTextGridPrintJob::Update();
}

QModelIndex TCustomListViewPrintJob::RowItem(int row) const {
  const QAbstractItemModel* model = listView_ ? listView_->model() : nullptr;
  if (model == nullptr || row < 0) return {};
  const int items = model->rowCount();
  // Bounds are checked first, so a row beyond the model gives an invalid index, which the callers
  // print as an empty cell.
  if (!selectedOnly_) return row < items ? model->index(row, 0) : QModelIndex();
  const QItemSelectionModel* selection = listView_->selectionModel();
  if (selection == nullptr) return {};
  for (int i = 0; i < items; ++i) {
    // The decrement runs only for selected rows. With rows 0, 2 and 5 selected, row 2 falls to 1
    // at row 0, to 0 at row 2, and matches at row 5.
    if (selection->isRowSelected(i) && row-- == 0) return model->index(i, 0);
  }
  return {};
}

int TCustomListViewPrintJob::ColumnWidth(QPainter& canvas, int column) {
  if (!listView_ || !listView_->model()) return 100;
  if (column == kIndexColumn) return IndexColumnWidth(canvas);
  const int columns = listView_->model()->columnCount();
  if (column >= columns) return 0;
  long long total = 0;
  for (int c = 0; c < columns; ++c) total += ShownWidth(listView_, c);
  // Also the way out for views whose widths are unknown; the division below would otherwise be by
  // zero.
  if (total <= 0) return 0;
  long long body = GetPageAreaRect().Width();
  // The row-number column takes its width off the top and the data columns share the rest: 3600
  // less 400 leaves 3200, of which a column with a quarter of the shown width gets 800.
  if (IndexColumn()) body -= IndexColumnWidth(canvas);
  return static_cast<int>(body * ShownWidth(listView_, column) / total);
}

QString TCustomListViewPrintJob::GetCellText(int page, int column, int row) {
  const QAbstractItemModel* model = listView_ ? listView_->model() : nullptr;
  if (model == nullptr) return QString();
  if (column == kIndexColumn || row == kFooterRow) return TSpecialTextGridPrintJob::GetCellText(page, column, row);
  if (row == kHeaderRow) return model->headerData(column, Qt::Horizontal).toString();
  const QModelIndex item = RowItem(row);
  // RowItem returns the index of column 0, so the wanted column is reached as its sibling. A cell
  // without data gives an empty string.
  return item.isValid() ? item.siblingAtColumn(column).data().toString() : QString();
}

// The footer stays right-aligned, so "Page %d from %d" ends at the right
// of the band whatever the alignment of the list's last column.
TAlignment TCustomListViewPrintJob::GetCellAlignment(int column, int row) {
  const QAbstractItemModel* model = listView_ ? listView_->model() : nullptr;
  if (model == nullptr) return taLeftJustify;
  if (column == kIndexColumn || row == kFooterRow) return taRightJustify;
  // A model that sets no alignment returns an invalid variant, which toInt turns into 0, so the
  // column ends up left-aligned. The mask removes vertical flags.
  const int align = model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask;
  if (align & Qt::AlignRight) return taRightJustify;
  if (align & Qt::AlignHCenter) return taCenter;
  return taLeftJustify;
}

void TCustomListViewPrintJob::DrawCell(QPainter& canvas, const PrintRect& rect, TDrawTarget target, int row, int column,
                                       int page) {
  const QModelIndex item = column == 0 && row != kHeaderRow && row != kFooterRow ? RowItem(row) : QModelIndex();
  // A row without a decoration gives a null icon and is drawn as text over the full cell.
  const QIcon icon = item.isValid() ? item.data(Qt::DecorationRole).value<QIcon>() : QIcon();
  if (!drawIcons_ || icon.isNull()) {
    DrawTextCell(canvas, rect, row, column, page);
    return;
  }
  // The item's icon: a square as high as the page font, centred in the row
  // and as far in from the left as from the top; the text follows it.
  SetCanvasFont(canvas, PageFont());
  // Read from the painter after the page font is set on it, since the icon's size follows that
  // font.
  const int side = std::abs(canvas.font().pixelSize());
  const int inset = (rect.Height() - side) / 2;
  const PrintRect square{rect.Left + inset, rect.Top + inset, rect.Left + inset + side, rect.Top + inset + side};
  DrawBitmap(canvas, square, target, icon.pixmap(QSize(side, side)).toImage());
  // The text cell starts at the icon's right edge and keeps the row's full height, so the text
  // stays in line with the other columns.
  DrawTextCell(canvas, PrintRect{square.Right, rect.Top, rect.Right, rect.Bottom}, row, column, page);
}

}  // namespace px
