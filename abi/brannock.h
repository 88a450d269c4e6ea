#pragma once
// The exports of the scanning client library brannock.so, as the engine
// binds them.
#include <cstdint>

// PXL_Initialize's answer when the scan server is down and scanning in the
// caller's process is not allowed ("Server Down!!!").
inline constexpr std::int32_t kPxlServerDown = static_cast<std::int32_t>(0x8004700Bu);

extern "C" {
// 0 or another non-negative value: usable; negative: error code.
typedef std::int32_t (*PXL_InitializeFn)(const char* database_folder);
typedef std::int32_t (*PXL_UninitializeFn)();
// Answers a ScanResult, or another negative value when the scanner cannot
// scan at all (the IPC call failed, or the engine has no usable virus
// database). `virus_name` (may be null) holds at least 260 bytes.
typedef std::int32_t (*PXL_ScanAndCleanFileFn)(const char* path, char* virus_name, const char* second_path);
typedef std::int32_t (*PXL_ReloadFn)();
typedef std::int32_t (*PXL_TerminateServerFn)();
// Writes the text of `code` into `buffer` (at most `size` bytes).
typedef std::int32_t (*PXL_GetLastErrorFn)(std::int32_t code, char* buffer, std::uint32_t size);
}

// What PXL_ScanAndCleanFile answers for one file.
enum ScanResult : std::int32_t {
  kScanClean = 0,
  kScanInfected = 1,
  kScanCleaned = 2,
  kScanSuspicious = 3,
  kScanNotScanned = 4,
  kScanTimedOut = 5,
  kScanCancelled = 6,
  kScanError = -1,  // for this file
  // The server went down or is restarting: the caller re-initialises and
  // tries again.
  kScanServerLost = 255,
};
