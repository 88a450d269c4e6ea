#pragma once
// The console program: makes the application and the main window, shows
// the window unless its start-up ended the program, and runs until it
// closes. SIGTERM closes the window as its Exit command does (the pages
// are asked, the ini files handed over); during the start-up it closes the
// dialog in front (the password prompt, the first-run dialog) as its close
// button does.
#include "console/shell/console_units.h"

namespace px {

int RunQuarvel(int argc, char** argv, const ConsoleUnits& units);

}  // namespace px
