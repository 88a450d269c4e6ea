#pragma once
// What every window of the system-information viewer is given: the
// desktop context, where the system's files are read (a fixture tree in
// tests), how the session's facts and windows are found, and whether the
// extended mode is on.
#include <QString>
#include <functional>
#include <memory>

#include "desktop/common/context.h"
#include "tools/sysinfo/inventory.h"
#include "tools/vantaro/window_list.h"
#include "utility/setting_keys.h"

namespace px::vantaro {

struct VantaroContext {
  DesktopContext desktop;
  QString root = QStringLiteral("/");
  std::function<sysinfo::Facts()> facts = sysinfo::probeFacts;
  std::function<std::unique_ptr<WindowSource>()> windows = makeWindowSource;
  // HKLM "SOFTWARE\TARNBRIDGE\VANTARO" "EnableAll": Performance and
  // Windows shown, the detail window with its Processes page.
  bool extended = false;
};

// The registry switch of the extended mode; off, with `fault` saying why,
// when the registry cannot be read.
bool ExtendedModeOn(RegistryReadFault& fault);

// The name of the single-instance mutex.
inline constexpr const char* kInstanceMutex = "irgendwaseinmaliges";

}  // namespace px::vantaro
