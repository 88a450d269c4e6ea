// File attributes as Windows keeps them.
//
// READONLY is the absence of every write bit. HIDDEN, SYSTEM and the
// cleared state of ARCHIVE live in a small store under the system root, one
// record per file identity (platform/attrib_store.h). ARCHIVE is emulated:
// clearing it records the file's size, last-write time and change time; it
// reads set again as soon as any of these differ (any writer, also a chmod
// or an editor that replaces the file with a new inode) and, as on Windows,
// once the file is renamed or moved. A file without a record has never been
// cleared and reads ARCHIVE.
//
// Records are written whole (a temporary renamed into place) but not
// flushed to disk: a record a power cut takes only makes its file read as
// changed (ARCHIVE set), or loses HIDDEN or SYSTEM, which nothing of the
// system's own sets; they mark, they protect nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/attrib_store.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/group_files.h"
#include "platform/replace_file.h"

namespace px {

namespace {

using detail::AttributeRecord;

long long ns(const struct timespec& ts) { return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec; }

bool save(const struct stat& st, const AttributeRecord& r) {
  const std::string path = detail::attribute_record_path(st);
  char body[160];
  int len = std::snprintf(body, sizeof body, "PXA1 %u %d %lld %lld %lld\n", r.flags, r.cleared ? 1 : 0, r.size,
                          r.mtime_ns, r.ctime_ns);
  const std::string_view text(body, static_cast<size_t>(len));
  if (replace_file(path, text, kGroupFileMode, Flush::kNone)) return true;
  if (last_error() != ERROR_PATH_NOT_FOUND) return false;
  // The first record: the store is made.
  if (!make_group_folder(detail::attribute_store())) return false;
  return replace_file(path, text, kGroupFileMode, Flush::kNone);
}

}  // namespace

namespace detail {

std::uint32_t attributes_of(const struct stat& st) {
  std::uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
  AttributeRecord r;
  bool have = load_attribute_record(st, &r);
  if (have) a |= r.flags;
  if (!S_ISDIR(st.st_mode)) {
    bool unchanged =
        have && r.cleared && r.size == st.st_size && r.mtime_ns == ns(st.st_mtim) && r.ctime_ns == ns(st.st_ctim);
    if (!unchanged) a |= FILE_ATTRIBUTE_ARCHIVE;
  }
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

void attributes_renamed(const struct stat& st) {
  AttributeRecord r;
  if (!load_attribute_record(st, &r) || !r.cleared) return;
  if (r.flags == 0) {
    // Nothing else to keep: the file reads as one never cleared.
    ::unlink(attribute_record_path(st).c_str());
    return;
  }
  r.cleared = false;
  (void)save(st, r);  // failing, the change time tells the same
}

}  // namespace detail

bool set_file_attributes(std::string_view raw, std::uint32_t attrs) {
  std::string path;
  if (!detail::resolve_path(raw, &path)) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    detail::fail_errno(errno, path);
    return false;
  }
  if (attrs & FILE_ATTRIBUTE_NORMAL) attrs &= ~FILE_ATTRIBUTE_NORMAL;
  mode_t mode = st.st_mode & 07777;
  mode_t want = mode;
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    want = mode & ~mode_t(0222);
  } else if ((mode & 0222) == 0) {
    // Write back for those who may read, never for others.
    want = mode | (((mode & 0440) >> 1) | 0200);
  }
  if (want != mode) {
    // Never through a symbolic link put in the file's place.
    if (::fchmodat(AT_FDCWD, path.c_str(), want, AT_SYMLINK_NOFOLLOW) != 0) {
      detail::fail_errno(errno == EOPNOTSUPP ? EACCES : errno, path);
      return false;
    }
    if (::stat(path.c_str(), &st) != 0) {
      detail::fail_errno(errno, path);
      return false;
    }
  }
  AttributeRecord r;
  r.flags = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  r.cleared = !S_ISDIR(st.st_mode) && !(attrs & FILE_ATTRIBUTE_ARCHIVE);
  r.size = st.st_size;
  r.mtime_ns = ns(st.st_mtim);
  r.ctime_ns = ns(st.st_ctim);
  if (r.flags == 0 && !r.cleared) {
    detail::forget_attributes(st);
  } else if (!save(st, r)) {
    return false;
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

}  // namespace px
