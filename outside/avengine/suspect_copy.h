#pragma once
// What the anti-virus engine could not look into whole (result 3: a
// container it cannot unpack, a limit of the scan it reached, the reason as
// its name) may be clean. The outside stand-ins that take infected files
// away (the command-line scanner, the on-access monitor) keep a copy of such
// a file in the installation's quarantine folder first, as the mail gateway
// keeps a suspect attachment there whatever its quarantine settings say.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/replace_file.h"
#include "platform/sysroot.h"

namespace pxav {

// The quarantine folder of the installation in `install_dir`: [General]
// "QuarantineDirectory" of its main ini "PARCELOX.INI", the Windows
// directory when that is empty.
inline std::string InstallationQuarantine(const std::string& install_dir) {
  std::string folder =
      px::to_native_separators(px::profile_get_string(install_dir + "/PARCELOX.INI", "General", "QuarantineDirectory"));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? px::windows_dir() : folder;
}

// Copies the file open as `in` whole, from its start, to `out`; false when
// it could not be read or written whole (errno set).
inline bool CopyWhole(int in, int out) {
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(in, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return false;
    if (!px::write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      if (errno == 0) errno = EIO;
      return false;
    }
    at += n;
  }
}

// Copies the file open as `fd` whole into `folder` (made when missing) under
// the last part of `path` (control characters as "_"), or a fresh name
// beside it when that is taken: no file there is replaced. The copy is the
// product group's to read and write whatever the umask, never executable,
// and on disk when its path is returned; "" when no whole copy could be kept
// (errno set).
inline std::string KeepSuspectCopy(int fd, const std::string& path, const std::string& folder) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (name.empty() || name == "." || name == "..") name = "suspect";
  if (!px::create_directories(folder)) {  // the copy below says why
  }
  errno = 0;
  const std::string kept = px::copy_open_file_unique(fd, folder + "/" + name, px::kGroupFileMode);
  if (kept.empty() && errno == 0) errno = EIO;
  return kept;
}

}  // namespace pxav
