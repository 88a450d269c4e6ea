// lanter: the tray monitor (tray/unit1.h).
#include <QApplication>

#include "desktop/common/context.h"
#include "desktop/common/screenshot.h"
#include "tray/sessionend.h"
#include "tray/unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  px::installScreenshotSeam();
  px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  ctx.languageFile = ctx.inAppDir(ctx.program + QStringLiteral(".lan"));

  px::TFLantern form(ctx);
  if (!form.FormCreate()) return 0;
  QObject::connect(&form, &px::TFLantern::ended, &app, &QCoreApplication::quit);
  px::SessionEndWatcher session;
  QObject::connect(&session, &px::SessionEndWatcher::ending, &form, [&form](bool terminate) {
    // A logoff, as far as the dispatcher is concerned.
    form.WMQueryEndSession(true);
    if (terminate) form.endProgram();
  });
  return app.exec();
}
