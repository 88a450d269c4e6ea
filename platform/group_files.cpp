#include "platform/group_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"

namespace px {

namespace {

// The group PARCELOX_GROUP names, looked up once for each value it takes.
std::optional<gid_t> configured_group() {
  const char* name = std::getenv("PARCELOX_GROUP");
  if (!name || !*name) return std::nullopt;
  static std::mutex mu;
  static std::string looked_up;
  static std::optional<gid_t> found;
  std::lock_guard<std::mutex> lock(mu);
  if (looked_up != name || looked_up.empty()) {
    looked_up = name;
    found.reset();
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* result = nullptr;
    while (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < (1u << 22))
      buffer.resize(buffer.size() * 2);
    if (result) found = result->gr_gid;
  }
  return found;
}

// The status flags an open takes that fcntl(F_SETFL) can set again (the
// others it leaves as they are).
constexpr int kSettableStatus = O_APPEND | O_DIRECT | O_NOATIME;

int fail(int error) {
  errno = error;
  set_last_error_from_errno();
  return -1;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Trusted to lead elsewhere: a link the caller or root made.
bool trusted_link(const struct stat& st) { return S_ISLNK(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0); }

}  // namespace

bool named_product_group(unsigned* gid) {
  const std::optional<gid_t> group = configured_group();
  if (group && gid) *gid = *group;
  return group.has_value();
}

bool share_with_group(int fd, unsigned mode) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno) == 0;
  if (const std::optional<gid_t> group = configured_group(); group && st.st_gid != *group) {
    if (::fchown(fd, static_cast<uid_t>(-1), *group) == 0) {
      // A change of group may clear the setgid bit: the mode is set below.
      if (::fstat(fd, &st) != 0) return fail(errno) == 0;
    }
    // Otherwise not a member of that group: the file keeps the one it has.
  }
  const mode_t want = S_ISDIR(st.st_mode) ? kGroupFolderMode : static_cast<mode_t>(mode & 0770);
  if ((st.st_mode & 07777) != want && ::fchmod(fd, want) != 0) return fail(errno) == 0;
  return true;
}

int open_folder(const std::string& dir_in) {
  const std::string dir = dir_in.empty() ? std::string(".") : without_trailing_slashes(dir_in);
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno != ENOTDIR && errno != ELOOP) return fail(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno);
  if (!S_ISLNK(st.st_mode)) return fail(ENOTDIR);
  if (!trusted_link(st)) return fail(ELOOP);
  fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : fail(errno);
}

int create_in_folder(int dir_fd, std::string_view name_in, unsigned mode, const std::function<bool(int fd)>& prepare,
                     bool append) {
  const std::string name(name_in);
  const int access = O_RDWR | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0);
  const int fd = ::openat(dir_fd, ".", O_TMPFILE | access, 0600);
  if (fd >= 0) {
    if (!share_with_group(fd, mode) || (prepare && !prepare(fd))) {
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    const int error = errno;
    ::close(fd);
    if (error != ENOENT || ::faccessat(AT_FDCWD, "/proc/self/fd", F_OK, 0) == 0) return fail(error);
    // No /proc: made under its name below.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail(errno);
  }
  const int named = ::openat(dir_fd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (named < 0) return fail(errno);
  if (!share_with_group(named, mode) || (prepare && !prepare(named))) {
    const int error = errno;
    ::unlinkat(dir_fd, name.c_str(), 0);
    ::close(named);
    return fail(error);
  }
  return named;
}

int open_in_folder(int dir_fd, std::string_view name_in, int flags, bool* created, struct stat* shown) {
  if (created) *created = false;
  const std::string name(name_in);
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return fail(EINVAL);
  const bool create = (flags & O_CREAT) != 0, exclusive = create && (flags & O_EXCL) != 0;
  const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  bool made = false;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    if (!exclusive) {
      fd = ::openat(dir_fd, name.c_str(), base & ~O_TRUNC);
      if (fd >= 0) break;
      if (errno != ENOENT || !create) return fail(errno);
    }
    fd = create_in_folder(dir_fd, name, kGroupFileMode, {}, (flags & O_APPEND) != 0);
    if (fd >= 0) {
      made = true;
      break;
    }
    if (errno != EEXIST || exclusive) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
  }
  // An existing file is emptied only once it is known to be a regular file.
  if (!made && (flags & O_TRUNC) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  // Blocking reads and writes again: only an existing file was opened with
  // O_NONBLOCK (a file made here never was). Its status flags are the ones
  // it was opened with, so they are set without being asked for first.
  if (!made && ::fcntl(fd, F_SETFL, (base & kSettableStatus) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (created) *created = made;
  if (shown) *shown = st;
  return fd;
}

namespace {

// `path` as its folder ("" for the working directory) and its last name.
std::pair<std::string, std::string> folder_and_name(const std::string& path) {
  const std::string file = without_trailing_slashes(path);
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {std::string(), file};
  return {slash == 0 ? std::string("/") : file.substr(0, slash), file.substr(slash + 1)};
}

// A folder only the caller and root can change the names of.
bool private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder `dir` opened as it is reached (O_PATH), and whether it is private.
int open_folder_as_reached(const std::string& dir, bool* is_private) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  *is_private = fd >= 0 && ::fstat(fd, &st) == 0 && private_folder(st);
  return fd;
}

}  // namespace

int open_refusing_planted_link(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0 || errno != ELOOP) return fd;
  // A link as its last name: followed from its folder's descriptor, so the
  // folder judged is the one the name is looked up in.
  const auto [dir, name] = folder_and_name(path);
  bool is_private = false;
  const int dir_fd = open_folder_as_reached(dir, &is_private);
  if (dir_fd < 0 || !is_private) {
    if (dir_fd >= 0) ::close(dir_fd);
    errno = ELOOP;
    return -1;
  }
  const int followed = ::openat(dir_fd, name.c_str(), (flags & ~O_NOFOLLOW) | O_CLOEXEC, 0666);
  const int error = errno;
  ::close(dir_fd);
  errno = error;
  return followed;
}

bool planted_link(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  bool is_private = false;
  const int dir_fd = open_folder_as_reached(folder_and_name(path).first, &is_private);
  if (dir_fd >= 0) ::close(dir_fd);
  return !is_private;
}

int open_group_file(const std::string& path, int flags, bool* created, struct stat* shown) {
  if (created) *created = false;
  const auto [dir, name] = folder_and_name(path);
  const int dir_fd = open_folder(dir);
  if (dir_fd < 0) return -1;
  const int fd = open_in_folder(dir_fd, name, flags, created, shown);
  const int error = errno;
  ::close(dir_fd);
  errno = error;
  return fd;
}

std::FILE* fopen_group(const std::string& path, const char* mode) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    fail(EINVAL);
    return nullptr;
  }
  bool plus = false, exclusive = false;
  for (const char* c = mode + 1; *c; ++c) {
    if (*c == '+')
      plus = true;
    else if (*c == 'x')
      exclusive = true;
  }
  int flags = plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (exclusive && mode[0] != 'r') flags |= O_EXCL;
  const int fd = open_group_file(path, flags);
  if (fd < 0) return nullptr;
  const char* stream_mode = mode[0] == 'r'   ? (plus ? "r+b" : "rb")
                            : mode[0] == 'w' ? (plus ? "w+b" : "wb")
                                             : (plus ? "a+b" : "ab");
  std::FILE* f = ::fdopen(fd, stream_mode);
  if (!f) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  return f;
}

namespace {

// Whether files of group `gid` count as the product group's.
bool product_group(gid_t gid) {
  if (const std::optional<gid_t> group = configured_group()) return gid == *group;
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

}  // namespace

bool make_private(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno) == 0;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(EACCES) == 0;  // a FIFO, a device
  // A group of the caller's own stays where no product group is named (the
  // group a shared folder gave the file); otherwise the file is handed to
  // the product's group, or to the caller's when none is named.
  bool ours = product_group(st.st_gid);
  if (!ours) {
    const std::optional<gid_t> group = configured_group();
    ours = ::fchown(fd, static_cast<uid_t>(-1), group ? *group : ::getegid()) == 0;
  }
  // A folder keeps its set-group-ID bit: what is made in it takes its group.
  mode_t keep = S_ISDIR(st.st_mode) ? 02770 : 0660;
  if (!ours) keep &= 0700;
  const mode_t want = st.st_mode & keep;
  if ((st.st_mode & 07777) == want) return true;
  if (::fchmod(fd, want) != 0) return fail(errno) == 0;
  return true;
}

bool make_private(std::string_view path_in) {
  const std::string path = resolve_case(path_in);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) errno = EACCES;  // a link is never changed through
    return fail(errno) == 0;
  }
  const bool ok = make_private(fd);
  ::close(fd);
  return ok;
}

bool make_group_folder(const std::string& path_in) {
  const std::string path = without_trailing_slashes(path_in);
  const std::size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "/") return true;  // the root folder
  const int dir_fd = open_folder(dir);
  if (dir_fd < 0) return false;
  bool ok = false;
  if (::mkdirat(dir_fd, name.c_str(), 0700) == 0) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = fd >= 0 && share_with_group(fd);
    if (fd >= 0) ::close(fd);
    if (fd < 0) fail(errno);
  } else if (errno == EEXIST) {
    const int fd = open_folder(path);
    ok = fd >= 0;
    if (ok)
      ::close(fd);
    else
      fail(errno == ENOTDIR ? EEXIST : errno);
  } else {
    fail(errno);
  }
  const int error = errno;
  ::close(dir_fd);
  errno = error;
  if (ok) set_last_error(ERROR_SUCCESS);
  return ok;
}

bool make_group_folders(const std::string& path_in) {
  const std::string path = without_trailing_slashes(path_in);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0 && !make_group_folders(path.substr(0, slash))) return false;
  return make_group_folder(path);
}

}  // namespace px
