#pragma once
// The calling convention of the outside anti-virus engine library
// (kavssdi.so): the exports the scanning service calls. Results are
// HRESULT-style int32 values, negative on failure.
#include <cstdint>

extern "C" {

// Filled by kavssdif12.
struct KavScanRecord {
  std::int32_t code;  // 0 clean, 1 infected, 2 cleaned, 3 suspicious, 4 not scanned, 5 time-out, 6 cancelled
  char virus_name[260];
};

// Initialize(four zero values).
typedef std::int32_t (*KavInitializeFn)(std::int32_t, std::int32_t, std::int32_t, std::int32_t);
// Uninitialize().
typedef std::int32_t (*KavUninitializeFn)();
// ScanAndCleanFile(path, second path or null, three int32 options, 0, record, 0).
typedef std::int32_t (*KavScanAndCleanFileFn)(const char*, const char*, const std::int32_t*, std::int32_t,
                                              KavScanRecord*, std::int32_t);
// SetDatabaseFolder(folder).
typedef std::int32_t (*KavSetDatabaseFolderFn)(const char*);
// ReloadDatabases().
typedef std::int32_t (*KavReloadDatabasesFn)();
}

// The engine library's file name, in the folder of the program that loads
// it.
#define KAV_LIBRARY_NAME "kavssdi.so"

// Names of the exports in the engine library.
#define KAV_INITIALIZE "kavssdif05"
#define KAV_UNINITIALIZE "kavssdif06"
#define KAV_SCANANDCLEANFILE "kavssdif12"
#define KAV_SETDATABASEFOLDER "kavssdif18"
#define KAV_RELOADDATABASES "kavssdif26"
