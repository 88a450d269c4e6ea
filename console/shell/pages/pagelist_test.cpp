// The generic test of every page the console is built with: each row of a
// page's key-to-widget table shows what is stored, stores what is shown,
// and a refused value writes nothing.
#include "console/shell/pages/pagelist.h"

#include <gtest/gtest.h>

#include "console/shell/consoletest.h"
#include "platform/testsupport.h"

namespace {

TEST(RegisteredPages, EveryTableShowsStoresAndRefusesAsItSays) {
  px::guitest::app();
  px::ConsoleUnits units;
  px::RegisterConsoleUnits(units);
  for (const px::ConsoleUnits::Page& page : units.pages) {
    SCOPED_TRACE(page.slot->className);
    px::test::TempDir dir("pages");
    dir.make_sysroot();
    px::consoletest::TestHost host(dir.mkdir("install"));
    px::consoletest::WalkBindings(*page.slot, page.create, host);
  }
}

}  // namespace
