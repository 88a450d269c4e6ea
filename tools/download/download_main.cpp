// download: fetches the anti-virus updates and hands them to the engine.
//   download        shown, "Update Now" of the console
//   download /a     hidden, started by the tray monitor
//   download /b     hidden, no "success.sem"
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop/common/context.h"
#include "desktop/common/display.h"
#include "desktop/common/session_end.h"
#include "tools/download/download_window.h"

namespace {

// The run, with everything of ours it made; its exit status.
int Run(QApplication& app) {
  px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  ctx.languageFile = ctx.inAppDir(ctx.program + QStringLiteral(".lan"));
  px::download::TFDwnload form(ctx, app.arguments().mid(1));
  px::SessionEnd session;
  QObject::connect(&session, &px::SessionEnd::ending, &form, &px::download::TFDwnload::Button1Click);
  QObject::connect(
      &form, &px::download::TFDwnload::programEnded, &app, [&app](int status) { app.exit(status); },
      Qt::QueuedConnection);
  form.FormCreate();
  if (form.ended()) return form.exitStatus();
  const int status = app.exec();
  return form.ended() ? form.exitStatus() : status;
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
