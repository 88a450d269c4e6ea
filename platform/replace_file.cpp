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

#include "platform/error.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"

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

std::string temporary_name(const std::string& target, int n) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + base + ".pxnew" + std::to_string(n);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary `name` when the writer that made it is gone: nobody
// holds its lock. The lock is taken before the file is removed and held
// until it is gone, so a writer that locks its fresh temporary after this
// finds it removed and makes another.
void remove_if_abandoned(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;  // none there, or not ours to look into
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      ::lstat(name.c_str(), &named) == 0 && same_file(held, named))
    ::unlink(name.c_str());
  ::close(fd);
}

// Creates and locks the temporary `name`; -1 with errno when it exists
// (EEXIST) or cannot be made. A temporary removed by a cleaner before the
// lock was ours is made again.
int create_locked(const std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      ::close(fd);
      errno = error;
      return -1;
    }
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && mine.st_nlink > 0 && ::lstat(name.c_str(), &named) == 0 && same_file(mine, named))
      return fd;
    ::close(fd);  // removed by a cleaner that came in between: made again
  }
  errno = EBUSY;
  return -1;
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

// Opens `path` read-only (`flags` added) and flushes it to disk.
bool sync_at(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) set_last_error_from_errno();
  ::close(fd);
  return ok;
}

}  // namespace

bool sync_directory(const std::string& dir) { return sync_at(dir.empty() ? "." : dir, O_DIRECTORY); }

bool sync_file(const std::string& path) { return sync_at(path, 0); }

FileReplacement::FileReplacement(const std::string& target, int mode) : target_(target), mode_(mode) {
  struct stat st;
  existed_ = ::lstat(target_.c_str(), &st) == 0;
  if (existed_ && S_ISLNK(st.st_mode)) {
    // Written through: the file the link names is the one replaced.
    if (char* real = ::realpath(target_.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
    existed_ = ::stat(target_.c_str(), &st) == 0;
  }
  if (existed_ && !S_ISREG(st.st_mode)) {
    set_last_error(ERROR_ACCESS_DENIED);
    return;
  }
  if (existed_) {
    owner_ = st.st_uid;
    group_ = st.st_gid;
    old_mode_ = st.st_mode & 07777;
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
    if (look) remove_if_abandoned(name);
    if (fd_ >= 0) continue;  // the names after ours are only looked at
    const int fd = create_locked(name);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = name;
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

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  if (fd_ < 0) return;
  ::unlink(temporary_.c_str());  // removed while the lock is still held
  ::close(fd_);
  fd_ = -1;
}

bool FileReplacement::commit() {
  if (fd_ < 0) {
    if (last_error() == ERROR_SUCCESS) set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  bool ok = true;
  if (mode_ == kKeepMode && existed_) {
    ok = ::fchmod(fd_, old_mode_) == 0;
    if (ok && ::fchown(fd_, owner_, group_) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), group_) != 0) {
      // another owner, or a group we are not in: the file becomes ours
    }
  } else {
    ok = ::fchmod(fd_, mode_ == kKeepMode ? 0660 : static_cast<mode_t>(mode_) & 07777) == 0;
    if (ok && ::fchown(fd_, static_cast<uid_t>(-1), product_gid()) != 0) {
      // not a member of the product group: the file keeps ours
    }
  }
  ok = ok && ::fsync(fd_) == 0 && ::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    discard();
    errno = error;
    set_last_error_from_errno();
    return false;
  }
  // The name is the target's now: closing drops the lock, nothing is removed.
  ::close(fd_);
  fd_ = -1;
  return sync_directory(directory_of(target_));
}

bool replace_file(const std::string& path, const std::function<bool(int fd)>& fill, int mode) {
  FileReplacement next(path, mode);
  if (!next.ready()) return false;
  set_last_error(ERROR_SUCCESS);
  if (!fill(next.fd())) {
    if (last_error() == ERROR_SUCCESS) set_last_error(ERROR_WRITE_FAULT);
    return false;
  }
  return next.commit();
}

bool replace_file(const std::string& path, std::string_view data, int mode) {
  return replace_file(path, [data](int fd) { return write_all(fd, data); }, mode);
}

bool put_file_in_place(const std::string& written, const std::string& path) {
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced || ::rename(written.c_str(), path.c_str()) != 0) {
    if (!synced) errno = error;
    set_last_error_from_errno();
    return false;
  }
  return sync_directory(directory_of(path));
}

}  // namespace px
