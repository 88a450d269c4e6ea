#pragma once
// The engine's bindings to what lies outside its own code while it works on
// mail: the scanning client library brannock.so with its PXL_ exports, the
// optional content plug-in named by [General] LoadDLL, and a second copy of
// the engine that it runs on a temporary directory to scan mail files that
// arrive as attachments.
#include <chrono>
#include <cstdint>
#include <string>

#include "abi/brannock.h"
#include "engine/mime/message.h"
#include "platform/library.h"

namespace px::engine {

// Entry points of the content plug-in.
extern "C" {
// Header file path, its length in bytes, output folder buffer, buffer size.
// -1 = failure.
typedef std::int32_t (*PluginMainProgramFn)(const char* header_path, std::int32_t length, char* output,
                                            std::int32_t size);
typedef std::int32_t (*PluginInitFn)();  // IniteCrmDll: -1 = failure
typedef void (*PluginReleaseFn)();       // UnIniteCrmDll
}

// Engine-wide state of the bindings (one instance).
struct ScannerBinding {
  px::LibraryHandle library = nullptr;  // brannock.so, null when not loaded
  bool set_up_attempted = false;        // SetUpScannerBinding found the library file
  int interface_mode = 0;               // 0, 1 or 2 (WIN.INI [Parcelox] ExternalInterfaceDLL)
  PXL_InitializeFn initialize = nullptr;
  PXL_GetLastErrorFn get_last_error = nullptr;
  PXL_UninitializeFn uninitialize = nullptr;
  PXL_ScanAndCleanFileFn scan_and_clean = nullptr;
  PXL_ReloadFn reload = nullptr;
  // Why the library could not be used when it was last set up, in the
  // administrator's words ("" once it is loaded, or when the installation
  // does not use it): whether the scan server runs, and PXL_Initialize's
  // text.
  std::string unusable;
  // Whether the scan server ran when the library was set up (false: it
  // scans in this process).
  bool via_server = false;
  // When the scan server is next looked for while it seems away (the
  // library could not be set up, or scans in this process).
  std::chrono::steady_clock::time_point next_look{};

  px::LibraryHandle plugin = nullptr;  // [General] LoadDLL, null when not loaded
  bool plugin_disabled = false;        // never loaded or called again in this run
  PluginReleaseFn plugin_release = nullptr;
};
ScannerBinding& Scanner();

// True while brannock.so is loaded and usable.
bool ScannerLoaded();

// Reads WIN.INI [Parcelox] ExternalInterfaceDLL; for "1" or "2" loads and
// initialises BRANNOCK.DLL of the install directory when it is there, then
// calls PXL_Reload when an update commit asked for it (Engine().reload_pending).
void SetUpScannerBinding();

// SetUpScannerBinding for the message in hand, before its first scan of any
// kind: unless the library is loaded or the message has tried already. While
// the scan server seems away (the last set-up failed) it is looked for again
// whenever it is seen running, and otherwise at most once every
// server_look_ms, so that a server that comes back is used from the next
// message on and a server that stays away costs one look a second. A library
// that scans in this process for want of a server goes back to the server
// the same way once it runs again.
void SetUpScannerBindingFor(MessageState& m);

// Loads the scanner library: the handle, or null with `message` set.
px::LibraryHandle LoadScannerLibrary(const std::string& path, std::string& message);
// Loads `path` (unless already held), binds the PXL_ entry points and calls
// PXL_Initialize with the install directory's "AVPLITE"; keeps the library
// only when that worked.
void LoadExternalInterface(const std::string& path);
// PXL_Uninitialize, then PXL_Initialize again (a lost server, or a server
// back after the library scanned in this process). False when that failed:
// the failure is reported and the library unloaded.
bool ReinitialiseScannerLibrary();
// Text of PXL_GetLastError for `code` ("" when not bound).
std::string ScannerErrorText(std::int32_t code);
// Whether a scan server is running (it holds its restart event while it
// serves).
bool ScanServerRunning();
// Unloads the scanner library and drops the handle and entry points (without
// calling PXL_Uninitialize).
void UnloadScannerLibrary();

// Loads the content plug-in (calling IniteCrmDll once): the handle, or null
// with `message` set.
px::LibraryHandle LoadContentPlugin(const std::string& path, std::string& message);
// Calls the plug-in's MainProgram for the message in hand (spool passes
// only). `result` is its return value (0 when not called); `output_path`
// receives the file path the rebuilt message is to be copied to ("" none).
void CallPluginMainProgram(MessageContext& context, int& result, std::string& output_path);

// End of the run: PXL_Uninitialize and unload brannock.so; UnIniteCrmDll and
// unload the plug-in.
void ReleaseScannerBindings();

// Hands every kept attachment whose name carries an extension of
// [General] EmailFiles to a second engine run on a temporary directory;
// `changed` becomes 1 when that run removed or changed one.
void ScanAttachedMailFiles(MessageContext& context, int& changed);
void ScanAttachedMailFile(MessageContext& context, const std::string& file_path, const std::string& attachment_name,
                          int& changed);

// Moves the file's last-write time back by 100 x 2^32 units of 100 ns
// (about 11.9 hours); a file that cannot be opened exclusively is left alone.
void StepBackFileTimes(const std::string& path);

// Waits of the self re-scan (tests shorten them).
struct ScannerTiming {
  int move_retry_ms = 2000;   // before the second try of a failed move
  int server_look_ms = 1000;  // between looks for a scan server that seems away
};
ScannerTiming& ScannerTimings();

}  // namespace px::engine
