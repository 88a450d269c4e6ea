/*
 * Halts the program at a chosen named point and shows it by a marker file under the system root;
 * removing that file lets the program go on.
 */
#include "platform/test_hold.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/sysroot.h"
#include "platform/test_seams.h"

namespace px {

void TestHoldPoint(const char* point) {
  // Looked up at the first call only; a later change of the setting has no effect in this process.
  static const std::string wanted = [] {
    const char* v = px::seam::Value(px::seam::kHold);
    return std::string(v ? v : "");
  }();
  if (wanted.empty() || wanted != point) return;
  const std::string held = px::sysroot_path(std::string(point) + ".held");
  if (!px::write_file(held, "")) return;
  // Ends the hold even when nobody removes the marker.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (px::file_exists(held) && std::chrono::steady_clock::now() < end) ::usleep(10000);
}

}  // namespace px
