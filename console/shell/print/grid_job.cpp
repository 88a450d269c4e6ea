/*
 * Splits rows into pages and lays cells out in page pixels. DrawArea walks the cells of one band
 * and passes them to DrawCell, which the concrete job supplies; DrawPage lets the base class draw
 * the page and then adds the borders. Both take cell positions from ForEachCell and RowTopIn, so
 * contents and borders meet on the same edges. A change in the row count or the rows per page
 * recomputes the page count at once.
 */
#include "console/shell/print/grid_job.h"

#include <QPainter>
#include <algorithm>

namespace px {

TCustomGridPrintJob::TCustomGridPrintJob(QObject* owner) : TCustomPrintJob(owner) {}

// Never below 1, because ColumnWidth divides by it.
void TCustomGridPrintJob::SetColCount(int count) { Change(colCount_, std::max(1, count)); }

void TCustomGridPrintJob::SetRowCount(int count) {
  count = std::max(1, count);
  if (count == rowCount_) return;
  // Stored before Update runs, so a nested call with the same count returns at the test above
  // instead of recursing.
  rowCount_ = count;
  UpdatePageCount();
  Update();
}

void TCustomGridPrintJob::SetRowsPerPage(int rows) {
  // At least 1, since the page count and the row positions divide by it.
  rows = std::max(1, rows);
  if (rows == rowsPerPage_) return;
  rowsPerPage_ = rows;
  UpdatePageCount();
  Update();
}

// The page count follows the rows per page as well as the row count, so
// the order the two are set in does not matter.
void TCustomGridPrintJob::UpdatePageCount() {
  BeginUpdate();
  // Rounds up, so a partly filled page counts: 45 rows at 20 per page give 64 / 20 = 3.
  SetPageCount((rowCount_ + rowsPerPage_ - 1) / rowsPerPage_);
  EndUpdate();
}

void TCustomGridPrintJob::SetTableBorders(TCellBorders b) { Change(tableBorders_, b); }
void TCustomGridPrintJob::SetHeaderCellBorders(TCellBorders b) { Change(headerCellBorders_, b); }
void TCustomGridPrintJob::SetPageCellBorders(TCellBorders b) { Change(pageCellBorders_, b); }
void TCustomGridPrintJob::SetFooterCellBorders(TCellBorders b) { Change(footerCellBorders_, b); }
void TCustomGridPrintJob::SetIndexColumn(bool on) { Change(indexColumn_, on); }
void TCustomGridPrintJob::SetIndexStart(int start) { Change(indexStart_, start); }

// Equal shares of the width between the margins; the remainder of the division stays unused.
int TCustomGridPrintJob::ColumnWidth(QPainter&, int) { return GetMarginsRect().Width() / colCount_; }

std::vector<int> TCustomGridPrintJob::PrintedColumns() const {
  std::vector<int> columns;
  // The order here is the order on paper, as ForEachCell adds up the widths from left to right
  // along this list.
  if (indexColumn_) columns.push_back(kIndexColumn);
  for (int c = 0; c < colCount_; ++c) columns.push_back(c);
  return columns;
}

int TCustomGridPrintJob::RowTopIn(const PrintRect& body, int page, int row) const {
  const long long onPage = row - FirstRow(page);
  // Multiplies before dividing so that rounding does not add up: with 9 rows in 4200 pixels, the
  // row after the last starts at exactly 4200, where 9 times 466 would give 4194. The long long
  // keeps the product from overflowing.
  return static_cast<int>(onPage * body.Height() / rowsPerPage_) + body.Top;
}

int TCustomGridPrintJob::RowTop(int page, int row) const { return RowTopIn(GetPageAreaRect(), page, row); }

// Rows are placed inside the body rectangle handed in, so they stay with
// the header and the columns when the bands are shifted for the printer or
// drawn in band-local coordinates.
void TCustomGridPrintJob::DrawArea(QPainter& canvas, int page, TDrawTarget target, TAreaKind area,
                                   const PrintRect& rect) {
  switch (area) {
    case akHeader:
      ForEachCell(canvas, rect, rect.Top, rect.Bottom,
                  [&](const PrintRect& cell, int column) { DrawCell(canvas, cell, target, kHeaderRow, column, page); });
      break;
    case akPageBody:
      for (int row = FirstRow(page); row < EndRow(page); ++row) {
        // A row ends where the next one begins, so neighbours leave no gap even if their heights
        // differ by a pixel.
        ForEachCell(canvas, rect, RowTopIn(rect, page, row), RowTopIn(rect, page, row + 1),
                    [&](const PrintRect& cell, int column) { DrawCell(canvas, cell, target, row, column, page); });
      }
      break;
    case akFooter:
      ForEachCell(canvas, rect, rect.Top, rect.Bottom,
                  [&](const PrintRect& cell, int column) { DrawCell(canvas, cell, target, kFooterRow, column, page); });
      break;
  }
}

void TCustomGridPrintJob::DrawPage(QPainter& canvas, int page, TDrawTarget target) {
  // Contents first, so that the borders lie on top of them.
  TCustomPrintJob::DrawPage(canvas, page, target);
  // The borders are drawn where the bands were: shifted like them on a printer.
  const QPoint offset = target == dtPrinter ? PhysicalOffset() : QPoint(0, 0);
  auto shifted = [&](const PrintRect& r) { return r.Moved(-offset.x(), -offset.y()); };
  const PrintRect body = shifted(GetPageAreaRect());

  PrintRect table = shifted(GetMarginsRect());
  int widths = 0;
  for (int column : PrintedColumns()) widths += ColumnWidth(canvas, column);
  // The table is as wide as its printed columns, not as the margins: two columns of 1000 from 600
  // end at 2600.
  table.Right = table.Left + widths;
  // Row rowCount_ is one past the last, so its top is the bottom of the last row. Earlier pages
  // keep the bottom of the margins rectangle.
  if (page == PageCount()) table.Bottom = RowTopIn(body, page, rowCount_);
  DrawCellBorders(canvas, table, target, bkTable);

  auto borders = [&](TBorderKind kind) {
    // kind is captured by value because it is a parameter of the outer lambda and is gone by the
    // time the returned one runs.
    return [&, kind](const PrintRect& cell, int) { DrawCellBorders(canvas, cell, target, kind); };
  };
  if (Options().Contains(joHeader)) {
    const PrintRect header = shifted(GetHeaderRect());
    ForEachCell(canvas, header, header.Top, header.Bottom, borders(bkHeaderCell));
  }
  for (int row = FirstRow(page); row < EndRow(page); ++row) {
    ForEachCell(canvas, body, RowTopIn(body, page, row), RowTopIn(body, page, row + 1), borders(bkPageCell));
  }
  if (Options().Contains(joFooter)) {
    const PrintRect footer = shifted(GetFooterRect());
    ForEachCell(canvas, footer, footer.Top, footer.Bottom, borders(bkFooterCell));
  }
}

void TCustomGridPrintJob::DrawCellBorders(QPainter& canvas, const PrintRect& r, TDrawTarget, TBorderKind kind) {
  const TCellBorders set = kind == bkTable        ? tableBorders_
                           : kind == bkHeaderCell ? headerCellBorders_
                           : kind == bkPageCell   ? pageCellBorders_
                                                  : footerCellBorders_;
  // Leaves the painter's pen and mode untouched when there is nothing to draw.
  if (set.Empty()) return;
  // A pen of width 0 is cosmetic: one device pixel wide whatever the painter's scale.
  canvas.setPen(QPen(Qt::black, 0, Qt::SolidLine));
  canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Each line covers the pixels from its start up to, not including, its end.
  if (set.Contains(cbTop)) canvas.drawLine(r.Left, r.Top, r.Right, r.Top);
  if (set.Contains(cbBottom)) canvas.drawLine(r.Left, r.Bottom, r.Right, r.Bottom);
  if (set.Contains(cbLeft)) canvas.drawLine(r.Left, r.Top, r.Left, r.Bottom);
  // Right is the cell's last pixel column, so the line goes one further, onto the left line of the
  // next cell: a cell at 600..1599 has its right line at 1600.
  if (set.Contains(cbRight)) canvas.drawLine(r.Right + 1, r.Top, r.Right + 1, r.Bottom);
}

}  // namespace px
