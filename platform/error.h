#pragma once
// Win32-style "last error" codes. The ported code tests these exact numbers,
// so every platform call that fails records one of them for the calling
// thread.
#include <cstdint>

namespace px {

enum : std::uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_BAD_FORMAT = 11,
  ERROR_INVALID_DATA = 13,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_FAULT = 29,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_PROC_NOT_FOUND = 127,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_FILE_TOO_LARGE = 223,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_BAD_EXE_FORMAT = 193,
  ERROR_MORE_DATA = 234,
  ERROR_DIRECTORY = 267,
  WAIT_TIMEOUT = 258,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_DLL_INIT_FAILED = 1114,
  ERROR_TIMEOUT = 1460,
};

// Last error of the calling thread.
std::uint32_t last_error();
void set_last_error(std::uint32_t code);

// Maps an errno value onto the Win32 code a Windows caller would have seen.
std::uint32_t win32_from_errno(int err);

// Records win32_from_errno(errno) as the last error and returns it.
std::uint32_t set_last_error_from_errno();

}  // namespace px
