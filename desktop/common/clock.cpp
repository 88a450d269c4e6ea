/*
 * Gives the time as the real clock plus an offset, which comes from a variable on the first call
 * or from setClock(); both work on one state under its mutex.
 */
#include "desktop/common/clock.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdlib>

#include "platform/test_seams.h"

namespace px {

namespace {

struct ClockState {
  QMutex mu;
  bool initialised = false;
  qint64 offsetMs = 0;  // added to the real clock
};

ClockState& state() {
  static ClockState s;
  return s;
}

}  // namespace

QDateTime now() {
  ClockState& s = state();
  QMutexLocker lock(&s.mu);
  const QDateTime real = QDateTime::currentDateTime();
  if (!s.initialised) {
    s.initialised = true;
    if (const char* env = seam::Value(seam::kClock)) {
      const QDateTime start =
          QDateTime::fromString(QString::fromUtf8(env).trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      // An unreadable text leaves the offset at 0. A start one hour before the real time gives
      // -3600000.
      if (start.isValid()) s.offsetMs = real.msecsTo(start);
    }
  }
  return real.addMSecs(s.offsetMs);
}

void setClock(const QDateTime& start) {
  ClockState& s = state();
  QMutexLocker lock(&s.mu);
  // Keeps a later first now() from reading the variable and replacing this offset.
  s.initialised = true;
  s.offsetMs = start.isValid() ? QDateTime::currentDateTime().msecsTo(start) : 0;
}

}  // namespace px
