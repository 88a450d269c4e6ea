// vantaro: the system-information viewer. A second start ends at once; a
// start that cannot make its single-instance lock says why and ends with 1.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "desktop/common/msgbox_seam.h"
#include "platform/error.h"
#include "platform/named.h"
#include "tools/vantaro/main_window.h"
#include "tools/vantaro/vantaro_context.h"
#include "utility/general.h"

int main(int argc, char** argv) {
  bool existed = false;
  std::unique_ptr<px::NamedMutex> instance = px::NamedMutex::create(px::vantaro::kInstanceMutex, true, &existed);
  if (instance != nullptr && existed) return 0;
  const std::uint32_t failure = instance == nullptr ? px::last_error() : 0;
  QApplication app(argc, argv);
  if (instance == nullptr) {
    // No other viewer holds it: the lock could not be made (another
    // account's file or link in its place in the system root). Said, not
    // taken for a second start.
    std::string why;
    px::GetLastErrorTextx(why, 256, failure);
    const QString text = QStringLiteral(
                             "The system-information viewer cannot start: its single-instance lock \"%1\" in the "
                             "system root cannot be made: %2")
                             .arg(QString::fromLatin1(px::vantaro::kInstanceMutex), QString::fromStdString(why));
    std::fprintf(stderr, "vantaro: %s\n", text.toLocal8Bit().constData());
    px::showStandardWarning(nullptr, QStringLiteral("Error"), text);
    return 1;
  }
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
