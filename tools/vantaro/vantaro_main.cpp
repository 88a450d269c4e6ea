// vantaro: the system-information viewer. A second start ends at once.
#include <QApplication>
#include <memory>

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
  ctx.extended = px::vantaro::ExtendedModeOn();
  px::vantaro::TfrmMain form(ctx);
  form.FormCreate();
  form.show();
  return app.exec();
}
