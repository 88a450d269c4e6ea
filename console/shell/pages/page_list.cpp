/*
 * Fills a ConsoleUnits registry with page factories, dialog openers and a menu command, so a page
 * or dialog registered here is built only when its entry is called. The gateway page gets extra
 * wiring: it is handed a callback that, when run, wraps the live page in a small relay-list
 * adapter and passes that to the Advanced Options dialog. The dialog can thus ask about the page's
 * relay list without knowing the page's class.
 */
#include "console/shell/pages/page_list.h"

#include <QLabel>
#include <QListWidget>

#include "console/gateway/advanced/advanced_options.h"
#include "console/gateway/gateway.h"
#include "console/policy/compression_page.h"
#include "console/policy/content_control_page.h"
#include "console/policy/report_options_dialog.h"
#include "console/policy/reserved_attachment_dialog.h"
#include "console/policy/run_after_update_dialog.h"
#include "console/policy/scan_control_page.h"
#include "console/policy/scanner_settings_dialog.h"
#include "console/policy/unsafe_attachment_dialog.h"
#include "console/policy/update_settings_dialog.h"
#include "console/policy/warning_messages_page.h"
#include "console/reports/report_viewer.h"
#include "console/shell/admin_commands.h"
#include "console/shell/main_window.h"
#include "console/shell/scanner_admin_page.h"

namespace px {

namespace {

// What the Advanced Options dialog asks of the gateway page's relay list.
class GatewayRelayList : public RelayListQuery {
 public:
  // Holds a reference only, so the page must outlive this object.
  explicit GatewayRelayList(const Tgatewayf& page) : page_(page) {}
  bool relayListHolds(const QString& entry) const override {
    const QListWidget* list = page_.lstrelayipaddresslist;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text().compare(entry, Qt::CaseInsensitive) == 0) return true;
    return false;
  }
  QString relayListCaption() const override {
    // The label is found by its object name; without one the caption is empty.
    const auto* label = page_.findChild<QLabel*>(QStringLiteral("LBLallowrelay"));
    return label ? label->text() : QString();
  }

 private:
  const Tgatewayf& page_;
};

ConsolePage* MakeGatewayPageWithOptions(PageHost& host, QWidget* parent) {
  auto* page = new Tgatewayf(host, parent);
  page->setAdvancedOptions([page](QWidget* owner) {
    // The adapter lives on the stack, so its pointer is good only until ShowAdvancedOptions
    // returns.
    GatewayRelayList relay(*page);
    ShowAdvancedOptions(page->context(), owner, &relay);
  });
  return page;
}

}  // namespace

void RegisterConsoleUnits(ConsoleUnits& units) {
  // The settings pages and the dialogs of the start-up and the menus
  // register here as they land.
  units.addPage(kGatewayPage, MakeGatewayPageWithOptions);
  RegisterShellUnits(units);
  // A constructor has no address to register, hence the lambda.
  units.addPage(kScannerAdminPage, [](PageHost& host, QWidget* parent) { return new TGenAdmin(host, parent); });
  units.addPage(kScanControlPage, MakeScancctrl);
  units.addPage(kCompressionPage, MakeComCtrl);
  units.addPage(kWarningMessagesPage, MakeMsgparcelox);
  units.addPage(kContentControlPage, MakeCCtrl);
  units.dialogs.insert(QStringLiteral("Tfrmafter"), [](ConsolePage& owner) { ShowAfter(owner.context(), &owner); });
  units.dialogs.insert(QStringLiteral("Tfrmreservatt"),
                       [](ConsolePage& owner) { ShowReservatt(owner.context(), &owner); });
  units.dialogs.insert(QStringLiteral("Tfrmunsafeatt"),
                       [](ConsolePage& owner) { ShowUnsafeatt(owner.context(), &owner); });
  // This dialog takes the page's host where the others take its context.
  units.dialogs.insert(QStringLiteral("Tfrmscanset"), [](ConsolePage& owner) { ShowScanset(owner.host(), &owner); });
  units.commands.insert(QStringLiteral("menureports"), [](TAdmin& admin) { ShowReports(admin.context(), &admin); });
  units.dialogs.insert(QStringLiteral("TeUpdate"), [](ConsolePage& owner) { ShowTeUpdate(owner.context(), &owner); });
}

}  // namespace px
