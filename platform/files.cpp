#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "platform/attrib_store.h"
#include "platform/error.h"
#include "platform/files_internal.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/replace_file.h"
#include "platform/sysroot.h"

namespace px {

// ---------------------------------------------------------------------------
// Share locks
//
// Every open handle with data access takes shared OFD locks on single bytes
// far past any real end of file, one byte per fact: "has read access", "has
// write access", "is deleting", "denies read", "denies write", "denies
// delete". An open first takes its own bytes and then tests the bytes it
// conflicts with; two racing opens therefore see each other (at worst both
// fail, never both succeed). OFD locks belong to the open file description:
// they vanish with the last descriptor, also when the process is killed, and
// close-on-exec keeps them out of children.

namespace {

constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum Slot { kHasRead = 0, kHasWrite, kDeleting, kDenyRead, kDenyWrite, kDenyDelete, kSlotCount };

struct flock slot_lock(int first, int count, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + first;
  fl.l_len = count;
  return fl;
}

// 1: taken, 0: locking unsupported here (proceed unlocked), -1: error.
// `count` adjacent slots from `first` are taken in one call.
int take_slot(int fd, int first, int count = 1) {
  struct flock fl = slot_lock(first, count, F_RDLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 1;
  if (errno == EBADF || errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return 0;
  return -1;
}

// True when some other open file description holds any of `count` adjacent
// slots from `first` (a lock of this description never conflicts with it).
bool slot_taken(int fd, int first, int count = 1) {
  struct flock fl = slot_lock(first, count, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Calls f(first, count) for each run of adjacent slots set in `mask`, while
// it answers true; false when it did not.
template <class F>
bool for_each_run(unsigned mask, F f) {
  for (int s = 0; s < kSlotCount;) {
    if (!(mask & (1u << s))) {
      ++s;
      continue;
    }
    int end = s;
    while (end < kSlotCount && (mask & (1u << end))) ++end;
    if (!f(s, end - s)) return false;
    s = end;
  }
  return true;
}

// Applies the share rules for a new handle; false with
// ERROR_SHARING_VIOLATION on conflict (the caller closes fd, which drops
// whatever was taken). Adjacent slots go in one lock call each way: an
// open for reading and writing shared with nobody costs three calls, not ten.
bool apply_share(int fd, std::uint32_t access, std::uint32_t share) {
  if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0) return true;  // query only
  unsigned mine = 0, check = 0;
  auto bit = [](int slot) { return 1u << slot; };
  if (access & GENERIC_READ) mine |= bit(kHasRead), check |= bit(kDenyRead);
  if (access & GENERIC_WRITE) mine |= bit(kHasWrite), check |= bit(kDenyWrite);
  if (!(share & FILE_SHARE_READ)) mine |= bit(kDenyRead), check |= bit(kHasRead);
  if (!(share & FILE_SHARE_WRITE)) mine |= bit(kDenyWrite), check |= bit(kHasWrite);
  if (!(share & FILE_SHARE_DELETE)) mine |= bit(kDenyDelete), check |= bit(kDeleting);
  int taken = 1;
  for_each_run(mine, [&](int first, int count) {
    taken = take_slot(fd, first, count);
    return taken == 1;
  });
  if (taken == 0) return true;  // no locking on this file: behave as unshared POSIX
  if (taken < 0) {
    set_last_error(ERROR_SHARING_VIOLATION);
    return false;
  }
  if (!for_each_run(check, [&](int first, int count) { return !slot_taken(fd, first, count); })) {
    set_last_error(ERROR_SHARING_VIOLATION);
    return false;
  }
  return true;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace detail {

bool usable_name(std::string_view in) {
  if (in.empty()) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (in.find('\0') != std::string_view::npos) {
    set_last_error(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

bool resolve_path(std::string_view in, std::string* out) {
  if (!usable_name(in)) return false;
  *out = resolve_case(in);
  return true;
}

void fail_errno(int err, const std::string& path) {
  if (err == ENOENT) {
    std::string parent = dir_name(path);
    set_last_error(parent.empty() || is_dir(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  } else if (err == ENOTDIR) {
    set_last_error(ERROR_PATH_NOT_FOUND);
  } else {
    set_last_error(win32_from_errno(err));
  }
}

int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // File system without RENAME_NOREPLACE: link + unlink is atomic for files.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  e = errno;
  if (e != EPERM && e != EOPNOTSUPP) return e;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int probe_delete_on(int fd) {
  int r = take_slot(fd, kDeleting);
  if (r == 0) return -2;
  if (r < 0 || slot_taken(fd, kDenyDelete)) {
    if (r > 0) {
      struct flock fl = slot_lock(kDeleting, 1, F_UNLCK);
      ::fcntl(fd, F_OFD_SETLK, &fl);  // the open file description goes on; the mark does not
    }
    set_last_error(ERROR_SHARING_VIOLATION);
    return -1;
  }
  return fd;
}

int probe_delete(const std::string& path) {
  // The caller's look showed a regular file. Whatever may have taken its
  // place since is not asked about again: the delete or rename that follows
  // meets it as it would unprobed, and nothing else holds a share lock on it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -2;
  const int probed = probe_delete_on(fd);
  if (probed < 0) ::close(fd);
  return probed;
}

}  // namespace detail

using detail::fail_errno;
using detail::rename_noreplace;
using detail::resolve_path;

// ---------------------------------------------------------------------------
// Times

namespace {
constexpr std::int64_t kEpochDiff100ns = 116444736000000000LL;  // 1601 -> 1970
std::int64_t ns_of(const struct timespec& ts) { return std::int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec; }
struct timespec ts_of(std::int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000L;
    ts.tv_sec -= 1;
  }
  return ts;
}
}  // namespace

std::uint64_t to_filetime(std::int64_t unix_ns) { return static_cast<std::uint64_t>(unix_ns / 100 + kEpochDiff100ns); }
std::int64_t from_filetime(std::uint64_t filetime) {
  return (static_cast<std::int64_t>(filetime) - kEpochDiff100ns) * 100;
}

// ---------------------------------------------------------------------------
// File

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(other.fd_), access_(other.access_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    access_ = other.access_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File File::open(std::string_view raw, std::uint32_t access, std::uint32_t share, Disposition disposition,
                std::uint32_t flags) {
  File f;
  std::string path;
  // A name that exists as given needs no resolution: an open that would
  // not create tries it first, and resolves only when it is missing.
  bool resolved = disposition == Disposition::CreateNew;
  if (!detail::usable_name(raw)) return f;
  path = resolved ? resolve_case(raw) : to_native_separators(raw);
  // A file opened to be written or made, or asked for so, is opened from
  // its folder and never through a symbolic link (platform/group_files.h);
  // one it makes is the product group's. One opened only to be read is not
  // opened through a link someone else may have put in its folder.
  const bool guarded =
      (flags & FILE_FLAG_NO_FOLLOW) || (access & GENERIC_WRITE) || disposition != Disposition::OpenExisting;
  // Always readable when possible: the share locks need a readable descriptor.
  int base =
      ((access & GENERIC_WRITE) ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (guarded ? O_NOFOLLOW : 0);
  int dir_fd = -1;
  std::string dir_of_fd;
  FdCloser folder{-1};
  bool created = false;
  auto open_once = [&](int mode, int extra) {
    if (!guarded) return open_refusing_planted_link(path, mode | extra);
    const std::string dir = dir_name(path);
    if (folder.fd < 0 || dir != dir_of_fd) {
      if (folder.fd >= 0) ::close(folder.fd);
      folder.fd = dir_fd = open_folder(dir);
      dir_of_fd = dir;
      if (dir_fd < 0) return -1;
    }
    bool made = false;
    const int fd = open_in_folder(dir_fd, base_name(path), mode | extra, &made);
    created = created || made;
    return fd;
  };
  auto open_it = [&](int extra) {
    int fd = open_once(base, extra);
    if (fd < 0 && errno == EACCES && (base & O_ACCMODE) == O_RDWR && !(access & GENERIC_READ))
      fd = open_once((base & ~O_ACCMODE) | O_WRONLY, extra);
    return fd;
  };

  int fd = -1;
  switch (disposition) {
    case Disposition::CreateNew:
      fd = open_it(O_CREAT | O_EXCL);
      if (fd < 0 && errno == EEXIST) {
        set_last_error(ERROR_FILE_EXISTS);
        return f;
      }
      break;
    case Disposition::CreateAlways:
    case Disposition::OpenAlways:
      for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        fd = open_it(0);
        if (fd >= 0 || errno != ENOENT) break;
        if (!resolved) {
          resolved = true;
          std::string found = resolve_case(path);
          if (found != path) {
            path = std::move(found);
            --tries;
            continue;
          }
        }
        fd = open_it(O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST) break;
      }
      break;
    case Disposition::OpenExisting:
    case Disposition::TruncateExisting:
      fd = open_it(0);
      if (fd < 0 && errno == ENOENT) {
        std::string found = resolve_case(path);
        if (found != path) {
          path = std::move(found);
          fd = open_it(0);
        } else {
          errno = ENOENT;
        }
      }
      break;
    default:
      set_last_error(ERROR_INVALID_PARAMETER);
      return f;
  }
  if (fd < 0) {
    if (errno == ELOOP) errno = EACCES;  // a link where a file was asked for
    fail_errno(errno, path);
    return f;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    fail_errno(errno, path);
    ::close(fd);
    return f;
  }
  // Only a file is a file: a directory, a FIFO, a device or a socket in
  // its place (met through a link or planted under the name) is refused,
  // never read as empty or read without end.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return f;
  }
  bool truncate =
      !created && (disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting);
  // Read-only is enforced here too, so that it holds for root as well.
  if (!created && (st.st_mode & 0222) == 0 && ((access & GENERIC_WRITE) || truncate)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return f;
  }
  if (!apply_share(fd, access, share)) {
    ::close(fd);
    return f;
  }
  // Back to blocking reads and writes; of the flags F_SETFL changes, the open
  // set O_NONBLOCK alone.
  ::fcntl(fd, F_SETFL, 0);
  // An empty file is left as it is (on ext4 a truncation makes the close
  // write the file out).
  if (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    fail_errno(errno, path);
    ::close(fd);
    return f;
  }
  f.fd_ = fd;
  f.access_ = access;
  f.path_ = std::move(path);
  bool existed = !created;
  set_last_error((existed && (disposition == Disposition::CreateAlways || disposition == Disposition::OpenAlways))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
  return f;
}

std::int64_t File::read(void* buf, std::size_t n) {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return -1;
  }
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    set_last_error_from_errno();
    return -1;
  }
}

bool File::write(const void* buf, std::size_t n) {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::write(fd_, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno();
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::int64_t File::seek(std::int64_t offset, int whence) {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return -1;
  }
  off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) {
    set_last_error(errno == EINVAL ? ERROR_INVALID_PARAMETER : win32_from_errno(errno));
    return -1;
  }
  return r;
}

std::int64_t File::tell() const {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return -1;
  }
  return ::lseek(fd_, 0, SEEK_CUR);
}

std::int64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return -1;
  }
  return st.st_size;
}

bool File::truncate_here() {
  std::int64_t pos = tell();
  if (pos < 0) return false;
  if (::ftruncate(fd_, pos) != 0) {
    set_last_error_from_errno();
    return false;
  }
  return true;
}

bool File::get_time(std::int64_t* mtime_ns) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (mtime_ns) *mtime_ns = ns_of(st.st_mtim);
  return true;
}

bool File::set_time(std::int64_t mtime_ns) {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1] = ts_of(mtime_ns);
  if (::futimens(fd_, ts) != 0) {
    set_last_error_from_errno();
    return false;
  }
  return true;
}

bool File::flush() {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;  // unbuffered: data is with the kernel already
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::FILE* fopen_rewrite(const std::string& path) {
  // open_in_folder empties an existing file only when it holds something.
  const int fd = open_group_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

bool read_file(std::string_view path, std::string* out, std::int64_t max_bytes) {
  File f = File::open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition::OpenExisting);
  return f && read_rest(f.fd(), out, max_bytes);
}

int open_to_read(const std::string& path) {
  const int fd = open_refusing_planted_link(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) errno = EACCES;  // a link where a file was asked for
    set_last_error_from_errno();
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return -1;
  }
  // Blocking reads again: the open set O_NONBLOCK alone.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    set_last_error_from_errno();
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_regular_file(const std::string& path, std::string* out, std::int64_t max_bytes) {
  const int fd = open_to_read(path);
  if (fd < 0) return false;
  const bool read = read_rest(fd, out, max_bytes);
  const std::uint32_t error = last_error();
  ::close(fd);
  if (!read) set_last_error(error);
  return read;
}

bool read_rest(int fd, std::string* out, std::int64_t max_bytes, const struct stat* shown) {
  out->clear();
  // The size shown is a hint (a file of /proc shows 0, a file may grow while
  // it is read): what is read is counted against the bound.
  struct stat own;
  const struct stat* st = shown ? shown : (::fstat(fd, &own) == 0 ? &own : nullptr);
  if (st && st->st_size > max_bytes) {
    set_last_error(ERROR_FILE_TOO_LARGE);
    return false;
  }
  // A regular file is read in one read that asks for a byte more than it
  // shows: when just what it shows comes, that read met its end, and no
  // further read is made to see it. (A file of /proc shows 0 and one of
  // /sys a page whatever it holds: those are read on to a read that brings
  // nothing, as any file whose first read brings another count.)
  if (st && S_ISREG(st->st_mode) && st->st_size > 0) {
    const auto size = static_cast<std::size_t>(st->st_size);
    out->resize(size + 1);
    ssize_t n;
    do {
      n = ::read(fd, out->data(), size + 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      out->clear();
      set_last_error_from_errno();
      return false;
    }
    out->resize(static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) == size || n == 0) return true;
    if (static_cast<std::int64_t>(out->size()) > max_bytes) {
      out->clear();
      set_last_error(ERROR_FILE_TOO_LARGE);
      return false;
    }
  } else if (st && st->st_size > 0) {
    out->reserve(static_cast<std::size_t>(st->st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno();
      return false;
    }
    if (n == 0) return true;
    if (static_cast<std::int64_t>(out->size()) + n > max_bytes) {
      out->clear();
      set_last_error(ERROR_FILE_TOO_LARGE);
      return false;
    }
    out->append(buf, static_cast<std::size_t>(n));
  }
}

std::string read_failure(std::string_view path, std::uint32_t error, std::int64_t max_bytes) {
  if (error == ERROR_FILE_TOO_LARGE) return "it is larger than " + std::to_string(max_bytes) + " bytes";
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "it does not exist";
  struct stat st;
  const std::string name = resolve_case(path);
  if (error == ERROR_ACCESS_DENIED && planted_link(name))
    return "it is a symbolic link in a folder others can write, and is not followed";
  if (::stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a directory, not a file";
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO (named pipe), not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a file";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
  }
  if (error == ERROR_ACCESS_DENIED) return "it cannot be read (access denied)";
  if (error == ERROR_SHARING_VIOLATION) return "another program holds it";
  return "it cannot be read (error " + std::to_string(error) + ")";
}

bool write_file(std::string_view path, std::string_view data) {
  File f = File::open(path, GENERIC_WRITE, FILE_SHARE_READ, Disposition::CreateAlways);
  return f && f.write(data);
}

// ---------------------------------------------------------------------------
// Names and attributes

namespace {
bool stat_path(std::string_view raw, std::string* path, struct stat* st) {
  // The name as given first: a file found so needs no resolution. A name
  // known to be missing in every letter case is not looked at again.
  bool missing_as_given = false;
  if (!raw.empty() && raw.find('\0') == std::string_view::npos && raw.find('\\') == std::string_view::npos) {
    path->assign(raw);
    if (known_missing(*path)) {
      set_last_error(ERROR_FILE_NOT_FOUND);
      return false;
    }
    if (::stat(path->c_str(), st) == 0) return true;
    missing_as_given = errno == ENOENT;
  }
  if (!resolve_path(raw, path)) return false;
  if (missing_as_given && *path == raw) {
    // No other spelling either.
    fail_errno(ENOENT, *path);
    return false;
  }
  if (::stat(path->c_str(), st) != 0) {
    fail_errno(errno, *path);
    return false;
  }
  return true;
}
}  // namespace

bool path_exists(std::string_view raw) {
  std::string p;
  struct stat st;
  return stat_path(raw, &p, &st);
}

bool file_exists(std::string_view raw) {
  std::string p;
  struct stat st;
  return stat_path(raw, &p, &st) && !S_ISDIR(st.st_mode);
}

bool directory_exists(std::string_view raw) {
  std::string p;
  struct stat st;
  return stat_path(raw, &p, &st) && S_ISDIR(st.st_mode);
}

std::uint32_t get_file_attributes(std::string_view raw) {
  std::string p;
  struct stat st;
  if (!stat_path(raw, &p, &st)) return INVALID_FILE_ATTRIBUTES;
  return detail::attributes_of(st);
}

std::int64_t get_file_size(std::string_view raw) {
  std::string p;
  struct stat st;
  if (!stat_path(raw, &p, &st)) return -1;
  return S_ISDIR(st.st_mode) ? 0 : st.st_size;
}

bool get_file_stamp(std::string_view raw, FileStamp* stamp) {
  std::string p;
  struct stat st;
  if (!stat_path(raw, &p, &st)) return false;
  if (S_ISDIR(st.st_mode)) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (stamp) *stamp = FileStamp{st.st_size, ns_of(st.st_mtim)};
  return true;
}

bool get_file_time(std::string_view raw, std::int64_t* mtime_ns) {
  std::string p;
  struct stat st;
  if (!stat_path(raw, &p, &st)) return false;
  if (mtime_ns) *mtime_ns = ns_of(st.st_mtim);
  return true;
}

bool set_file_time(std::string_view raw, std::int64_t mtime_ns) {
  std::string p;
  if (!resolve_path(raw, &p)) return false;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1] = ts_of(mtime_ns);
  if (::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_errno(errno, p);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Delete and directories

namespace {

// delete_file of the file `raw` names: its path in `p` and what lstat showed
// of it in `st`; false (last error set) when there is none.
bool look_before_delete(std::string_view raw, std::string* p, struct stat* st) {
  if (!detail::usable_name(raw)) return false;
  // The name as given is looked at first (what the letter-case rule answers
  // for a name that is there); only a missing one is looked for.
  *p = to_native_separators(raw);
  if (::lstat(p->c_str(), st) != 0) {
    *p = resolve_case(*p);
    if (::lstat(p->c_str(), st) != 0) {
      fail_errno(errno, *p);
      return false;
    }
  }
  return true;
}

// Deletes `p`, which `st` shows. `opened`: a descriptor of that very file
// to probe on, or -1 for a probe of its own.
bool delete_looked_at(const std::string& p, const struct stat& st, int opened) {
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)) {
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
  }
  int probe = !S_ISREG(st.st_mode) ? -2 : opened >= 0 ? detail::probe_delete_on(opened) : detail::probe_delete(p);
  if (probe == -1) return false;
  const bool own_probe = probe >= 0 && probe != opened;
  if (::unlink(p.c_str()) != 0) {
    fail_errno(errno, p);
    if (own_probe) ::close(probe);
    return false;
  }
  if (st.st_nlink <= 1)
    detail::forget_attributes(st);
  else if (S_ISREG(st.st_mode))
    detail::attributes_renamed(st);  // a name of several went
  if (own_probe) ::close(probe);
  set_last_error(ERROR_SUCCESS);
  return true;
}

}  // namespace

bool delete_file(std::string_view raw) {
  std::string p;
  struct stat st;
  return look_before_delete(raw, &p, &st) && delete_looked_at(p, st, -1);
}

bool delete_opened_file(int fd, const struct stat& opened, std::string_view raw) {
  std::string p;
  struct stat st;
  if (!look_before_delete(raw, &p, &st)) return false;
  const bool same = S_ISREG(st.st_mode) && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
  return delete_looked_at(p, st, same ? fd : -1);
}

bool create_directory(std::string_view raw) {
  std::string p;
  if (!resolve_path(raw, &p)) return false;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::mkdir(p.c_str(), 0700) != 0) {
    if (errno == EEXIST)
      set_last_error(ERROR_ALREADY_EXISTS);
    else if (errno == ENOENT)
      set_last_error(ERROR_PATH_NOT_FOUND);
    else
      fail_errno(errno, p);
    return false;
  }
  // The product group's folder (2770), set on the folder just made.
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    (void)share_with_group(fd);
    ::close(fd);
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool create_directories(std::string_view raw) {
  std::string p;
  if (!resolve_path(raw, &p)) return false;
  if (is_dir(p)) return true;
  std::string parent = dir_name(p);
  if (!parent.empty() && parent != p && !is_dir(parent) && !create_directories(parent)) return false;
  if (create_directory(p)) return true;
  return last_error() == ERROR_ALREADY_EXISTS && is_dir(p);
}

bool remove_directory(std::string_view raw) {
  std::string p;
  if (!resolve_path(raw, &p)) return false;
  if (::rmdir(p.c_str()) != 0) {
    if (errno == ENOTDIR)
      set_last_error(ERROR_DIRECTORY);
    else
      fail_errno(errno, p);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Copy and move

namespace {

// Whether `path` names a regular file itself (no link followed).
bool file_exists_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string unique_suffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()) << 32);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%08llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(rng() & 0xffffffffULL));
  return buf;
}

// Copies everything of `in` (from its start; its position stays) to `out`;
// false on an error (errno set).
bool copy_descriptor(int in, int out) {
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(in, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    at += n;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

// Gives `out` the access and last-write times of `src_st`.
bool futimens_from(int out, const struct stat& src_st) {
  struct timespec ts[2] = {src_st.st_atim, src_st.st_mtim};
  return ::futimens(out, ts) == 0;
}

// Writes a fresh hidden file beside `target` through `fill` and gives it
// the group rule with `mode` (platform/group_files.h); returns its path or
// "" (last error set, nothing left behind). The file is made from the
// target's folder, never through a link.
std::string temp_beside(const std::string& target, std::uint32_t mode, const std::function<bool(int fd)>& fill) {
  const std::string dir = dir_name(target);
  const std::string name = "." + base_name(target) + ".pxtmp." + unique_suffix();
  const std::string tmp = join_path(dir.empty() ? "." : dir, name);
  const int dir_fd = open_folder(dir);
  if (dir_fd < 0) {
    fail_errno(errno, tmp);
    return "";
  }
  FdCloser folder{dir_fd};
  const int out = create_in_folder(dir_fd, name, 0600);
  if (out < 0) {
    fail_errno(errno, tmp);
    return "";
  }
  bool ok = fill(out) && share_with_group(out, mode);
  if (!ok) set_last_error_from_errno();
  if (::close(out) != 0 && ok) {
    set_last_error_from_errno();
    ok = false;
  }
  if (!ok) {
    ::unlinkat(dir_fd, name.c_str(), 0);
    return "";
  }
  return tmp;
}

// The mode of a copy of a file whose mode is `source`: the group rule's,
// with the source's execute bits for owner and group, read-only when the
// source is.
std::uint32_t copy_mode(mode_t source) {
  std::uint32_t mode = kGroupFileMode | (source & 0110);
  if ((source & 0222) == 0) mode &= ~0222u;
  return mode;
}

std::string copy_to_temp(int in, const struct stat& src_st, const std::string& target) {
  return temp_beside(target, copy_mode(src_st.st_mode),
                     [&](int out) { return copy_descriptor(in, out) && futimens_from(out, src_st); });
}

// Checks an existing target that is about to be replaced: not a directory,
// not read-only, not held. Returns a probe descriptor to close afterwards
// (or -2), -1 on refusal.
int check_replaceable(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)) {
    set_last_error(ERROR_ACCESS_DENIED);
    return -1;
  }
  return S_ISREG(st.st_mode) ? detail::probe_delete(path) : -2;
}

}  // namespace

bool copy_file(std::string_view raw_from, std::string_view raw_to, bool fail_if_exists) {
  std::string to;
  if (!resolve_path(raw_to, &to)) return false;
  File src = File::open(raw_from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition::OpenExisting);
  if (!src) return false;
  struct stat sst;
  if (::fstat(src.fd(), &sst) != 0) {
    set_last_error_from_errno();
    return false;
  }
  struct stat dst;
  bool exists = ::stat(to.c_str(), &dst) == 0;
  if (exists && sst.st_dev == dst.st_dev && sst.st_ino == dst.st_ino) {
    set_last_error(fail_if_exists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
    return false;
  }
  if (exists && fail_if_exists) {
    set_last_error(ERROR_FILE_EXISTS);
    return false;
  }
  FdCloser probe{-2};
  if (exists) {
    probe.fd = check_replaceable(to, dst);
    if (probe.fd == -1) return false;
    // A handle that denies write also refuses the copy, as on Windows.
    File t = File::open(to, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        Disposition::OpenExisting);
    if (!t && last_error() == ERROR_SHARING_VIOLATION) return false;
  } else {
    std::string parent = dir_name(to);
    if (!parent.empty() && !is_dir(parent)) {
      set_last_error(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  // The copy is on disk, in its folder, before the caller goes on: a copy
  // is often taken before its original is replaced or removed.
  std::string tmp = copy_to_temp(src.fd(), sst, to);
  if (tmp.empty()) return false;
  if (!put_file_in_place(tmp, to, !fail_if_exists)) {
    if (last_error() == ERROR_ALREADY_EXISTS) set_last_error(ERROR_FILE_EXISTS);
    if (file_exists_nofollow(tmp)) ::unlink(tmp.c_str());
    return false;
  }
  if (exists && dst.st_nlink <= 1) detail::forget_attributes(dst);
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool move_file_ex(std::string_view raw_from, std::string_view raw_to, std::uint32_t flags) {
  std::string from, to;
  const bool target_free = (flags & MOVEFILE_TARGET_FREE) != 0;
  if (!resolve_path(raw_from, &from)) return false;
  if (target_free) {
    if (!detail::usable_name(raw_to)) return false;
    to = to_native_separators(raw_to);
  } else if (!resolve_path(raw_to, &to)) {
    return false;
  }
  while (to.size() > 1 && to.back() == '/') to.pop_back();
  struct stat sst;
  if (::lstat(from.c_str(), &sst) != 0) {
    fail_errno(errno, from);
    return false;
  }
  // A free target is not looked at again: the rename below refuses to put
  // the file over one that came in between.
  struct stat dst {};
  bool exists = !target_free && ::lstat(to.c_str(), &dst) == 0;
  bool same_inode = exists && dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino;
  if (same_inode && iequals(from, to)) {
    // Same entry (perhaps another letter case): rename to the name as given.
    std::string literal = join_path(dir_name(to), base_name(to_native_separators(raw_to)));
    if (literal == from) return true;
    if (::rename(from.c_str(), literal.c_str()) != 0) {
      fail_errno(errno, literal);
      return false;
    }
    if (S_ISREG(sst.st_mode)) detail::attributes_renamed(sst);
    set_last_error(ERROR_SUCCESS);
    return true;
  }
  // A free target's directory was just seen; should it have gone since, the
  // rename below tells so with the same error.
  if (!exists && !target_free) {
    std::string parent = dir_name(to);
    if (!parent.empty() && !is_dir(parent)) {
      set_last_error(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  if (exists && !replace) {
    set_last_error(ERROR_ALREADY_EXISTS);
    return false;
  }
  FdCloser src_probe{S_ISREG(sst.st_mode) ? detail::probe_delete(from) : -2};
  if (src_probe.fd == -1) return false;
  FdCloser dst_probe{-2};
  if (exists) {
    if (S_ISDIR(sst.st_mode)) {
      set_last_error(ERROR_ACCESS_DENIED);
      return false;
    }
    dst_probe.fd = check_replaceable(to, dst);
    if (dst_probe.fd == -1) return false;
  }

  int e;
  if (same_inode) {  // two links of one file: rename() would keep both
    e = ::unlink(from.c_str()) == 0 ? 0 : errno;
  } else {
    e = replace ? (::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno) : rename_noreplace(from, to);
  }
  if (e == 0) {
    if (exists && !same_inode && dst.st_nlink <= 1) detail::forget_attributes(dst);
    if (S_ISREG(sst.st_mode)) detail::attributes_renamed(sst);
    set_last_error(ERROR_SUCCESS);
    return true;
  }
  if (e == EEXIST || e == ENOTEMPTY) {
    set_last_error(ERROR_ALREADY_EXISTS);
    return false;
  }
  if (e != EXDEV) {
    fail_errno(e, e == ENOENT ? to : from);
    return false;
  }
  if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.st_mode)) {
    set_last_error(ERROR_NOT_SAME_DEVICE);
    return false;
  }
  // Across file systems: copy beside the target, put it in place and on
  // disk (the copy and its folder flushed), only then delete the source.
  // Any failure leaves the source as it was.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    fail_errno(errno, from);
    return false;
  }
  FdCloser in_closer{in};
  struct stat opened;
  if (::fstat(in, &opened) != 0 || opened.st_dev != sst.st_dev || opened.st_ino != sst.st_ino) {
    set_last_error(ERROR_SHARING_VIOLATION);  // replaced meanwhile
    return false;
  }
  std::string tmp = copy_to_temp(in, sst, to);
  if (tmp.empty()) return false;
  if (!put_file_in_place(tmp, to, replace)) {
    if (file_exists_nofollow(tmp)) ::unlink(tmp.c_str());
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    int ue = errno;
    ::unlink(to.c_str());
    fail_errno(ue, from);
    return false;
  }
  if (exists && dst.st_nlink <= 1) detail::forget_attributes(dst);
  if (sst.st_nlink <= 1)
    detail::forget_attributes(sst);
  else
    detail::attributes_renamed(sst);  // a name of several went
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool move_file(std::string_view from, std::string_view to) { return move_file_ex(from, to, MOVEFILE_COPY_ALLOWED); }

namespace {

// The i-th fresh name for `to` (a native path) when `to` is taken:
// "<stem>_<n><ext>", n counting from 1 to 100, then drawn at random.
std::string unique_candidate(const std::string& to, int i) {
  std::string dir = dir_name(to);
  std::string name = base_name(to);
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  static thread_local std::mt19937 rng(std::random_device{}());
  unsigned n = i <= 100 ? static_cast<unsigned>(i) : static_cast<unsigned>(rng() % 100000000u);
  std::string cand = stem + "_" + std::to_string(n) + ext;
  return dir.empty() ? cand : join_path(dir, cand);
}
constexpr int kUniqueTries = 10000;

}  // namespace

std::string move_file_unique(std::string_view raw_from, std::string_view raw_to, std::uint32_t flags) {
  std::string to = to_native_separators(raw_to);
  if (move_file_ex(raw_from, to, MOVEFILE_COPY_ALLOWED | (flags & MOVEFILE_TARGET_FREE))) return to;
  if (last_error() != ERROR_ALREADY_EXISTS) return "";
  for (int i = 1; i <= kUniqueTries; ++i) {
    std::string cand = unique_candidate(to, i);
    if (move_file_ex(raw_from, cand, MOVEFILE_COPY_ALLOWED)) return cand;
    if (last_error() != ERROR_ALREADY_EXISTS) return "";
  }
  set_last_error(ERROR_ALREADY_EXISTS);
  return "";
}

std::string write_file_unique(std::string_view raw_to, std::uint32_t mode, const std::function<bool(int fd)>& fill) {
  std::string to;
  if (!resolve_path(raw_to, &to)) return "";
  std::string parent = dir_name(to);
  if (!parent.empty() && !is_dir(parent)) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return "";
  }
  std::string tmp = temp_beside(to, mode, fill);
  if (tmp.empty()) return "";
  // On disk under its name (the file and its folder flushed) before the
  // caller goes on.
  for (int i = 0; i <= kUniqueTries; ++i) {
    std::string cand = i == 0 ? to : unique_candidate(to, i);
    if (put_file_in_place(tmp, cand, false)) {
      set_last_error(ERROR_SUCCESS);
      return cand;
    }
    if (last_error() != ERROR_ALREADY_EXISTS || !file_exists_nofollow(tmp)) {
      const std::uint32_t error = last_error();
      if (file_exists_nofollow(tmp)) ::unlink(tmp.c_str());
      set_last_error(error);
      return "";
    }
  }
  ::unlink(tmp.c_str());
  set_last_error(ERROR_ALREADY_EXISTS);
  return "";
}

std::string copy_file_unique(std::string_view from, std::string_view to, int mode) {
  File src = File::open(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition::OpenExisting,
                        FILE_FLAG_NO_FOLLOW);
  if (!src) return "";
  return copy_open_file_unique(src.fd(), to, mode);
}

std::string copy_open_file_unique(int in, std::string_view to, int mode) {
  struct stat sst;
  if (::fstat(in, &sst) != 0) {
    set_last_error_from_errno();
    return "";
  }
  return write_file_unique(to, mode < 0 ? copy_mode(sst.st_mode) : static_cast<std::uint32_t>(mode),
                           [&](int out) { return copy_descriptor(in, out) && futimens_from(out, sst); });
}

std::string get_temp_file_name(std::string_view raw_dir, std::string_view prefix, unsigned unique, unsigned mode) {
  std::string dir;
  if (!resolve_path(raw_dir, &dir)) return "";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!is_dir(dir)) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return "";
  }
  std::string pre(prefix.substr(0, std::min<std::size_t>(3, prefix.size())));
  auto name_for = [&](unsigned n) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", n & 0xFFFFu);
    return join_path(dir, pre + hex + ".TMP");
  };
  if (unique != 0) {
    set_last_error(ERROR_SUCCESS);
    return name_for(unique);
  }
  const int dir_fd = open_folder(dir);
  if (dir_fd < 0) {
    fail_errno(errno, dir);
    return "";
  }
  FdCloser folder{dir_fd};
  static thread_local std::mt19937 rng(std::random_device{}());
  unsigned start = rng() & 0xFFFFu;
  for (unsigned i = 0; i < 0x10000u; ++i) {
    unsigned n = (start + i) & 0xFFFFu;
    if (n == 0) continue;
    std::string cand = name_for(n);
    if (resolve_case(cand) != cand) continue;  // taken in another letter case
    const int fd = create_in_folder(dir_fd, base_name(cand), mode);
    if (fd >= 0) {
      ::close(fd);
      set_last_error(ERROR_SUCCESS);
      return cand;
    }
    if (errno != EEXIST) {
      fail_errno(errno, cand);
      return "";
    }
  }
  set_last_error(ERROR_FILE_EXISTS);
  return "";
}

// ---------------------------------------------------------------------------
// Wildcards and listing

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// "*" any run, "?" one character or, at a "." or the end of the name,
// nothing (DOS); everything else equal ignoring case.
bool match_core(std::string_view p, std::string_view n) {
  // memo[i][j]: 0 unknown, 1 false, 2 true
  std::vector<unsigned char> memo((p.size() + 1) * (n.size() + 1), 0);
  auto rec = [&](auto&& self, size_t i, size_t j) -> bool {
    unsigned char& m = memo[i * (n.size() + 1) + j];
    if (m) return m == 2;
    bool r;
    if (i == p.size()) {
      r = j == n.size();
    } else if (p[i] == '*') {
      r = self(self, i + 1, j) || (j < n.size() && self(self, i, j + 1));
    } else if (p[i] == '?') {
      r = (j < n.size() && self(self, i + 1, j + 1));
      if (!r && (j == n.size() || n[j] == '.')) {
        size_t k = i;
        while (k < p.size() && p[k] == '?') ++k;
        r = self(self, k, j);
      }
    } else {
      r = j < n.size() && lower(p[i]) == lower(n[j]) && self(self, i + 1, j + 1);
    }
    m = r ? 2 : 1;
    return r;
  };
  return rec(rec, 0, 0);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return false;
  if (pattern == "*" || pattern == "*.*") return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    // "NAME.*" also matches "NAME".
    if (match_core(pattern.substr(0, pattern.size() - 2), name)) return true;
    return match_core(pattern, name);
  }
  if (pattern.back() == '.' && pattern.find_first_not_of('.') != std::string_view::npos) {
    // A trailing dot: names without an extension.
    if (name.find('.') != std::string_view::npos) return false;
    return match_core(pattern.substr(0, pattern.size() - 1), name);
  }
  return match_core(pattern, name);
}

namespace {

std::vector<FindData> list_impl(std::string_view raw, bool dots) {
  std::vector<FindData> out;
  std::string native = to_native_separators(raw);
  if (raw.empty() || raw.find('\0') != std::string_view::npos) {
    set_last_error(raw.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return out;
  }
  size_t slash = native.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : resolve_case(native.substr(0, slash)));
  std::string pat = slash == std::string::npos ? native : native.substr(slash + 1);
  // A name without wildcards that stands in the directory as written is
  // that entry: looked up directly, not by reading the whole directory (a
  // directory of many files would make every look-up cost as many).
  if (!pat.empty() && pat.find_first_of("*?") == std::string::npos && pat.back() != '.' && pat != "..") {
    struct stat st;
    if (::stat((dir + "/" + pat).c_str(), &st) == 0) {
      FindData fd;
      fd.name = pat;
      fd.is_directory = S_ISDIR(st.st_mode);
      fd.size = fd.is_directory ? 0 : st.st_size;
      fd.mtime_ns = ns_of(st.st_mtim);
      fd.attributes = detail::attributes_of(st);
      out.push_back(std::move(fd));
      set_last_error(ERROR_SUCCESS);
      return out;
    }
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    set_last_error(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32_from_errno(errno));
    return out;
  }
  int dfd = ::dirfd(d.get());
  while (struct dirent* e = ::readdir(d.get())) {
    std::string_view name(e->d_name);
    bool is_dot = name == "." || name == "..";
    if (is_dot && !dots) continue;
    if (pat.empty() || !wildcard_match(pat, name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // vanished meanwhile
    FindData fd;
    fd.name = std::string(name);
    fd.is_directory = S_ISDIR(st.st_mode);
    fd.size = fd.is_directory ? 0 : st.st_size;
    fd.mtime_ns = ns_of(st.st_mtim);
    fd.attributes = detail::attributes_of(st);
    out.push_back(std::move(fd));
  }
  std::sort(out.begin(), out.end(), [](const FindData& a, const FindData& b) { return a.name < b.name; });
  set_last_error(out.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
  return out;
}

}  // namespace

std::vector<FindData> list_directory(std::string_view pattern) { return list_impl(pattern, false); }

bool FileFinder::first(std::string_view pattern, FindData* out) {
  entries_ = list_impl(pattern, true);
  pos_ = 0;
  if (entries_.empty()) return false;
  return next(out);
}

bool FileFinder::next(FindData* out) {
  if (pos_ >= entries_.size()) {
    set_last_error(ERROR_NO_MORE_FILES);
    return false;
  }
  *out = entries_[pos_++];
  return true;
}

// ---------------------------------------------------------------------------
// Paths

std::string base_name(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string dir_name(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return "";
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  while (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  size_t start = 0;
  while (start < name.size() && (name[start] == '/' || name[start] == '\\')) ++start;
  if (!dir.empty()) out += '/';
  out += name.substr(start);
  return out;
}

}  // namespace px
