#pragma once
// Test support for the writers that replace a file whole through
// platform/replace_file.h.
#include <filesystem>
#include <string>
#include <system_error>

namespace px::test {

// Makes every replacement of `path` (platform/replace_file.h) fail, also for
// root: each name a writer may give its temporary is taken by a directory,
// which no writer removes. False when they could not all be made.
inline bool block_replacements(const std::filesystem::path& path) {
  bool ok = true;
  for (int n = 0; n < 16; ++n) {
    std::error_code ec;
    std::filesystem::create_directory(
        path.parent_path() / ("." + path.filename().string() + ".pxnew" + std::to_string(n)), ec);
    ok = ok && !ec;
  }
  return ok;
}

}  // namespace px::test
