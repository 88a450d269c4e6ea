// quarvel: the administration console.
#include "console/shell/consoleapp.h"
#include "console/shell/pages/pagelist.h"

int main(int argc, char** argv) {
  px::ConsoleUnits units;
  px::RegisterConsoleUnits(units);
  return px::RunQuarvel(argc, argv, units);
}
