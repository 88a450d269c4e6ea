// pxpictures DIR: writes the product's pictures that the programs of an
// installation look for beside themselves: "splash.bmp" (the console's
// splash and the tray monitor's about box) and "about.bmp" (the console's
// about box, first-run dialog and picture message boxes), drawn as the
// console draws them when they are missing. Exit status 0, or 1 when a
// picture cannot be written.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "console/shell/admin_glyphs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pxpictures DIR\n", stderr);
    return 1;
  }
  // Drawing needs no screen.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  const struct {
    const char* name;
    QPixmap picture;
  } pictures[] = {{"splash.bmp", px::SplashPicture(false)}, {"about.bmp", px::AboutPicture(false)}};
  for (const auto& p : pictures) {
    const QString path = dir.filePath(QString::fromLatin1(p.name));
    if (!p.picture.save(path, "BMP")) {
      std::fprintf(stderr, "pxpictures: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
