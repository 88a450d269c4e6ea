#pragma once
// The pages, dialogs and menu commands the console program is built with.
// A unit that lands adds its registration here (and its library to this
// folder's CMakeLists.txt): a page with ConsoleUnits::addPage for its slot,
// a dialog or command with its entry point.
#include "console/shell/console_units.h"

namespace px {

void RegisterConsoleUnits(ConsoleUnits& units);

}  // namespace px
