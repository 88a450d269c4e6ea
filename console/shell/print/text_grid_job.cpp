/*
 * Draws the cells of a printed grid as text. DrawCell hands over to DrawTextCell, which asks the
 * virtual GetCellText and GetCellAlignment what to show and picks the font by row. Here they
 * supply just row numbers, the "#" heading and the page footer, so a derived job overrides
 * GetCellText and ColumnWidth for its data columns.
 */
#include "console/shell/print/text_grid_job.h"

#include <QFontMetrics>
#include <QPainter>

namespace px {

namespace {

QFont DefaultFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(12);
  return font;
}

// Measures in the font the canvas holds now, so the font must be set first.
int TextWidth(QPainter& canvas, const QString& text) { return canvas.fontMetrics().horizontalAdvance(text); }

}  // namespace

QString PageFooterText(int page, int count) { return QStringLiteral("Page %1 from %2").arg(page).arg(count); }

TCustomTextGridPrintJob::TCustomTextGridPrintJob(QObject* owner)
    : TCustomGridPrintJob(owner), headerFont_(DefaultFont()), pageFont_(DefaultFont()), footerFont_(DefaultFont()) {}

// The fonts are copied and the job updates whatever the font was.
void TCustomTextGridPrintJob::SetFont(QFont& field, const QFont& font) {
  field = font;
  Update();
}

void TCustomTextGridPrintJob::SetHeaderFont(const QFont& font) { SetFont(headerFont_, font); }
void TCustomTextGridPrintJob::SetPageFont(const QFont& font) { SetFont(pageFont_, font); }
void TCustomTextGridPrintJob::SetFooterFont(const QFont& font) { SetFont(footerFont_, font); }

void TCustomTextGridPrintJob::SetClipMode(TClipMode mode) { Change(clipMode_, mode); }

int TCustomTextGridPrintJob::IndexColumnWidth(QPainter& canvas) {
  // Measuring changes the font, so the caller's canvas state is put back afterwards.
  canvas.save();
  SetCanvasFont(canvas, pageFont_);
  // The four spaces cover the two-space padding on each side. With IndexStart() 1 and 99 rows it
  // measures "100", while the last number drawn is 99.
  const int width = TextWidth(canvas, QStringLiteral("    ") + QString::number(IndexStart() + RowCount())) + 2;
  canvas.restore();
  return width;
}

int TCustomTextGridPrintJob::ColumnWidth(QPainter& canvas, int column) {
  return column == kIndexColumn ? IndexColumnWidth(canvas) : 0;
}

QString TCustomTextGridPrintJob::GetCellText(int page, int column, int row) {
  if (column == kIndexColumn) {
    // The header and footer rows are markers, not row indexes, so they are handled before the row
    // number is computed.
    if (row == kHeaderRow) return QStringLiteral("#");
    if (row == kFooterRow) return QString();
    return QString::number(row + IndexStart());
  }
  if (row == kFooterRow && column == ColCount() - 1) return PageFooterText(page, PageCount());
  return QString();
}

TAlignment TCustomTextGridPrintJob::GetCellAlignment(int column, int row) {
  return column == kIndexColumn || row == kFooterRow ? taRightJustify : taLeftJustify;
}

void TCustomTextGridPrintJob::DrawCell(QPainter& canvas, const PrintRect& rect, TDrawTarget, int row, int column,
                                       int page) {
  DrawTextCell(canvas, rect, row, column, page);
}

void TCustomTextGridPrintJob::DrawTextCell(QPainter& canvas, const PrintRect& rect, int row, int column, int page) {
  const QString text = GetCellText(page, column, row);
  // Set before the padding is measured, because the padding depends on this font.
  SetCanvasFont(canvas, row == kHeaderRow ? headerFont_ : row == kFooterRow ? footerFont_ : pageFont_);
  // Padding: two spaces less a pixel at the sides, a pixel at top and
  // bottom; then one pixel to the right and down.
  const int pad = TextWidth(canvas, QStringLiteral("  ")) - 1;
  // With two spaces 8 pixels wide, pad is 7, and a cell from 0,0 to 100,20 gives an inner area
  // from 8,2 to 94,20.
  const PrintRect inner{rect.Left + pad + 1, rect.Top + 2, rect.Right - pad + 1, rect.Bottom};
  if (text.isEmpty() || inner.Width() <= 0 || inner.Height() <= 0) return;
  int flags = Qt::TextSingleLine | Qt::AlignVCenter;
  switch (GetCellAlignment(column, row)) {
    case taLeftJustify:
      flags |= Qt::AlignLeft;
      break;
    case taRightJustify:
      flags |= Qt::AlignRight;
      break;
    case taCenter:
      flags |= Qt::AlignHCenter;
      break;
  }
  QString shown = text;
  switch (clipMode_) {
    case cmNone:
      // Long text may run over the neighbouring cells; without this flag drawText clips to the
      // rectangle.
      flags |= Qt::TextDontClip;
      break;
    case cmClip:
      break;
    case cmEllipsis:
      shown = canvas.fontMetrics().elidedText(text, Qt::ElideRight, inner.Width());
      break;
  }
  canvas.drawText(inner.ToQRect(), flags, shown);
}

void TSpecialTextGridPrintJob::DrawArea(QPainter& canvas, int page, TDrawTarget target, TAreaKind area,
                                        const PrintRect& rect) {
  if (area != akFooter) {
    TCustomTextGridPrintJob::DrawArea(canvas, page, target, area, rect);
    return;
  }
  // The last column is the one GetCellText answers with the page text, here given the whole band
  // as its cell.
  DrawCell(canvas, rect, target, kFooterRow, ColCount() - 1, page);
}

}  // namespace px
