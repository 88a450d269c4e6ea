#pragma once
// The console's own pictures, drawn here: the tool bar's glyphs, the
// window icon and the partner edition's image list (its tool bar glyphs
// and the pages' header pictures), in the product's colours or the
// partner's.
#include <QIcon>
#include <QPixmap>

namespace px {

enum class Glyph : unsigned char {
  kGateway,
  kScanner,
  kContent,
  kCompression,
  kMessages,
  kScanControl,
  kTestMail,
  kExit,
};

// One glyph at `size` pixels, in the product's colours or the partner's.
QPixmap GlyphPixmap(Glyph glyph, int size, bool partner);
QIcon GlyphIcon(Glyph glyph, bool partner);
// The window and application icon.
QIcon ConsoleIcon(bool partner);
// Picture `index` of the partner image list the pages' headers take (0
// gateway, 1 scanner administration, 2 content control, 3 compression,
// 4 warning messages, 5 scan control); a null picture for another index.
QPixmap PartnerHeaderPicture(int index);
// The designed pictures of the splash (392 x 193) and of the about box and
// the first-run dialog (150 x 280), used when the console's directory has
// no "splash.bmp" or "about.bmp".
QPixmap SplashPicture(bool partner);
QPixmap AboutPicture(bool partner);
// The pictures of the console's own message dialog: 1 warning, 2 error,
// 3 information, 4 confirmation (81 x 57); a null picture for another kind.
QPixmap MessagePicture(int kind);

}  // namespace px
