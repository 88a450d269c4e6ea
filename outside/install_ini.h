#pragma once
// The installation's settings as the outside programs read them: an ini
// file of the install directory, which is the directory the running program
// lies in, whatever the directory it was started from. The file is read
// whole before any value is taken from it; a file that is missing, cannot
// be read or holds a NUL (it would be read only in part) is an error the
// caller reports, never a file without values.
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace px::outside {

// `name` ("smtp.ini") in the install directory, found ignoring case.
inline std::string InstallFile(const std::string& name) { return resolve_case(join_path(module_dir(), name)); }

// The path of `name` in the install directory when it can be read whole;
// nullopt with `error` saying why not.
inline std::optional<std::string> ReadableInstallIni(const std::string& name, std::string* error) {
  const std::string path = InstallFile(name);
  std::string bytes;
  if (!read_file(path, &bytes)) {
    const std::uint32_t code = last_error();
    const char* why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "it does not exist"
                      : code == ERROR_ACCESS_DENIED                               ? "permission denied"
                                                                                  : "it cannot be read";
    *error = path + ": " + why;
    return std::nullopt;
  }
  if (bytes.find('\0') != std::string::npos) {
    *error = path + ": it holds a NUL byte and cannot be read whole";
    return std::nullopt;
  }
  return path;
}

}  // namespace px::outside
