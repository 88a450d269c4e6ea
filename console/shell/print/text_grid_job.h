#pragma once
// Grid print jobs with text cells: three fonts (header, body, footer), an
// optional row-number column, "Page %d from %d" in the footer, and the
// special variant whose footer is one cell across the whole band.
#include <QFont>
#include <QString>

#include "console/shell/print/grid_job.h"

namespace px {

enum TClipMode { cmNone, cmClip, cmEllipsis };
enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

// The footer text of `page` of `count`.
QString PageFooterText(int page, int count);

class TCustomTextGridPrintJob : public TCustomGridPrintJob {
  Q_OBJECT

 public:
  explicit TCustomTextGridPrintJob(QObject* owner = nullptr);

  const QFont& HeaderFont() const { return headerFont_; }
  void SetHeaderFont(const QFont& font);
  const QFont& PageFont() const { return pageFont_; }
  void SetPageFont(const QFont& font);
  const QFont& FooterFont() const { return footerFont_; }
  void SetFooterFont(const QFont& font);
  TClipMode ClipMode() const { return clipMode_; }
  void SetClipMode(TClipMode mode);

  void DrawCell(QPainter& canvas, const PrintRect& rect, TDrawTarget target, int row, int column, int page) override;
  int ColumnWidth(QPainter& canvas, int column) override;
  virtual QString GetCellText(int page, int column, int row);
  virtual TAlignment GetCellAlignment(int column, int row);

 protected:
  // The text cell: GetCellText in the row's font, aligned, clipped by the
  // clip mode, inside `rect` less the cell padding.
  void DrawTextCell(QPainter& canvas, const PrintRect& rect, int row, int column, int page);
  // The width of the row-number column, measured with the page font.
  int IndexColumnWidth(QPainter& canvas);

 private:
  void SetFont(QFont& field, const QFont& font);

  QFont headerFont_, pageFont_, footerFont_;
  TClipMode clipMode_ = cmEllipsis;
};

class TSpecialTextGridPrintJob : public TCustomTextGridPrintJob {
  Q_OBJECT

 public:
  using TCustomTextGridPrintJob::TCustomTextGridPrintJob;

  void DrawArea(QPainter& canvas, int page, TDrawTarget target, TAreaKind area, const PrintRect& rect) override;
};

}  // namespace px
