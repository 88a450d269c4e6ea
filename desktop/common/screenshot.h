#pragma once
// PARCELOX_SCREENSHOT_DIR=<dir>: every top-level window and dialog of the
// program saves "<dir>/<program>-<objectName>.png" once, shortly after its
// first paint (the class name stands in for an empty object name; menus,
// pop-ups and tool tips are left out). The seam is an event filter on the
// application, installed when the application is made in any program that
// links this library.
#include <QString>

class QWidget;

namespace px {

// How long after its first paint a window is photographed (and a box the
// seam answers is answered).
inline constexpr int kSettleMs = 100;

// Installs the filter on the running application (once; without an
// application it is installed when one is made).
void installScreenshotSeam();

// The file name a window's picture is saved under ("" without the
// variable).
QString screenshotPath(const QWidget* window);

// Saves the window's picture now unless it was saved already or the
// variable is not set. True when a picture was written.
bool takeScreenshot(QWidget* window);

}  // namespace px
