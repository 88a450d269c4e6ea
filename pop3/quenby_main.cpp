// quenby: the POP3 downloader. "quenby /a" runs hidden; the run serves
// every active account and ends the program.
#include <QApplication>
#include <QTimer>

#include "desktop/common/display.h"
#include "pop3/downloader_window.h"

int main(int argc, char** argv) {
  // The automatic run shows no window and needs no display.
  if (argc == 2 && QByteArray(argv[1]).toLower() == "/a") px::StartWithoutDisplay();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  px::quenby::QuenbyContext ctx;
  ctx.desktop = px::DesktopContext::forRunningProgram();
  QStringList args = app.arguments();
  args.removeFirst();
  ctx.arguments = args;
  px::quenby::TForm1 form(ctx);
  QObject::connect(&form, &px::quenby::TForm1::runFinished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  if (!form.FormCreate()) return form.failed() ? 1 : 0;  // bad or unreadable settings: 1
  if (!form.hidden()) form.show();
  if (form.finished()) return form.failed() ? 1 : 0;
  const int status = app.exec();
  return form.failed() ? 1 : status;  // the automatic run's log could not be written: 1
}
