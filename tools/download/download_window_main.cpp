// download_window: the update downloader `download` with its window, for
// every command line but the automatic runs' ("/a", "/b"): `download`
// becomes this program (download_main.cpp). It is the downloader in all but
// its file name: its texts, box log lines and screenshots are download's.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop/common/context.h"
#include "desktop/common/display.h"
#include "tools/download/download_window.h"

namespace {

// The run, with everything of ours it made; its exit status.
int Run(QApplication& app) {
  QCoreApplication::setApplicationName(QStringLiteral("download"));
  px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  ctx.languageFile = ctx.inAppDir(ctx.program + QStringLiteral(".lan"));
  px::download::TFDwnload form(ctx, app.arguments().mid(1));
  return px::download::RunToTheEnd(app, form);
}

}  // namespace

int main(int argc, char** argv) {
  // An automatic run shows no window and needs no display.
  if (argc == 2 && (QByteArray(argv[1]).toLower() == "/a" || QByteArray(argv[1]).toLower() == "/b"))
    px::StartWithoutDisplay();
  QApplication app(argc, argv);
  const int status = Run(app);
  // The run is over and everything it made is gone (its files closed, its
  // threads ended). The toolkit's own teardown would first load the font
  // configuration just to free it, a tenth of a second for a window that
  // was never shown: the process ends here instead.
  std::fflush(nullptr);
  std::exit(status);
}
