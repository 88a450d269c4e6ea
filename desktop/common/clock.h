#pragma once
// The one "now" of the desktop programs: everything that acts on the time
// of day (tray housekeeping, POP3 schedules, report days, log line times)
// asks here. PARCELOX_CLOCK="yyyy-mm-dd hh:mm:ss" (local time) starts the
// clock at that moment when the program first asks, and it runs on from
// there; tests in the process set it with setClock().
#include <QDateTime>

namespace px {

QDateTime now();
// Starts the clock at `start` from this moment on; an invalid time goes
// back to the real clock.
void setClock(const QDateTime& start);

}  // namespace px
