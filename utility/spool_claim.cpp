#include "utility/spool_claim.h"

#include <sys/stat.h>

#include <string>

#include "utility/general.h"

namespace px {

std::unique_ptr<px::NamedMutex> ClaimSpoolFile(std::string_view file_name, bool* held_elsewhere) {
  std::string name(file_name);
  lowerstring(name);
  bool existed = false;
  auto claim = px::NamedMutex::create(name, true, &existed);
  if (held_elsewhere) *held_elsewhere = claim && existed;
  if (claim && existed) claim.reset();
  return claim;
}

namespace {

std::optional<std::string> Oddity(const struct stat& st) {
  if (S_ISREG(st.st_mode)) {
    if (st.st_nlink <= 1) return std::nullopt;
    return "a hard link (" + std::to_string(st.st_nlink) + " names)";
  }
  if (S_ISLNK(st.st_mode)) return std::string("a symbolic link");
  if (S_ISDIR(st.st_mode)) return std::string("a directory");
  if (S_ISFIFO(st.st_mode)) return std::string("a FIFO");
  if (S_ISSOCK(st.st_mode)) return std::string("a socket");
  return std::string("a device");
}

}  // namespace

std::optional<std::string> SpoolEntryOddity(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Oddity(st);
}

std::optional<std::string> SpoolFileOddity(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::string("not to be looked at");
  return Oddity(st);
}

}  // namespace px
