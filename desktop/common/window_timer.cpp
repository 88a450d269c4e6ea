/*
 * Wraps a QTimer so that the constructor and both setters go through update(), which stops it and
 * restarts it only when it may fire.
 */
#include "desktop/common/window_timer.h"

#include "platform/time_scale.h"

namespace px {

int TestScaled(int ms) { return static_cast<int>(test_scaled_ms(ms)); }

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
  // A negative interval is stored as 0, which keeps the timer stopped.
  interval_ = ms < 0 ? 0 : ms;
  update();
}

void WindowTimer::update() {
  timer_.stop();
  if (enabled_ && interval_ > 0) timer_.start(interval_);
}

}  // namespace px
