// tarrist: the debug-information collector.
//   tarrist      the product's debug package "Debug/debugpxl.zip"
//   tarrist 1    the product family's "Debug/debugivk.zip"
// A second collector ends at once (one that cannot make its single-instance
// lock says why and ends with 1); without a display (nobody to answer its
// questions) it says so on standard error and ends with 1.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "desktop/common/context.h"
#include "desktop/common/display.h"
#include "desktop/common/single_instance.h"
#include "tools/tarrist/collector_window.h"

int main(int argc, char** argv) {
  // The collector asks for the problem and whether to mail the package:
  // where nobody can answer, it says so and ends.
  if (!px::SomeoneCanAnswer()) {
    std::fprintf(stderr,
                 "tarrist: no display: the debug package needs one to ask for the description of the problem\n"
                 "and whether to mail it (DISPLAY or WAYLAND_DISPLAY; over SSH, ssh -X). Nothing was collected.\n");
    return 1;
  }
  px::SingleInstance instance = px::TakeSingleInstance(px::tarrist::kInstanceMutex);
  if (instance.second) return 0;
  const bool family = argc > 1 && std::strcmp(argv[1], "1") == 0;
  QApplication app(argc, argv);
  if (instance.lock == nullptr)
    return px::SayInstanceLockUnmade("tarrist", QStringLiteral("The debug-information collector"),
                                     px::tarrist::kInstanceMutex, instance.error);
  px::tarrist::Tzip form(px::DesktopContext::forRunningProgram(), family);
  if (!form.FormCreate()) return 0;
  form.show();
  QTimer::singleShot(0, &form, [&form] {
    form.FormShow();
    form.FormActivate();
  });
  return app.exec();
}
