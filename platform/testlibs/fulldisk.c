/* pxfulldisk.so: a full disk for tests, without root. Preloaded into a
 * program (LD_PRELOAD), it lets the files of one directory take a budget of
 * bytes and then answers every further write into them with ENOSPC, as a
 * file system that has filled up would:
 *   PX_FULLDISK_DIR    the directory (absolute); files anywhere below it count
 *   PX_FULLDISK_AFTER  bytes the process may write there before the disk is
 *                      "full" (default 0); the write that crosses the limit
 *                      is cut short, the next one fails
 *   PX_FULLDISK_ERROR  "EROFS": once the budget is used the directory turns
 *                      read-only instead: writes, opening for writing,
 *                      creating, renaming and removing there fail with EROFS
 * The budget is per process. Covered: write, pwrite, writev, pwritev,
 * sendfile, copy_file_range, fallocate, posix_fallocate, and stdio streams
 * opened on such files (fopen, fdopen: the stream's own writes go through
 * this library). Memory-mapped writes are not covered. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static atomic_llong g_used;

static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }
#define REAL(name)                      \
  static __typeof__(&name) real_##name; \
  if (!real_##name) real_##name = (__typeof__(&name))next_symbol(#name)

/* True when the open file `fd` lies below PX_FULLDISK_DIR. */
static int counted(int fd) {
  const char* dir = getenv("PX_FULLDISK_DIR");
  if (!dir || !*dir || fd < 0) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  size_t len = strlen(dir);
  while (len > 1 && dir[len - 1] == '/') --len;
  return strncmp(path, dir, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

static long long budget(void) {
  const char* after = getenv("PX_FULLDISK_AFTER");
  return after ? atoll(after) : 0;
}

static int read_only_mode(void) {
  const char* e = getenv("PX_FULLDISK_ERROR");
  return e && strcmp(e, "EROFS") == 0;
}

/* The error of a used-up directory. */
static int full_error(void) { return read_only_mode() ? EROFS : ENOSPC; }

/* How many of `want` bytes may still be written to `fd`: all of them for a
 * file elsewhere, what is left of the budget (at least one byte, else -1
 * with the directory's error) for a counted one. */
static ssize_t allowance(int fd, size_t want) {
  if (want == 0 || !counted(fd)) return (ssize_t)want;
  long long limit = budget();
  long long used = atomic_load(&g_used);
  for (;;) {
    long long left = limit - used;
    if (left <= 0) {
      errno = full_error();
      return -1;
    }
    long long take = (long long)want < left ? (long long)want : left;
    if (atomic_compare_exchange_weak(&g_used, &used, used + take)) return (ssize_t)take;
  }
}

EXPORT ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  ssize_t allowed = allowance(fd, n);
  if (allowed < 0) return -1;
  return real_write(fd, buf, (size_t)allowed);
}

EXPORT ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  REAL(pwrite);
  ssize_t allowed = allowance(fd, n);
  if (allowed < 0) return -1;
  return real_pwrite(fd, buf, (size_t)allowed, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) { return pwrite(fd, buf, n, offset); }

/* Vectored writes are cut to the allowance by writing the first iovec
 * entries one by one. */
static ssize_t vectored(int fd, const struct iovec* iov, int count, off_t offset, int positional) {
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    ssize_t n = positional ? pwrite(fd, iov[i].iov_base, iov[i].iov_len, offset + total)
                           : write(fd, iov[i].iov_base, iov[i].iov_len);
    if (n < 0) return total > 0 ? total : -1;
    total += n;
    if ((size_t)n < iov[i].iov_len) break;
  }
  return total;
}

EXPORT ssize_t writev(int fd, const struct iovec* iov, int count) { return vectored(fd, iov, count, 0, 0); }
EXPORT ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  return vectored(fd, iov, count, offset, 1);
}
EXPORT ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
  return vectored(fd, iov, count, offset, 1);
}

EXPORT ssize_t sendfile(int out, int in, off_t* offset, size_t n) {
  REAL(sendfile);
  ssize_t allowed = allowance(out, n);
  if (allowed < 0) return -1;
  return real_sendfile(out, in, offset, (size_t)allowed);
}
EXPORT ssize_t sendfile64(int out, int in, off_t* offset, size_t n) { return sendfile(out, in, offset, n); }

EXPORT ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags) {
  REAL(copy_file_range);
  ssize_t allowed = allowance(out, n);
  if (allowed < 0) return -1;
  return real_copy_file_range(in, in_off, out, out_off, (size_t)allowed, flags);
}

/* Space taken in advance counts in full: a reservation that does not fit
 * fails whole. */
static int reserve(int fd, off_t length) {
  if (!counted(fd) || length <= 0) return 0;
  if (atomic_fetch_add(&g_used, (long long)length) + (long long)length > budget()) {
    atomic_fetch_sub(&g_used, (long long)length);
    return full_error();
  }
  return 0;
}

EXPORT int fallocate(int fd, int mode, off_t offset, off_t length) {
  REAL(fallocate);
  int err = reserve(fd, length);
  if (err) {
    errno = err;
    return -1;
  }
  return real_fallocate(fd, mode, offset, length);
}
EXPORT int fallocate64(int fd, int mode, off_t offset, off_t length) { return fallocate(fd, mode, offset, length); }

EXPORT int posix_fallocate(int fd, off_t offset, off_t length) {
  REAL(posix_fallocate);
  int err = reserve(fd, length);
  return err ? err : real_posix_fallocate(fd, offset, length);
}
EXPORT int posix_fallocate64(int fd, off_t offset, off_t length) { return posix_fallocate(fd, offset, length); }

/* ---- a directory turned read-only ------------------------------------------
 * Changes to names below the directory are refused once its budget is used. */

/* The parent of `path` (relative to `dirfd`) lies below PX_FULLDISK_DIR. */
static int counted_at(int dirfd, const char* path) {
  if (!path) return 0;
  char parent[PATH_MAX];
  snprintf(parent, sizeof parent, "%s", path);
  char* slash = strrchr(parent, '/');
  const char* dir = ".";
  if (slash) {
    *slash = '\0';
    dir = parent[0] ? parent : "/";
  }
  REAL(openat);
  int fd = real_openat(dirfd, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int yes = counted(fd);
  close(fd);
  return yes;
}

static int refused(int dirfd, const char* path) {
  if (!read_only_mode() || atomic_load(&g_used) < budget() || !counted_at(dirfd, path)) return 0;
  errno = EROFS;
  return 1;
}

#define WRITE_FLAGS (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)

/* The mode argument of an open that creates. */
#define TAKE_MODE(flags)                   \
  mode_t mode = 0;                         \
  if ((flags) & (O_CREAT | __O_TMPFILE)) { \
    va_list ap;                            \
    va_start(ap, flags);                   \
    mode = va_arg(ap, mode_t);             \
    va_end(ap);                            \
  }

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat);
  TAKE_MODE(flags);
  if ((flags & WRITE_FLAGS) && refused(dirfd, path)) return -1;
  return real_openat(dirfd, path, flags, mode);
}
EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  TAKE_MODE(flags);
  return openat(dirfd, path, flags, mode);
}
EXPORT int open(const char* path, int flags, ...) {
  TAKE_MODE(flags);
  return openat(AT_FDCWD, path, flags, mode);
}
EXPORT int open64(const char* path, int flags, ...) {
  TAKE_MODE(flags);
  return openat(AT_FDCWD, path, flags, mode);
}
EXPORT int creat(const char* path, mode_t mode) { return openat(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
EXPORT int creat64(const char* path, mode_t mode) { return creat(path, mode); }

EXPORT int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  return refused(AT_FDCWD, path) ? -1 : real_mkdir(path, mode);
}
EXPORT int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  return refused(dirfd, path) ? -1 : real_mkdirat(dirfd, path, mode);
}
EXPORT int unlink(const char* path) {
  REAL(unlink);
  return refused(AT_FDCWD, path) ? -1 : real_unlink(path);
}
EXPORT int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  return refused(dirfd, path) ? -1 : real_unlinkat(dirfd, path, flags);
}
EXPORT int rmdir(const char* path) {
  REAL(rmdir);
  return refused(AT_FDCWD, path) ? -1 : real_rmdir(path);
}
EXPORT int rename(const char* from, const char* to) {
  REAL(rename);
  return refused(AT_FDCWD, from) || refused(AT_FDCWD, to) ? -1 : real_rename(from, to);
}
EXPORT int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(renameat);
  return refused(fromfd, from) || refused(tofd, to) ? -1 : real_renameat(fromfd, from, tofd, to);
}
EXPORT int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  REAL(renameat2);
  return refused(fromfd, from) || refused(tofd, to) ? -1 : real_renameat2(fromfd, from, tofd, to, flags);
}
EXPORT int link(const char* from, const char* to) {
  REAL(link);
  return refused(AT_FDCWD, to) ? -1 : real_link(from, to);
}
EXPORT int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  REAL(linkat);
  return refused(tofd, to) ? -1 : real_linkat(fromfd, from, tofd, to, flags);
}

/* ---- stdio ---------------------------------------------------------------
 * A stream on a counted file is a cookie stream over the file's descriptor,
 * so that its buffered writes come through write() above. */

static ssize_t cookie_read(void* cookie, char* buf, size_t n) { return read((int)(intptr_t)cookie, buf, n); }
static ssize_t cookie_write(void* cookie, const char* buf, size_t n) {
  ssize_t w = write((int)(intptr_t)cookie, buf, n);
  /* stdio takes a short count for an error; keep the reason. */
  return w < 0 ? -1 : w;
}
static int cookie_seek(void* cookie, off64_t* pos, int whence) {
  off_t r = lseek((int)(intptr_t)cookie, (off_t)*pos, whence);
  if (r < 0) return -1;
  *pos = r;
  return 0;
}
static int cookie_close(void* cookie) { return close((int)(intptr_t)cookie); }

/* Descriptors of the cookie streams, for fileno(). */
#define MAX_STREAMS 256
static FILE* g_streams[MAX_STREAMS];
static int g_fds[MAX_STREAMS];

static FILE* wrap(int fd, const char* mode) {
  cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
  FILE* f = fopencookie((void*)(intptr_t)fd, mode, io);
  if (!f) return NULL;
  for (int i = 0; i < MAX_STREAMS; ++i)
    if (!g_streams[i]) {
      g_streams[i] = f;
      g_fds[i] = fd;
      break;
    }
  return f;
}

static int mode_flags(const char* mode) {
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = 0;
      break;
    case 'w':
      flags = O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  int plus = strchr(mode, '+') != NULL;
  flags |= plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (strchr(mode, 'x')) flags |= O_EXCL;
  if (strchr(mode, 'e')) flags |= O_CLOEXEC;
  return flags;
}

/* The directory part of `path` lies below PX_FULLDISK_DIR (also for a file
 * not yet made). */
static int counted_path(const char* path) {
  const char* dir = getenv("PX_FULLDISK_DIR");
  if (!dir || !*dir || !path) return 0;
  char parent[PATH_MAX];
  snprintf(parent, sizeof parent, "%s", path);
  char* slash = strrchr(parent, '/');
  if (slash) *slash = '\0';
  int fd = open(slash ? (parent[0] ? parent : "/") : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int yes = counted(fd);
  close(fd);
  return yes;
}

EXPORT FILE* fopen(const char* path, const char* mode) {
  REAL(fopen);
  int flags = mode ? mode_flags(mode) : -1;
  if (flags < 0 || !counted_path(path)) return real_fopen(path, mode);
  int fd = open(path, flags, 0666);
  if (fd < 0) return NULL;
  FILE* f = wrap(fd, mode);
  if (!f) close(fd);
  return f;
}
EXPORT FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

EXPORT FILE* fdopen(int fd, const char* mode) {
  REAL(fdopen);
  if (!counted(fd)) return real_fdopen(fd, mode);
  return wrap(fd, mode);
}

EXPORT int fclose(FILE* f) {
  REAL(fclose);
  for (int i = 0; i < MAX_STREAMS; ++i)
    if (g_streams[i] == f) g_streams[i] = NULL;
  return real_fclose(f);
}

EXPORT int fileno(FILE* f) {
  REAL(fileno);
  for (int i = 0; i < MAX_STREAMS; ++i)
    if (g_streams[i] == f) return g_fds[i];
  return real_fileno(f);
}
