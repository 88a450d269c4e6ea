// pxini: reads and writes one value of an ini file with the profile
// functions' rules, for installers, tests and administrators.
//
//   pxini get FILE SECTION KEY         prints the value
//   pxini set FILE SECTION KEY VALUE
//
// FILE without "/" is a file of the system root's Windows directory, so
// "WIN.INI" is the machine's WIN.INI; the file is created when missing (its
// directory must exist). A value holding a line break or another control
// character but TAB is refused, as by every writer of the system. A file
// the profile functions cannot read whole (a NUL inside its text, UTF-16
// that is cut short, a directory) is named with the reason and left as it
// is.
// Exit codes: 0 done, 1 key not found, 2 usage error, 3 write error, 4 the
// file cannot be read whole.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/profile.h"

namespace {

constexpr int kOk = 0, kNotFound = 1, kUsage = 2, kWriteError = 3, kUnreadable = 4;

int usage() {
  std::fputs(
      "usage: pxini get FILE SECTION KEY\n"
      "       pxini set FILE SECTION KEY VALUE\n"
      "FILE without \"/\" lies in the Windows directory of the system root (WIN.INI)\n",
      stderr);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string command = argv[1];
  const std::string file = argv[2], section = argv[3], key = argv[4];
  if (command == "get" && argc == 5) {
    const std::optional<std::string> value = px::profile_find(file, section, key);
    if (const auto why = px::profile_unreadable(file)) {
      std::fprintf(stderr, "pxini: cannot read %s whole: %s\n", px::profile_path(file).c_str(), why->c_str());
      return kUnreadable;
    }
    if (!value) {
      std::fprintf(stderr, "pxini: not found: [%s] %s in %s\n", section.c_str(), key.c_str(),
                   px::profile_path(file).c_str());
      return kNotFound;
    }
    std::printf("%s\n", value->c_str());
    return kOk;
  }
  if (command == "set" && argc == 6) {
    if (!px::profile_write_string(file, section, key, argv[5])) {
      const unsigned error = px::last_error();
      if (const auto lock = px::profile_lock_problem()) {
        std::fprintf(stderr, "pxini: cannot write [%s] %s in %s: cannot %s; nothing was written\n", section.c_str(),
                     key.c_str(), px::profile_path(file).c_str(), lock->c_str());
        return kWriteError;
      }
      const auto why = px::profile_unreadable(file);
      std::fprintf(stderr, "pxini: cannot write [%s] %s in %s (error %u)%s%s%s\n", section.c_str(), key.c_str(),
                   px::profile_path(file).c_str(), error, why ? ": " : "", why ? why->c_str() : "",
                   why ? "; the file is left as it is" : "");
      return why ? kUnreadable : kWriteError;
    }
    return kOk;
  }
  return usage();
}
