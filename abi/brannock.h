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
// Scan result: 0 clean, 1 infected, 2 cleaned, 3 suspicious, 4 not scanned,
// 5 time-out, 6 cancelled, -1 error, 255 server down or restarting (re-initialise
// and try again), other negative values: the scanner cannot scan at all (the
// IPC call failed, or the engine has no usable virus database).
// `virus_name` (may be null) holds at least 260 bytes.
typedef std::int32_t (*PXL_ScanAndCleanFileFn)(const char* path, char* virus_name, const char* second_path);
typedef std::int32_t (*PXL_ReloadFn)();
typedef std::int32_t (*PXL_TerminateServerFn)();
// Writes the text of `code` into `buffer` (at most `size` bytes).
typedef std::int32_t (*PXL_GetLastErrorFn)(std::int32_t code, char* buffer, std::uint32_t size);
}
