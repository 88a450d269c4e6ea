// regedit: the registry editor as the programs run it, on the registry
// store of the system root.
//
//   regedit /E FILE [KEY]   writes the subtree KEY ("HKEY_LOCAL_MACHINE\..."),
//                           or the whole registry without KEY, into FILE as
//                           REGEDIT4 text with CR LF line ends
//   regedit /S FILE         imports the registry file FILE silently
//
// Switches are taken in either case and with "-" for "/". The export file
// is created readable and writable by its owner only and appears whole (it
// is written beside itself and renamed into place), so a reader never sees
// half an export. The import reads REGEDIT4 and "Windows Registry Editor
// Version 5.00" files; one that starts with FF FE is read as UTF-16. It
// changes the registry all at once or not at all.
// Exit status: 0 done, 1 failed (the reason on standard error), 2 usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/replace_file.h"

namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

int usage() {
  std::fputs("usage: regedit /E FILE [KEY]\n       regedit /S FILE\n", stderr);
  return kUsage;
}

bool is_switch(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter + ('a' - 'A')) && arg[2] == 0;
}

int export_file(const std::string& file, const char* key) {
  std::optional<std::string> text;
  if (key == nullptr || *key == 0) {
    text = px::reg_export_all_text("\r\n");
    if (!text) {
      std::fprintf(stderr, "regedit: cannot export: a key or value name holds a control character\n");
      return kFailed;
    }
  } else {
    px::HKEY hive = nullptr;
    std::string path;
    if (!px::parse_reg_path(key, &hive, &path)) {
      std::fprintf(stderr, "regedit: \"%s\" does not start with a hive\n", key);
      return kFailed;
    }
    text = px::reg_export_text(hive, path, "\r\n");
    if (!text) {
      std::fprintf(
          stderr, "regedit: cannot export \"%s\": %s\n", key,
          px::last_error() == px::ERROR_INVALID_DATA ? "a key or value name holds a control character" : "no such key");
      return kFailed;
    }
  }
  if (!px::replace_file(px::resolve_case(file), *text, px::kGroupFileMode)) {
    std::fprintf(stderr, "regedit: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
    return kFailed;
  }
  return kDone;
}

int import_file(const std::string& file) {
  std::string bytes;
  if (!px::read_file(file, &bytes)) {
    std::fprintf(stderr, "regedit: cannot read %s\n", file.c_str());
    return kFailed;
  }
  std::string error;
  const auto keys = px::reg_parse_text(px::reg_file_text(bytes), &error);
  if (!keys) {
    std::fprintf(stderr, "regedit: %s: %s\n", file.c_str(), error.c_str());
    return kFailed;
  }
  if (!px::reg_apply(*keys, &error)) {
    std::fprintf(stderr, "regedit: %s: %s\n", file.c_str(), error.c_str());
    return kFailed;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 4 && is_switch(argv[1], 'E')) return export_file(argv[2], argc == 4 ? argv[3] : nullptr);
  if (argc == 3 && is_switch(argv[1], 'S')) return import_file(argv[2]);
  return usage();
}
