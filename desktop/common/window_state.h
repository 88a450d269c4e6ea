#pragma once
// The window state a program is started in. Windows hands it to the
// program it starts (the show command of its start-up information); here it
// travels as the environment variable PARCELOX_WINDOW_STATE of the started
// program: "normal", "minimized", "maximized" or "hidden". Every program of
// this system honours it for the first top-level window it shows and then
// drops it, so the programs it starts do not inherit it. Other programs
// ignore it: the desktop has no general way to say it.
#include <QString>

namespace px {

inline constexpr char kWindowStateVariable[] = "PARCELOX_WINDOW_STATE";

// The variable's entry ("PARCELOX_WINDOW_STATE=minimized") for a state
// 0 normal, 1 minimised, 2 maximised, 3 hidden; "" for any other value
// (no state is asked for). Here, not in window_state.cpp, for the programs
// that start others without the GUI libraries.
inline QString WindowStateEntry(long long state) {
  static const char* const kNames[] = {"normal", "minimized", "maximized", "hidden"};
  if (state < 0 || state > 3) return {};
  return QString::fromLatin1(kWindowStateVariable) + u'=' + QString::fromLatin1(kNames[state]);
}

// Takes the variable out of this process's environment and applies it to
// the first top-level window the application shows. Done when the
// application is made in any program that links this library.
void installWindowStateSeam();

}  // namespace px
