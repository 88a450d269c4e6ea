// lanter: the tray monitor (tray/tray_window.h).
#include <QApplication>
#include <QSessionManager>

#include "desktop/common/context.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/session_end.h"
#include "tray/tray_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  px::installScreenshotSeam();
  px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  ctx.languageFile = ctx.inAppDir(ctx.program + QStringLiteral(".lan"));

  px::lanter::TFLantern form(ctx);
  // The end of the session, as a logoff as far as the dispatcher is
  // concerned (the form's handler runs once): SIGTERM ends the tray
  // afterwards; the desktop's end-of-session request leaves it to the
  // session. Caught from before the form starts, so a SIGTERM that comes
  // while it takes its lock still leaves the stop files.
  px::SessionEnd session;
  if (!form.FormCreate()) return form.exitCode();
  QObject::connect(&form, &px::lanter::TFLantern::ended, &app, &QCoreApplication::quit);
  QObject::connect(&session, &px::SessionEnd::ending, &form, [&form] {
    form.WMQueryEndSession(true);
    form.endProgram();
  });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                   [&form](QSessionManager&) { form.WMQueryEndSession(true); });
  return app.exec();
}
