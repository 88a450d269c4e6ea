// quarvel: the administration console.
#include "console/shell/console_app.h"
#include "console/shell/pages/page_list.h"

int main(int argc, char** argv) {
  px::ConsoleUnits units;
  // Registration fills units, so it must come before RunQuarvel receives them.
  px::RegisterConsoleUnits(units);
  return px::RunQuarvel(argc, argv, units);
}
