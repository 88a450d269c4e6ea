/*
 * Registers page factories by the address of their slot, replacing the factory in place on a
 * repeat, and finds pages by name; the slots must outlive the list, which stores pointers.
 */
#include "console/shell/console_units.h"

namespace px {

void ConsoleUnits::addPage(const PageSlot& slot, PageFactory create) {
  for (Page& p : pages) {
    if (p.slot == &slot) {
      p.create = std::move(create);
      return;
    }
  }
  pages.push_back(Page{&slot, std::move(create)});
}

const ConsoleUnits::Page* ConsoleUnits::pageFor(const QString& name) const {
  for (const Page& p : pages) {
    if (name.compare(QLatin1String(p.slot->menuItem), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String(p.slot->toolButton), Qt::CaseInsensitive) == 0) {
      return &p;
    }
  }
  return nullptr;
}

}  // namespace px
