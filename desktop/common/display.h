#pragma once
// Whether anybody can see and answer a window of this session. A program
// started without one (over SSH, by a service) never waits for a click
// that cannot come: what needs an answer is said on standard error, and the
// program ends with a non-zero status.

namespace px {

// True when the session has a display (DISPLAY or WAYLAND_DISPLAY set, or
// QT_QPA_PLATFORM naming a platform that shows its windows: not "offscreen"
// or "minimal"), or when a test answers and records the windows through
// the message-box or screenshot seams.
bool SomeoneCanAnswer();

// For a program that may run without a display and shows nothing there (an
// automatic run): with no display and no platform chosen, the offscreen
// platform, so that the program can start at all. Call before the
// QApplication is made.
void StartWithoutDisplay();

}  // namespace px
