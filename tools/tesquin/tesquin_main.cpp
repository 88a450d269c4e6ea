// tesquin: writes the system-information report.
//   tesquin /E     writes "Vantaro.txt" (or only its [Ivrel] section)
//   tesquin        writes nothing
// It has no window. Where the session has a display, the report names its
// screens and printers; without one those stay out.
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "desktop/common/context.h"
#include "tools/sysinfo/inventory.h"
#include "tools/tesquin/tesquin.h"

namespace {

bool haveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QCoreApplication> app;
  if (haveDisplay()) {
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  return px::tesquin::Run(app->arguments().mid(1), px::programDir(), QStringLiteral("/"), px::sysinfo::probeFacts);
}
