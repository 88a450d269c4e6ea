/*
 * Wraps a QTimer that runs only while enabled with an interval above zero; both setters store
 * their value and let update() restart or stop it. TestScaled separately shortens waits by a
 * factor read once per process.
 */
#include "desktop/common/windowtimer.h"

#include <cstdlib>

namespace px {

int TestScaled(int ms) {
  static const double scale = [] {
    const char* v = std::getenv("PARCELOX_TEST_TIMESCALE");
    const double s = v != nullptr && *v != '\0' ? std::atof(v) : 1.0;
    return s > 0 && s <= 1.0 ? s : 1.0;
  }();
  if (ms <= 0 || scale == 1.0) return ms;
  // At scale 0.01, 50 ms truncates to 0 and is raised to 1, so a positive wait stays positive.
  const int scaled = static_cast<int>(ms * scale);
  return scaled > 0 ? scaled : 1;
}

WindowTimer::WindowTimer(QObject* parent) : QObject(parent) {
  connect(&timer_, &QTimer::timeout, this, [this] {
    // A handler may have switched the timer off meanwhile.
    if (enabled_ && interval_ > 0) emit timeout();
  });
  update();
}

void WindowTimer::setEnabled(bool enabled) {
  enabled_ = enabled;
  update();
}

void WindowTimer::setInterval(int ms) {
  interval_ = ms < 0 ? 0 : ms;
  update();
}

void WindowTimer::update() {
  timer_.stop();
  if (enabled_ && interval_ > 0) timer_.start(interval_);
}

}  // namespace px
