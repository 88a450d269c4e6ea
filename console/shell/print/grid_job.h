#pragma once
// The grid print job: rows and columns laid out on the page body, a header
// and a footer cell per column in their bands, and cell borders. What a
// cell holds is drawn by the concrete job (text_grid_job.h).
#include "console/shell/print/print_job.h"

namespace px {

enum TCellBorder { cbTop, cbLeft, cbRight, cbBottom };
using TCellBorders = EnumSet<TCellBorder>;

// Which borders DrawCellBorders draws.
enum TBorderKind { bkTable = 0, bkHeaderCell = 1, bkPageCell = 2, bkFooterCell = 3 };

// Row and column numbers besides the data rows 0, 1, ... and data columns
// 0, 1, ...
inline constexpr int kHeaderRow = -2147483647;
inline constexpr int kFooterRow = 2147483647;
inline constexpr int kIndexColumn = -1;

class TCustomGridPrintJob : public TCustomPrintJob {
  Q_OBJECT

 public:
  explicit TCustomGridPrintJob(QObject* owner = nullptr);

  // At least 1 each; the row count and the rows per page give the page count.
  int ColCount() const { return colCount_; }
  void SetColCount(int count);
  int RowCount() const { return rowCount_; }
  void SetRowCount(int count);
  int RowsPerPage() const { return rowsPerPage_; }
  void SetRowsPerPage(int rows);

  TCellBorders TableBorders() const { return tableBorders_; }
  void SetTableBorders(TCellBorders borders);
  TCellBorders HeaderCellBorders() const { return headerCellBorders_; }
  void SetHeaderCellBorders(TCellBorders borders);
  TCellBorders PageCellBorders() const { return pageCellBorders_; }
  void SetPageCellBorders(TCellBorders borders);
  TCellBorders FooterCellBorders() const { return footerCellBorders_; }
  void SetFooterCellBorders(TCellBorders borders);
  bool IndexColumn() const { return indexColumn_; }
  void SetIndexColumn(bool on);
  int IndexStart() const { return indexStart_; }
  void SetIndexStart(int start);

  // `rect` is the cell: Left..Right are its first and last pixel columns,
  // Top and Bottom the tops of its row and of the next one.
  virtual void DrawCell(QPainter& canvas, const PrintRect& rect, TDrawTarget target, int row, int column, int page) = 0;
  virtual void DrawCellBorders(QPainter& canvas, const PrintRect& rect, TDrawTarget target, TBorderKind kind);
  virtual int ColumnWidth(QPainter& canvas, int column);

  // Top of data row `row` on page `page`, in page pixels.
  int RowTop(int page, int row) const;

  void DrawPage(QPainter& canvas, int page, TDrawTarget target) override;
  void DrawArea(QPainter& canvas, int page, TDrawTarget target, TAreaKind area, const PrintRect& rect) override;

 protected:
  // The printed columns in order: the row-number column first when shown.
  std::vector<int> PrintedColumns() const;
  // The cells of one band row: each printed column from `band.Left` on,
  // between `top` and `bottom`, handed to `each` (rect, column).
  template <typename Each>
  void ForEachCell(QPainter& canvas, const PrintRect& band, int top, int bottom, Each each) {
    int x = band.Left;
    for (int column : PrintedColumns()) {
      const int width = ColumnWidth(canvas, column);
      each(PrintRect{x, top, x + width - 1, bottom}, column);
      x += width;
    }
  }
  // The data rows on `page`: [first, end).
  int FirstRow(int page) const { return (page - 1) * rowsPerPage_; }
  int EndRow(int page) const { return std::min(page * rowsPerPage_, rowCount_); }

 private:
  // Top of `row` on `page` inside the body rectangle `body`.
  int RowTopIn(const PrintRect& body, int page, int row) const;
  void UpdatePageCount();

  int colCount_ = 1;
  int rowCount_ = 1;
  int rowsPerPage_ = 1;
  TCellBorders tableBorders_, headerCellBorders_, pageCellBorders_, footerCellBorders_;
  bool indexColumn_ = false;
  int indexStart_ = 0;
};

}  // namespace px
