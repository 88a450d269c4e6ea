/*
 * Scales waits by a factor read at the first call and then kept: at 0.01, ScaledMs(2000) gives 20.
 */
#include "tray/timescale.h"

#include <QThread>
#include <cstdlib>

namespace px {

int ScaledMs(int ms) {
  static const double scale = [] {
    const char* v = std::getenv("PARCELOX_TEST_TIMESCALE");
    const double s = v != nullptr && *v != '\0' ? std::atof(v) : 1.0;
    return s > 0 && s <= 1.0 ? s : 1.0;
  }();
  return static_cast<int>(ms * scale);
}

void TraySleep(int ms) { QThread::msleep(static_cast<unsigned long>(ScaledMs(ms))); }

}  // namespace px
