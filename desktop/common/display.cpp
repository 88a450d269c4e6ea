/*
 * Reads the environment to tell whether a window could be answered, and picks the offscreen
 * platform for a session that names neither a display nor a platform; a variable set to nothing
 * counts as not set throughout.
 */
#include "desktop/common/display.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/test_seams.h"

namespace px {

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool SomeoneCanAnswer() {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
  if (seam::Value(seam::kMsgboxLog) || seam::Value(seam::kMsgboxAnswer) || seam::Value(seam::kScreenshotDir))
    return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') return false;
  // "offscreen" and "minimal", with or without their ":options".
  for (const char* hidden : {"offscreen", "minimal"}) {
    const std::size_t n = std::strlen(hidden);
    // The character after the name decides: "minimal:x" is hidden, while "minimalegl" goes on to
    // count as shown.
    if (std::strncmp(platform, hidden, n) == 0 && (platform[n] == '\0' || platform[n] == ':')) return false;
  }
  return true;
}

void StartWithoutDisplay() {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace px
