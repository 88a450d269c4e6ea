#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/attrib_store.h"
#include "platform/error.h"
#include "platform/files_internal.h"
#include "platform/group_files.h"
#include "platform/path_case.h"

namespace px {

namespace {

// Temporaries per target: more writers of one file at once than this are
// refused (ERROR_SHARING_VIOLATION), never made to wait.
constexpr int kTemporaryNames = 16;

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporary_name(const std::string& target, int n) {
  return "." + name_of(target) + ".pxnew" + std::to_string(n);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary `name` of the folder `dir_fd` when the writer that
// made it is gone: nobody holds its lock. The lock is taken before the file
// is removed and held until it is gone.
void remove_if_abandoned(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;  // none there, or not ours to look into
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named))
    ::unlinkat(dir_fd, name.c_str(), 0);
  ::close(fd);
}

// Creates the temporary `name` in the folder `dir_fd`, locked before it
// can be seen under its name; -1 with errno when it exists (EEXIST) or
// cannot be made. (Where a file must be made under its name at once, one
// removed by a cleaner before its lock was taken is made again.)
int create_locked(int dir_fd, const std::string& name) {
  auto lock = [](int fd) {
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return locked == 0;
  };
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = create_in_folder(dir_fd, name, kGroupFileMode, lock);
    if (fd < 0) return -1;
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && mine.st_nlink > 0 &&
        ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(mine, named))
      return fd;
    ::close(fd);  // removed by a cleaner that came in between: made again
  }
  errno = EBUSY;
  return -1;
}

// The file a replacement of `path` writes: `path` itself, or, where `path`
// is a symbolic link of the caller's own or root's, the file it leads to
// (each further link trusted the same way). Fails with ELOOP for a link
// another account could have planted.
bool replaced_file(const std::string& path, std::string* out) {
  std::string at = path;
  for (int hop = 0; hop < 16; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = at;
      return true;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      errno = ELOOP;
      return false;
    }
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n < 0) return false;
    to.resize(static_cast<size_t>(n));
    struct stat again;
    if (::lstat(at.c_str(), &again) != 0 || !same_file(st, again)) {
      errno = EAGAIN;  // replaced while it was read
      return false;
    }
    at = !to.empty() && to[0] == '/' ? to : (directory_of(at).empty() ? to : directory_of(at) + "/" + to);
  }
  errno = ELOOP;
  return false;
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      set_last_error_from_errno();
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

std::function<void(std::string_view, const std::string&)>& flush_observer() {
  static std::function<void(std::string_view, const std::string&)> observer;
  return observer;
}

// Flushes the open file `fd`, known as `path`, to disk.
bool flush(int fd, std::string_view kind, const std::string& path) {
  if (flush_observer()) flush_observer()(kind, path);
  if (::fsync(fd) == 0) return true;
  set_last_error_from_errno();
  return false;
}

// Opens `path` read-only (`flags` added) and flushes it to disk.
bool sync_at(const std::string& path, int flags, std::string_view kind) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  const bool ok = flush(fd, kind, path);
  ::close(fd);
  return ok;
}

}  // namespace

void set_flush_observer(std::function<void(std::string_view kind, const std::string& path)> observer) {
  flush_observer() = std::move(observer);
}

bool sync_directory(const std::string& dir) { return sync_at(dir.empty() ? "." : dir, O_DIRECTORY, "folder"); }

bool sync_file(const std::string& path) { return sync_at(path, 0, "file"); }

FileReplacement::FileReplacement(const std::string& target, int mode, Flush flush)
    : target_(target), mode_(mode), flush_(flush) {
  // The target is looked at once, from its folder; only a symbolic link
  // found there is followed to the file it leads to.
  auto look_at_target = [this] {
    dir_fd_ = open_folder(directory_of(target_));
    if (dir_fd_ < 0) {
      if (set_last_error_from_errno() == ERROR_FILE_NOT_FOUND) set_last_error(ERROR_PATH_NOT_FOUND);
      return false;
    }
    existed_ = ::fstatat(dir_fd_, name_of(target_).c_str(), &old_, AT_SYMLINK_NOFOLLOW) == 0;
    return true;
  };
  if (!look_at_target()) return;
  if (existed_ && S_ISLNK(old_.st_mode)) {
    ::close(dir_fd_);
    dir_fd_ = -1;
    if (!replaced_file(target, &target_)) {
      set_last_error(ERROR_ACCESS_DENIED);
      return;
    }
    if (!look_at_target()) return;
  }
  if (existed_ && !S_ISREG(old_.st_mode)) {
    set_last_error(ERROR_ACCESS_DENIED);
    return;
  }
  // Temporaries are looked at only when the directory's listing shows one
  // (or cannot tell).
  std::vector<std::string> names;
  for (int n = 0; n < kTemporaryNames; ++n) names.push_back(temporary_name(target_, n));
  std::vector<std::string> leaves;
  for (const std::string& name : names) leaves.push_back(name.substr(name.rfind('/') + 1));
  const std::string dir = directory_of(target_);
  const std::optional<bool> any_temporary = any_entry_named(dir.empty() ? "." : dir, leaves);
  const bool look = !any_temporary || *any_temporary;
  int error = 0;
  for (int n = 0; n < kTemporaryNames; ++n) {
    const std::string& name = names[static_cast<size_t>(n)];
    if (look) remove_if_abandoned(dir_fd_, name);
    if (fd_ >= 0) continue;  // the names after ours are only looked at
    const int fd = create_locked(dir_fd_, name);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = directory_of(target_).empty() ? name : directory_of(target_) + "/" + name;
    } else if (errno != EEXIST) {
      error = errno;
      break;
    }
  }
  if (fd_ >= 0) return;
  if (error == 0) {
    set_last_error(ERROR_SHARING_VIOLATION);  // every name held by a live writer
    return;
  }
  errno = error;
  if (set_last_error_from_errno() == ERROR_FILE_NOT_FOUND) set_last_error(ERROR_PATH_NOT_FOUND);
}

FileReplacement::~FileReplacement() {
  discard();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void FileReplacement::discard() {
  if (fd_ < 0) return;
  ::unlinkat(dir_fd_, name_of(temporary_).c_str(), 0);  // removed while the lock is still held
  ::close(fd_);
  fd_ = -1;
}

namespace {

// The mode a replaced file keeps: its own, with the product group's right
// to read it, and to write it where its owner may (a read-only file stays
// read-only); others lose theirs.
unsigned kept_mode(unsigned old_mode) {
  unsigned mode = old_mode & 0770;
  return mode | ((mode & 0200) ? 0660 : 0440);
}

// Flushes the folder `dir_fd` (an O_PATH descriptor), known as `dir`.
bool flush_folder(int dir_fd, const std::string& dir) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  const bool ok = flush(fd, "folder", dir.empty() ? "." : dir);
  ::close(fd);
  return ok;
}

}  // namespace

bool FileReplacement::commit() {
  if (fd_ < 0) {
    if (last_error() == ERROR_SUCCESS) set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  bool ok = true;
  if (mode_ == kKeepMode && existed_) {
    if (::fchown(fd_, old_.st_uid, old_.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), old_.st_gid) != 0) {
      // another owner, or a group we are not in: the file becomes ours
    }
    ok = share_with_group(fd_, kept_mode(old_.st_mode & 07777));
  } else {
    ok = share_with_group(fd_, mode_ == kKeepMode ? kGroupFileMode : static_cast<unsigned>(mode_));
  }
  const std::string temporary = name_of(temporary_), target = name_of(target_);
  ok = ok && (flush_ == Flush::kNone || flush(fd_, "file", temporary_));
  if (ok && ::renameat(dir_fd_, temporary.c_str(), dir_fd_, target.c_str()) != 0) {
    set_last_error_from_errno();
    ok = false;
  }
  if (!ok) {
    const std::uint32_t error = last_error();
    discard();
    set_last_error(error);
    return false;
  }
  // The name is the target's now: closing drops the lock, nothing is removed.
  ::close(fd_);
  fd_ = -1;
  if (existed_ && old_.st_nlink <= 1) detail::forget_attributes(old_);
  return flush_ == Flush::kNone || flush_folder(dir_fd_, directory_of(target_));
}

bool replace_file(const std::string& path, const std::function<bool(int fd)>& fill, int mode, Flush flush) {
  FileReplacement next(path, mode, flush);
  if (!next.ready()) return false;
  set_last_error(ERROR_SUCCESS);
  if (!fill(next.fd())) {
    if (last_error() == ERROR_SUCCESS) set_last_error(ERROR_WRITE_FAULT);
    return false;
  }
  return next.commit();
}

bool replace_file(const std::string& path, std::string_view data, int mode, Flush flush) {
  return replace_file(
      path, [data](int fd) { return write_all(fd, data); }, mode, flush);
}

bool put_file_in_place(const std::string& written, const std::string& path, bool replace) {
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  const bool synced = flush(fd, "file", written);
  ::close(fd);
  if (!synced) return false;
  const int error =
      replace ? (::rename(written.c_str(), path.c_str()) == 0 ? 0 : errno) : detail::rename_noreplace(written, path);
  if (error != 0) {
    if (error == EEXIST) {
      set_last_error(ERROR_ALREADY_EXISTS);
    } else {
      errno = error;
      set_last_error_from_errno();
    }
    return false;
  }
  return sync_directory(directory_of(path));
}

}  // namespace px
