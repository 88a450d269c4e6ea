#include "console/shell/pages/pagelist.h"

#include "console/gateway/gateway.h"
#include "console/shell/admincommands.h"
#include "console/shell/unitgenadmin.h"

namespace px {

void RegisterConsoleUnits(ConsoleUnits& units) {
  // The settings pages and the dialogs of the start-up and the menus
  // register here as they land.
  units.addPage(kGatewayPage, MakeGatewayPage);
  RegisterShellUnits(units);
  units.addPage(kScannerAdminPage, [](PageHost& host, QWidget* parent) { return new TGenAdmin(host, parent); });
}

}  // namespace px
