// vantaro: the system-information viewer. A second start ends at once; a
// start that cannot make its single-instance lock says why and ends with 1.
#include <QApplication>
#include <memory>

#include "desktop/common/msgbox_seam.h"
#include "desktop/common/single_instance.h"
#include "tools/vantaro/main_window.h"
#include "tools/vantaro/vantaro_context.h"

// The second-start check runs before the QApplication is built, so a second start returns 0
// without having set up a display.
int main(int argc, char** argv) {
  px::SingleInstance instance = px::TakeSingleInstance(px::vantaro::kInstanceMutex);
  if (instance.second) return 0;
  QApplication app(argc, argv);
  // The missing lock is tested after the QApplication exists, because Qt can create no widget, a
  // message box included, before it.
  if (instance.lock == nullptr)
    return px::SayInstanceLockUnmade("vantaro", QStringLiteral("The system-information viewer"),
                                     px::vantaro::kInstanceMutex, instance.error);
  px::vantaro::VantaroContext ctx;
  ctx.desktop = px::DesktopContext::forRunningProgram();
  px::RegistryReadFault fault;
  // ctx is completed before the form receives it.
  ctx.extended = px::vantaro::ExtendedModeOn(fault);
  px::vantaro::TfrmMain form(ctx);
  form.FormCreate();
  form.show();
  // A registry failure does not stop the program; the warning follows show() so that its parent is
  // already on the screen.
  if (fault.failed()) {
    px::showStandardWarning(&form, QStringLiteral("Error"),
                            QStringLiteral("The registry cannot be read: %1. The viewer shows only its Details and "
                                           "Sharepoints windows.")
                                .arg(QString::fromStdString(fault.why)));
  }
  return app.exec();
}
