/*
 * Paints the console's pictures with QPainter at run time instead of loading image files.
 * GlyphPixmap picks a palette, scales a painter to the wanted size and has draw() lay down one
 * glyph in fixed grid coordinates; the icons, header pictures and banners are built on it.
 * MessagePicture stands apart, with its own colours and plain pixel coordinates. Nothing is cached
 * between calls, and pictures are returned by value. QPixmap needs a QGuiApplication, so call
 * these functions after the application object exists.
 */
#include "console/shell/admin_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace px {

namespace {

// The member order matters: paletteOf fills the struct by position, so swapping two members would
// swap their colours in each picture.
struct Palette {
  QColor ink;     // outlines
  QColor fill;    // main surfaces
  QColor accent;  // the mark that tells the glyph
  QColor light;   // paper
};

Palette paletteOf(bool partner) {
  if (partner)
    return {QColor(0x1f, 0x4d, 0x2b), QColor(0x5d, 0xa8, 0x6a), QColor(0xe0, 0x8a, 0x1e), QColor(0xf4, 0xf8, 0xee)};
  return {QColor(0x12, 0x2b, 0x5c), QColor(0x3d, 0x6f, 0xc4), QColor(0xd9, 0x3a, 0x2b), QColor(0xf5, 0xf7, 0xfb)};
}

// Draws on a 32 x 32 grid; the painter is scaled to the pixmap's size.
void draw(QPainter& p, Glyph g, const Palette& c) {
  // Kept as a named pen because a case that has switched to another colour may need the outline
  // again, as the magnifier does. Within a case, later shapes cover earlier ones, so the order of
  // the calls is part of the picture.
  const QPen outline(c.ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(outline);
  switch (g) {
    case Glyph::kGateway: {  // a globe with a gate arrow
      p.setBrush(c.fill);
      p.drawEllipse(QRectF(4, 4, 22, 22));
      // Without clearing the brush, the inner ellipse would be filled and hide the middle of the
      // globe.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(c.light, 1.2));
      p.drawEllipse(QRectF(10, 4, 10, 22));
      p.drawLine(QPointF(4, 15), QPointF(26, 15));
      p.drawLine(QPointF(15, 4), QPointF(15, 26));
      p.setPen(QPen(c.accent, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(18, 27), QPointF(29, 27));
      p.drawPolyline(QPolygonF({QPointF(25, 23), QPointF(29, 27), QPointF(25, 31)}));
      break;
    }
    case Glyph::kScanner: {  // a shield with a tick
      QPainterPath shield;
      shield.moveTo(16, 3);
      // The right edge runs down to the tip at (16, 29) and the left edge mirrors it about x = 16:
      // 27 answers to 5, and 23 to 9.
      shield.lineTo(27, 7);
      shield.cubicTo(27, 18, 23, 25, 16, 29);
      shield.cubicTo(9, 25, 5, 18, 5, 7);
      shield.closeSubpath();
      p.setBrush(c.fill);
      p.drawPath(shield);
      p.setPen(QPen(c.light, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(10.5, 15.5), QPointF(14.5, 19.5), QPointF(21.5, 11)}));
      break;
    }
    case Glyph::kContent: {  // a page of text with a marked phrase
      p.setBrush(c.light);
      p.drawRect(QRectF(7, 3, 18, 26));
      p.setPen(QPen(c.fill, 1.6));
      // Gives four lines, at y = 9, 14, 19 and 24. The accent stroke below lies on the second one
      // and covers it from x = 10 to 18, leaving the rest of that line visible.
      for (int y = 9; y <= 24; y += 5) p.drawLine(QPointF(10, y), QPointF(22, y));
      p.setPen(QPen(c.accent, 3));
      p.drawLine(QPointF(10, 14), QPointF(18, 14));
      break;
    }
    case Glyph::kCompression: {  // a box pressed by two arrows
      p.setBrush(c.fill);
      p.drawRect(QRectF(8, 11, 16, 12));
      p.setPen(QPen(c.light, 1.4));
      p.drawLine(QPointF(16, 11), QPointF(16, 23));
      p.setPen(QPen(c.accent, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(16, 2), QPointF(16, 8));
      // The arrow tips stop 2.5 units short of the box, which spans y = 11 to 23: the upper tip is
      // at 8.5 and the lower at 25.5.
      p.drawPolyline(QPolygonF({QPointF(13, 5.5), QPointF(16, 8.5), QPointF(19, 5.5)}));
      p.drawLine(QPointF(16, 26), QPointF(16, 30));
      p.drawPolyline(QPolygonF({QPointF(13, 28.5), QPointF(16, 25.5), QPointF(19, 28.5)}));
      break;
    }
    case Glyph::kMessages: {  // an envelope with a warning mark
      p.setBrush(c.light);
      p.drawRect(QRectF(3, 8, 24, 17));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(15, 18), QPointF(27, 8)}));
      p.setBrush(c.accent);
      p.setPen(QPen(c.ink, 1.2));
      p.drawEllipse(QRectF(20, 18, 11, 11));
      p.setPen(QPen(c.light, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(25.5, 20.5), QPointF(25.5, 24.5));
      // The round cap of the pen turns this single point into the dot of the exclamation mark.
      p.drawPoint(QPointF(25.5, 27));
      break;
    }
    case Glyph::kScanControl: {  // a magnifier over a list
      p.setPen(QPen(c.fill, 1.6));
      for (int y = 6; y <= 26; y += 5) p.drawLine(QPointF(3, y), QPointF(15, y));
      // The list lines are drawn first, so the light fill of the lens hides the parts of them that
      // run beneath it.
      p.setPen(outline);
      p.setBrush(c.light);
      p.drawEllipse(QRectF(11, 6, 14, 14));
      p.setPen(QPen(c.accent, 3.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(23, 18), QPointF(29, 25));
      break;
    }
    case Glyph::kTestMail: {  // a bug on a letter
      p.setBrush(c.light);
      p.drawRect(QRectF(2, 5, 20, 14));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(2, 5), QPointF(12, 13), QPointF(22, 5)}));
      p.setPen(QPen(c.ink, 1.4, Qt::SolidLine, Qt::RoundCap));
      // Three legs, at y = 17, 21 and 25, each one stroke right across the bug. The body is
      // painted over them afterwards, so just their ends show on either side.
      for (int dy : {0, 4, 8}) {
        p.drawLine(QPointF(17, 17 + dy), QPointF(29, 17 + dy));
      }
      p.setBrush(c.accent);
      p.drawEllipse(QRectF(18, 14, 10, 15));
      p.drawEllipse(QRectF(20, 11, 6, 5));
      break;
    }
    case Glyph::kExit: {  // an open door and an arrow leaving it
      p.setBrush(c.light);
      p.drawRect(QRectF(5, 3, 16, 26));
      QPainterPath door;
      door.moveTo(5, 3);
      door.lineTo(14, 6);
      door.lineTo(14, 31);
      door.lineTo(5, 29);
      door.closeSubpath();
      p.setBrush(c.fill);
      p.drawPath(door);
      p.setPen(QPen(c.accent, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(17, 16), QPointF(29, 16));
      p.drawPolyline(QPolygonF({QPointF(25, 12), QPointF(29, 16), QPointF(25, 20)}));
      break;
    }
  }
}

}  // namespace

QPixmap GlyphPixmap(Glyph glyph, int size, bool partner) {
  QPixmap pixmap(size, size);
  // A new QPixmap has undefined contents; without this fill, the area around the glyph would show
  // garbage instead of the background.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The division must be in floating point: size 48 gives 1.5 and size 16 gives 0.5, where integer
  // division would give 1 and 0.
  p.scale(size / 32.0, size / 32.0);
  draw(p, glyph, paletteOf(partner));
  return pixmap;
}

QIcon GlyphIcon(Glyph glyph, bool partner) {
  QIcon icon;
  // Each size is drawn afresh from the shapes, so QIcon can pick a sharp picture for these sizes
  // instead of shrinking a large one.
  for (int size : {16, 24, 32, 48}) icon.addPixmap(GlyphPixmap(glyph, size, partner));
  return icon;
}

QIcon ConsoleIcon(bool partner) { return GlyphIcon(Glyph::kScanner, partner); }

QPixmap PartnerHeaderPicture(int index) {
  // The position in this array is the index callers pass, so the order must not change: index 3,
  // for example, gives the compression glyph. The test mail and exit glyphs have no header
  // picture.
  static constexpr Glyph kHeaders[] = {Glyph::kGateway,     Glyph::kScanner,  Glyph::kContent,
                                       Glyph::kCompression, Glyph::kMessages, Glyph::kScanControl};
  if (index < 0 || index >= static_cast<int>(std::size(kHeaders))) return {};
  return GlyphPixmap(kHeaders[index], 48, true);
}

namespace {

// A banner: the product's colours running down, the shield glyph and the
// product's name.
QPixmap banner(QSize size, bool partner, bool upright) {
  const Palette c = paletteOf(partner);
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The upright banner shades straight down; the wide one shades diagonally, from the top left
  // corner to the bottom right.
  QLinearGradient sky(0, 0, upright ? 0 : size.width(), size.height());
  sky.setColorAt(0, c.ink);
  sky.setColorAt(1, c.fill);
  p.fillRect(pixmap.rect(), sky);
  // The glyph takes two thirds of the shorter side. Upright at 150 x 280 it is 100 pixels, placed
  // at (25, 46), with the text starting at y = 156. Wide at 392 x 193 it is 128 pixels, placed at
  // (32, 32), with the text from x = 172 over the remaining 220 pixels.
  const int glyph = upright ? size.width() * 2 / 3 : size.height() * 2 / 3;
  const QPoint at = upright ? QPoint((size.width() - glyph) / 2, size.height() / 6)
                            : QPoint(size.height() / 6, (size.height() - glyph) / 2);
  p.drawPixmap(at, GlyphPixmap(Glyph::kScanner, glyph, partner));
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(upright ? 22 : 34);
  p.setFont(font);
  p.setPen(c.light);
  const QRect text = upright ? QRect(0, at.y() + glyph + 10, size.width(), 40)
                             : QRect(at.x() + glyph + 12, 0, size.width() - at.x() - glyph - 12, size.height());
  p.drawText(text, Qt::AlignCenter, partner ? QStringLiteral("Oxbarrow\nParcelox") : QStringLiteral("Parcelox"));
  return pixmap;
}

}  // namespace

QPixmap SplashPicture(bool partner) { return banner(QSize(392, 193), partner, false); }

QPixmap AboutPicture(bool partner) { return banner(QSize(150, 280), partner, true); }

QPixmap MessagePicture(int kind) {
  // This check guards both tables below, which are indexed with kind - 1.
  if (kind < 1 || kind > 4) return {};
  static constexpr QRgb kColours[] = {0xe0a000, 0xc62828, 0x1e5fb4, 0x2e7d32};
  static constexpr const char* kMarks[] = {"!", "x", "i", "?"};
  QPixmap pixmap(81, 57);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
  // The table holds plain RGB values with no alpha; QColor built from a QRgb ignores the alpha
  // part, so the fill is opaque.
  p.setBrush(QColor(kColours[kind - 1]));
  // The mark keeps to the top of its frame, clear of the buttons below it.
  const QRectF mark(25.5, 2.5, 30, 30);
  if (kind == 1) {
    p.drawPolygon(QPolygonF({QPointF(40.5, 1), QPointF(57, 33), QPointF(24, 33)}));
  } else {
    p.drawEllipse(mark);
  }
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(19);
  p.setFont(font);
  p.setPen(Qt::white);
  // A triangle has its bulk low down, so the warning mark is moved 3 pixels below the centre used
  // for the round pictures.
  p.drawText(kind == 1 ? mark.translated(0, 3) : mark, Qt::AlignCenter, QString::fromLatin1(kMarks[kind - 1]));
  return pixmap;
}

}  // namespace px
