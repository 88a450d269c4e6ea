#pragma once
// The IPC server layer's own log "ipcLsrvr.log", guarded across processes by
// "TbnIPCLogMutex". Lines: "HH:MM:SS  MM/DD/YY  [PID: 0x%08x ] [TID: 0x%08x ] -  " + text + CR LF.
// Errors are always written; detail lines at Debug 2 to 7; banners and
// milestones at Debug 0 and 1.
#include <cstdarg>
#include <cstdint>
#include <string>

namespace pxscan {

class IpcLog {
 public:
  static void Configure(std::string path, std::uint32_t level);
  // Creates (or opens) "TbnIPCLogMutex"; `existed` tells whether it was there.
  static bool Open(bool* existed);
  // Closes the mutex; nothing is logged until the next Open.
  static void Close();

  static void Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void Detail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void Milestone(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void Below8(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

  // One formatted line with its prefix and CR LF.
  static std::string Format(const char* fmt, va_list ap);
  static std::uint32_t level();
};

}  // namespace pxscan
