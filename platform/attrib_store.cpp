#include "platform/attrib_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"

namespace px::detail {

namespace {

std::string record_name(const struct stat& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return buf;
}

// Whether `st` may have a record: false when the store's kept listing (read
// once, then kept by change notices) has no entry of its name, so a file
// without a record costs no look at a missing name. `path`: the record's.
bool may_have_record(const struct stat& st, std::string* path) {
  const std::string name = record_name(st);
  *path = attribute_store() + "/" + name;
  if (known_missing(*path)) return false;
  const std::optional<bool> listed = any_entry_named(attribute_store(), {name});
  return !listed || *listed;
}

}  // namespace

std::string attribute_store() { return sysroot_path("attrib"); }

std::string attribute_record_path(const struct stat& st) { return attribute_store() + "/" + record_name(st); }

bool load_attribute_record(const struct stat& st, AttributeRecord* r) {
  std::string path;
  if (!may_have_record(st, &path)) return false;
  // Not blocking on a FIFO planted under a record's name: it holds no record.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) remember_missing(path);
    return false;
  }
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  // Records are written without a flush to disk: one a power cut cut short
  // (empty, or without its line end) is no record.
  if (n <= 0 || buf[n - 1] != '\n') return false;
  buf[n] = '\0';
  unsigned flags = 0;
  int cleared = 0;
  if (std::sscanf(buf, "PXA1 %u %d %lld %lld %lld", &flags, &cleared, &r->size, &r->mtime_ns, &r->ctime_ns) != 5)
    return false;
  r->flags = flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  r->cleared = cleared != 0;
  return true;
}

// Removing the record's name costs no more than asking whether it is there.
void forget_attributes(const struct stat& st) { ::unlink(attribute_record_path(st).c_str()); }

}  // namespace px::detail
