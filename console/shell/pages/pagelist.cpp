/*
 * Fills a ConsoleUnits registry with what the console can open: page factories by slot, dialog
 * openers by name and a menu command by item name. Registering stores callables, and the page,
 * dialog or window involved is passed in when one of them runs.
 */
#include "console/shell/pages/pagelist.h"

#include "console/gateway/gateway.h"
#include "console/policy/ftpupdate.h"
#include "console/policy/unitafterdownload.h"
#include "console/policy/unitcomctrl.h"
#include "console/policy/unitreportoption.h"
#include "console/policy/unitreports.h"
#include "console/policy/unitreseratt.h"
#include "console/policy/unitcctrl.h"
#include "console/policy/unitscancctrl.h"
#include "console/policy/unitscanset.h"
#include "console/policy/unitunsafeatt.h"
#include "console/policy/unitvirus.h"
#include "console/shell/admincommands.h"
#include "console/shell/unitgenadmin.h"
#include "console/shell/unitmain.h"

namespace px {

void RegisterConsoleUnits(ConsoleUnits& units) {
  // The settings pages and the dialogs of the start-up and the menus
  // register here as they land.
  units.addPage(kGatewayPage, MakeGatewayPage);
  RegisterShellUnits(units);
  // Wrapped in a lambda because a constructor cannot be passed as a function; the other pages have
  // Make functions.
  units.addPage(kScannerAdminPage, [](PageHost& host, QWidget* parent) { return new TGenAdmin(host, parent); });
  units.addPage(kScanControlPage, MakeScancctrl);
  units.addPage(kCompressionPage, MakeComCtrl);
  units.addPage(kWarningMessagesPage, MakeMsgparcelox);
  units.addPage(kContentControlPage, MakeCCtrl);
  // The lambda captures nothing and gets its owner page at the call, so the registry holds no
  // pointer to a page that may be gone.
  units.dialogs.insert(QStringLiteral("Tfrmafter"), [](ConsolePage& owner) { ShowAfter(owner.context(), &owner); });
  units.dialogs.insert(QStringLiteral("Tfrmreservatt"), [](ConsolePage& owner) { ShowReservatt(owner.context(), &owner); });
  units.dialogs.insert(QStringLiteral("Tfrmunsafeatt"), [](ConsolePage& owner) { ShowUnsafeatt(owner.context(), &owner); });
  units.dialogs.insert(QStringLiteral("Tfrmscanset"), [](ConsolePage& owner) { ShowScanset(owner.host(), &owner); });
  // Commands receive the main window, not a page, so the report viewer is owned by it.
  units.commands.insert(QStringLiteral("menureports"), [](TAdmin& admin) { ShowReports(admin.context(), &admin); });
  units.dialogs.insert(QStringLiteral("TeUpdate"), [](ConsolePage& owner) { ShowTeUpdate(owner.context(), &owner); });
}

}  // namespace px
