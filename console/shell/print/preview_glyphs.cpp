/*
 * Draws the toolbar pictures with painter primitives, each on a 16 x 16 grid with its origin at
 * the top left. SmallGlyphs moves the origin to a cell, clips to it and lets Glyph pick the
 * drawing by index; SmallGlyph later cuts one cell out again. The helpers leave their own pen and
 * brush set on the painter, so each shape sets the ones it needs before drawing. Within a glyph
 * the order of calls decides what covers what.
 */
#include "console/shell/print/preview_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace px {

namespace {

const QColor kOutline(40, 40, 40);
const QColor kArrow(24, 64, 150);
const QColor kPrinterBody(150, 150, 150);
const QColor kGlass(200, 228, 250);
const QColor kHandle(120, 72, 24);

// A printer seen from the front: paper in, body, paper out.
void Printer(QPainter& p) {
  p.setPen(QPen(kOutline, 1));
  p.setBrush(Qt::white);
  // Coordinates ending in .5 centre the one-unit pen on whole pixels, so outlines stay sharp under
  // antialiasing; whole numbers would smear them over two.
  p.drawRect(QRectF(4.5, 1.5, 7, 5));
  p.setBrush(kPrinterBody);
  p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1, 1);
  p.setBrush(Qt::white);
  // Drawn after the body, which spans 6.5 to 12.5, so the outgoing sheet covers its lower part
  // from 10.5 and hangs out to 14.5.
  p.drawRect(QRectF(4.5, 10.5, 7, 4));
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.drawLine(QPointF(6, 12.5), QPointF(10, 12.5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 180, 40));
  p.drawRect(QRectF(11.5, 8, 2, 1.5));
}

// A small printer in the top-left corner for the two dialog glyphs.
void SmallPrinter(QPainter& p) {
  // Saving and restoring keeps the 0.75 scale, and the pen and brush that Printer sets, away from
  // the caller.
  p.save();
  p.scale(0.75, 0.75);
  Printer(p);
  p.restore();
}

// `x` is the left edge of a triangle 6 wide and 10 high, centred on y = 8. The tip is at x + 6
// when it points right and at x when it points left.
void Triangle(QPainter& p, bool right, double x) {
  p.setPen(Qt::NoPen);
  p.setBrush(kArrow);
  QPolygonF t;
  if (right) {
    t << QPointF(x, 3) << QPointF(x + 6, 8) << QPointF(x, 13);
  } else {
    t << QPointF(x + 6, 3) << QPointF(x, 8) << QPointF(x + 6, 13);
  }
  p.drawPolygon(t);
}

// Two wide and as high as Triangle, 3 to 13, so the two line up when they stand side by side.
void Bar(QPainter& p, double x) {
  p.setPen(Qt::NoPen);
  p.setBrush(kArrow);
  p.drawRect(QRectF(x, 3, 2, 10));
}

// A sheet with a folded corner at (x, y), w x h.
void Sheet(QPainter& p, QRectF r) {
  // The outline leaves out a 3 x 3 corner at the top right; the two lines at the end draw the fold
  // across it.
  QPainterPath sheet;
  sheet.moveTo(r.left(), r.top());
  sheet.lineTo(r.right() - 3, r.top());
  sheet.lineTo(r.right(), r.top() + 3);
  sheet.lineTo(r.right(), r.bottom());
  sheet.lineTo(r.left(), r.bottom());
  sheet.closeSubpath();
  p.setPen(QPen(kOutline, 1));
  p.setBrush(Qt::white);
  p.drawPath(sheet);
  p.drawLine(QPointF(r.right() - 3, r.top()), QPointF(r.right() - 3, r.top() + 3));
  p.drawLine(QPointF(r.right() - 3, r.top() + 3), QPointF(r.right(), r.top() + 3));
}

void Magnifier(QPainter& p, bool plus) {
  // The handle goes first so that the lens, drawn next, covers its inner end. The horizontal
  // stroke alone is the minus; `plus` adds the vertical one.
  p.setPen(QPen(kHandle, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10, 10), QPointF(14, 14));
  p.setPen(QPen(kOutline, 1.2));
  p.setBrush(kGlass);
  p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
  p.setPen(QPen(kArrow, 1.6));
  p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
  if (plus) p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
}

// The case numbers are the cell numbers of the strip and follow the button-kind order. An index
// outside 0 to 12 draws nothing.
void Glyph(QPainter& p, int index) {
  switch (index) {
    case 0:  // print
      Printer(p);
      break;
    case 1:  // print dialog: a printer before a dialog window
      p.setPen(QPen(kOutline, 1));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(5.5, 5.5, 10, 10));
      p.setBrush(kArrow);
      p.drawRect(QRectF(5.5, 5.5, 10, 2));
      p.setPen(QPen(kOutline, 1));
      for (double x : {8.0, 10.5, 13.0}) p.drawPoint(QPointF(x, 12));
      // Comes last to overlap the window. Scaled, the printer reaches down to 14.5 * 0.75 =
      // 10.875, which leaves the three dots at y = 12 in view.
      SmallPrinter(p);
      break;
    case 2:  // printer setup: a printer and a page with a ruler
      Sheet(p, QRectF(6.5, 4.5, 9, 11));
      p.setPen(QPen(QColor(200, 40, 40), 1));
      for (double y : {7.5, 9.5, 11.5, 13.5}) p.drawLine(QPointF(8, y), QPointF(10, y));
      SmallPrinter(p);
      break;
    case 3:  // first page
      // Bar at 3 to 5 and triangle at 6 to 12, a gap of one; the last-page glyph is the mirror
      // image about x = 8, with the triangle at 4 to 10 and the bar at 11 to 13.
      Bar(p, 3);
      Triangle(p, false, 6);
      break;
    case 4:  // previous page
      Triangle(p, false, 5);
      break;
    case 5:  // next page
      Triangle(p, true, 5);
      break;
    case 6:  // last page
      Triangle(p, true, 4);
      Bar(p, 11);
      break;
    case 7:  // whole page: the sheet inside a frame
      p.setPen(QPen(kArrow, 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(0.5, 0.5, 15, 15));
      Sheet(p, QRectF(3.5, 2.5, 9, 11));
      break;
    case 8:  // page width: the sheet with an arrow across it
      Sheet(p, QRectF(3.5, 1.5, 9, 13));
      p.setPen(QPen(kArrow, 1.4));
      p.drawLine(QPointF(1, 8), QPointF(15, 8));
      p.setPen(Qt::NoPen);
      p.setBrush(kArrow);
      p.drawPolygon(QPolygonF() << QPointF(0, 8) << QPointF(3, 5.5) << QPointF(3, 10.5));
      p.drawPolygon(QPolygonF() << QPointF(16, 8) << QPointF(13, 5.5) << QPointF(13, 10.5));
      break;
    case 9:  // zoom out
      Magnifier(p, false);
      break;
    case 10:  // zoom in
      Magnifier(p, true);
      break;
    case 11: {  // refresh: a circular arrow
      p.setPen(QPen(QColor(30, 130, 40), 2));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
      // arc starts at the top (90) and runs 280 degrees round to 10, leaving a gap of 80 degrees
      // at the upper right into which the arrowhead points.
      p.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 280 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(30, 130, 40));
      p.drawPolygon(QPolygonF() << QPointF(7, 0.5) << QPointF(11.5, 3) << QPointF(7, 5.5));
      break;
    }
    case 12:  // close: a red cross
      p.setPen(QPen(QColor(190, 30, 30), 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
  }
}

}  // namespace

QPixmap SmallGlyphs() {
  QPixmap strip(kGlyphSize * kGlyphCount, kGlyphSize);
  // A new pixmap has undefined contents, so it is cleared before painting.
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < kGlyphCount; ++i) {
    // Without the save and restore the translations would add up: glyph 2 would land at 0 + 16 +
    // 32 = 48 instead of 32. The clip would be carried over to the next cell as well.
    p.save();
    p.translate(i * kGlyphSize, 0);
    // Set after the translation, so it is the cell's own square; strokes at a glyph's edge cannot
    // run into the neighbour.
    p.setClipRect(0, 0, kGlyphSize, kGlyphSize);
    Glyph(p, i);
    p.restore();
  }
  return strip;
}

// Glyph 11, for example, is cut from x = 176. The index is not checked here.
QPixmap SmallGlyph(const QPixmap& strip, int index) {
  return strip.copy(index * kGlyphSize, 0, kGlyphSize, kGlyphSize);
}

}  // namespace px
