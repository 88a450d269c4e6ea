// vantaro: the system-information viewer. A second start ends at once.
#include <QApplication>
#include <memory>

#include "desktop/common/msgbox_seam.h"
#include "platform/named.h"
#include "tools/vantaro/main_window.h"
#include "tools/vantaro/vantaro_context.h"

int main(int argc, char** argv) {
  bool existed = false;
  std::unique_ptr<px::NamedMutex> instance = px::NamedMutex::create(px::vantaro::kInstanceMutex, true, &existed);
  if (instance == nullptr || existed) return 0;
  QApplication app(argc, argv);
  px::vantaro::VantaroContext ctx;
  ctx.desktop = px::DesktopContext::forRunningProgram();
  px::RegistryReadFault fault;
  ctx.extended = px::vantaro::ExtendedModeOn(fault);
  px::vantaro::TfrmMain form(ctx);
  form.FormCreate();
  form.show();
  if (fault.failed()) {
    px::showStandardWarning(&form, QStringLiteral("Error"),
                            QStringLiteral("The registry cannot be read: %1. The viewer shows only its Details and "
                                           "Sharepoints windows.")
                                .arg(QString::fromStdString(fault.why)));
  }
  return app.exec();
}
