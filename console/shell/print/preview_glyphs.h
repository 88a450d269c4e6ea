#pragma once
// The preview toolbar's glyphs: one strip of 208 x 16 pixels holding the 13
// glyphs of 16 x 16 in button-kind order (print, print dialog, printer
// setup, first, previous, next and last page, whole page, page width, zoom
// out, zoom in, refresh, close), drawn here.
#include <QPixmap>

namespace px {

inline constexpr int kGlyphSize = 16;
inline constexpr int kGlyphCount = 13;

QPixmap SmallGlyphs();

// Glyph `index` of `strip`.
QPixmap SmallGlyph(const QPixmap& strip, int index);

}  // namespace px
