#pragma once
// The installation's settings as the outside programs read them: an ini
// file of the install directory, which is the directory the running program
// lies in, whatever the directory it was started from. The file is read
// whole before any value is taken from it, as the profile functions read it
// (UTF-16 with a byte-order mark included); a file that is missing, cannot
// be read or cannot be read whole is an error the caller reports, never a
// file without values.
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace px::outside {

// `name` ("smtp.ini") in the install directory, found ignoring case.
inline std::string InstallFile(const std::string& name) { return resolve_case(join_path(module_dir(), name)); }

// The path of `name` in the install directory when it can be read whole;
// nullopt with `error` naming the file and saying why not, in the profile
// reader's words ("it does not exist", "it is a directory, not a file", "it
// holds a NUL byte at offset 24 inside its text").
inline std::optional<std::string> ReadableInstallIni(const std::string& name, std::string* error) {
  const std::string path = InstallFile(name);
  std::string why;
  if (!profile_read_text(path, &why)) {
    *error = path + ": " + why;
    return std::nullopt;
  }
  return path;
}

}  // namespace px::outside
