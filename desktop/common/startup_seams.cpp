// Compiled into every program and test that links the desktop library (an
// interface source: in a static build the linker would leave out a library
// object that nothing calls, and the hook with it). When the program makes
// its application, it gets the screenshot seam and the window state it was
// started in.
#include <QCoreApplication>

#include "desktop/common/screenshot.h"
#include "desktop/common/window_state.h"

namespace {
void installAtStartUp() {
  px::installScreenshotSeam();
  px::installWindowStateSeam();
}
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(installAtStartUp)
