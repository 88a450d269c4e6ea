// The generic test of every page the console is built with: each row of a
// page's key-to-widget table shows what is stored, stores what is shown,
// and a refused value writes nothing.
#include "console/shell/pages/page_list.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "console/gateway/gateway.h"
#include "console/shell/console_test_support.h"
#include "console/shell/main_window.h"
#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace {

TEST(RegisteredPages, EveryTableShowsStoresAndRefusesAsItSays) {
  px::test::app();
  px::ConsoleUnits units;
  px::RegisterConsoleUnits(units);
  for (const px::ConsoleUnits::Page& page : units.pages) {
    SCOPED_TRACE(page.slot->className);
    px::test::TempDir dir("pages");
    dir.make_sysroot();
    px::test::TestHost host(dir.mkdir("install"));
    px::test::WalkBindings(*page.slot, page.create, host);
  }
}

}  // namespace

namespace {

// The Reports menu item: there when the report generator is installed; it
// opens the report viewer modally.
TEST(RegisteredCommands, ReportsOpensTheViewerWhenTheGeneratorIsInstalled) {
  px::test::app();
  px::ConsoleUnits units;
  px::RegisterConsoleUnits(units);
  for (const bool installed : {false, true}) {
    px::test::TempDir dir("reportsmenu");
    dir.make_sysroot();
    const std::string install = dir.mkdir("install");
    ASSERT_TRUE(px::test::write_file(install + "/Parcelox.ini", "[General]\r\nEnableTips=0\r\nDisplaySplash=0\r\n"));
    ASSERT_TRUE(px::test::write_file(install + "/smtp.ini", "[Config]\r\nThisDomain=example.org\r\n"));
    if (installed) {
      ASSERT_TRUE(px::test::install_program(PX_BIN_DIR, "report", install));
    }
    px::test::MessageBoxRecorder boxes;
    px::TAdmin admin(units, {}, QString::fromStdString(install));
    ASSERT_FALSE(admin.terminated());
    QAction* reports = admin.menuItem(QStringLiteral("menureports"));
    ASSERT_NE(reports, nullptr);
    EXPECT_EQ(reports->isEnabled(), installed);
    if (!installed) continue;
    bool shown = false;
    QTimer::singleShot(0, &admin, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"Tfrmreports" && w->isVisible()) {
          shown = true;
          px::test::find<QPushButton>(w, QStringLiteral("btnclose"))->click();
        }
      }
    });
    reports->trigger();
    EXPECT_TRUE(shown);
  }
}

}  // namespace

namespace {

// The gateway page the console is built with opens the Advanced Options
// dialog from its button.
TEST(RegisteredPages, GatewayPageOpensAdvancedOptions) {
  px::test::app();
  px::ConsoleUnits units;
  px::RegisterConsoleUnits(units);
  const px::ConsoleUnits::Page* gateway = nullptr;
  for (const px::ConsoleUnits::Page& page : units.pages)
    if (page.slot == &px::kGatewayPage) gateway = &page;
  ASSERT_NE(gateway, nullptr);
  px::test::TempDir dir("gatewayopts");
  dir.make_sysroot();
  px::test::TestHost host(dir.mkdir("install"));
  std::unique_ptr<px::ConsolePage> page(gateway->create(host, nullptr));
  auto* button = px::test::find<QPushButton>(page.get(), QStringLiteral("btnSubstituteDomains"));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  bool shown = false;
  QTimer::singleShot(0, page.get(), [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == u"Tfrmdlist" && w->isVisible()) {
        shown = true;
        px::test::find<QPushButton>(w, QStringLiteral("btnexit"))->click();
      }
    }
  });
  button->click();
  EXPECT_TRUE(shown);
}

}  // namespace
