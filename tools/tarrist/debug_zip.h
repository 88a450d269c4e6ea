#pragma once
// The debug archive: files compressed at level 9 into one ZIP file with
// their directory names kept (minizip). The archive is written beside its
// final name and renamed into place when whole, readable and writable by
// its owner and the product's group only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace px::tarrist {

struct ZipEntry {
  std::string source;  // the file whose bytes go in
  std::string name;    // the entry's name: relative, "/" separated
};

// What the archive writer reports while it works.
struct ZipProgress {
  std::function<void(int files)> count;                                   // once, before the first file
  std::function<void(std::int64_t bytes)> total;                          // once, the sum of the sizes
  std::function<void(const std::string& name, std::int64_t bytes)> file;  // before each file
  std::function<void(const std::string& path)> begun;  // once the work file beside the archive is made
};

// Writes the archive. False with `error` set when it cannot be written
// whole; nothing is left at `archive` then. A source that cannot be read
// is left out.
bool WriteZip(const std::string& archive, const std::vector<ZipEntry>& entries, const ZipProgress& progress,
              std::string* error);

// The entry name of `path`: relative to the first of `baseDirs` (each ends
// with "/") that the path lies below, else the absolute path without its
// leading "/". Never starts with "/" and never holds a "." or ".."
// component.
std::string EntryName(const std::string& path, const std::vector<std::string>& baseDirs);

}  // namespace px::tarrist
