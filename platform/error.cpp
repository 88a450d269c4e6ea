/*
 * Keeps one Win32 error code per thread and translates errno values into such codes, several of
 * them sharing one code.
 */
#include "platform/error.h"

#include <cerrno>

namespace px {

namespace {
// Per thread, so a failure on one thread cannot overwrite the code another is about to read.
thread_local std::uint32_t g_last_error = 0;
}

std::uint32_t last_error() { return g_last_error; }
void set_last_error(std::uint32_t code) { g_last_error = code; }

std::uint32_t win32_from_errno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EAGAIN:
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    // An errno not listed still reads as a failure, never as ERROR_SUCCESS.
    default:
      return ERROR_ACCESS_DENIED;
  }
}

std::uint32_t set_last_error_from_errno() {
  // Reads errno as it stands, so call this before any cleanup, such as close(), that may change
  // it.
  auto code = win32_from_errno(errno);
  set_last_error(code);
  return code;
}

}  // namespace px
