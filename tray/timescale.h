#pragma once
// The fixed waits of the tray monitor, shortened in tests by the factor in
// PARCELOX_TEST_TIMESCALE (above 0, at most 1; anything else counts as 1).
namespace px {

int ScaledMs(int ms);
// Sleeps `ms` (scaled) with the window thread blocked.
void TraySleep(int ms);

}  // namespace px
