#pragma once
// The binding of the outside anti-virus engine library (kavssdi.so): load
// counting, the call table with its E_NOTIMPL stubs, and the scan, reload and
// database-folder calls with their log lines. One per process in each
// component that drives the engine.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "abi/kavssdi.h"
#include "platform/library.h"
#include "scanservice/common/helper.h"

namespace pxscan {

inline constexpr const char* kEngineLibraryName = KAV_LIBRARY_NAME;
// The scan options handed to the engine, in this order.
inline constexpr std::int32_t kScanOptions[3] = {0x00D70400, static_cast<std::int32_t>(0xFFFFFFFFu), 0x66666666};

class EngineBinding {
 public:
  explicit EngineBinding(ComponentLog& log);
  ~EngineBinding();

  // Loads the engine from `folder` (empty: the running program's directory).
  // A second load only counts. False when the path is too long or the
  // library cannot be loaded.
  bool kavLoad(const std::string& folder);
  // One load less; the last one puts the stubs back and frees the library.
  bool kavUnload();
  bool loaded() const;

  // The engine's answers. A successful Initialize or reload gives the engine
  // its database; a failed reload leaves it without one.
  std::int32_t Initialize();
  std::int32_t Uninitialize();
  std::int32_t SetDatabaseFolderRaw(const char* folder);

  // The scan result of the client interface (0..6, -1, or the engine call's
  // own non-negative answer); PXO_E_NODATABASE without a scan while the
  // engine has no usable database. `name` (may be null) receives at most 259
  // characters and a terminating zero.
  std::int32_t ScanFileWithEngine(const char* path, char* name, std::size_t name_size, const char* path2);
  std::int32_t kavReloadDatabases();
  bool has_database() const { return database_.load(); }
  std::int32_t kavSetDatabaseFolder(const char* folder);

 private:
  void BindEngineExports(px::LibraryHandle lib);
  void PutStubsBack();

  ComponentLog& log_;
  mutable std::mutex mu_;
  px::LibraryHandle lib_ = nullptr;
  int count_ = 0;
  // Calls may still be running in a hung scan while the table changes: the
  // entries are atomic, and the engine library stays mapped once loaded.
  std::atomic<KavInitializeFn> init_;
  std::atomic<KavUninitializeFn> uninit_;
  std::atomic<KavScanAndCleanFileFn> scan_;
  std::atomic<KavSetDatabaseFolderFn> setdb_;
  std::atomic<KavReloadDatabasesFn> reload_;
  std::atomic<bool> database_{false};
};

// Text of an engine HRESULT for the log lines: "[E_FAIL]", "[E_UNEXPECTED]",
// "[E_INVALIDARG]" or "[UNKNOWN]".
const char* EngineCodeName(std::int32_t code);

}  // namespace pxscan
