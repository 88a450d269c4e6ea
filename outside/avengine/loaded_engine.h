#pragma once
// The anti-virus engine kavssdi.so as the outside stand-ins that scan with
// it (the on-access monitor, the command-line scanner) load and start it.
// The engine does not start without a usable virus database, so a started
// engine is one that can find something.
#include <cstdint>
#include <string>

#include "abi/kavssdi.h"
#include "platform/library.h"

namespace pxav {

class LoadedEngine {
 public:
  LoadedEngine() = default;
  LoadedEngine(const LoadedEngine&) = delete;
  LoadedEngine& operator=(const LoadedEngine&) = delete;
  ~LoadedEngine() { Stop(); }

  // Loads the engine library `library` (a name as LoadLibrary takes it) and
  // starts its engine with the databases of `db` (empty: the engine's own
  // default folder). "" when it serves, otherwise why not.
  std::string Start(const std::string& library, const std::string& db) {
    if (!lib_.load(library)) return "cannot load " + library + ": " + px::library_error_detail();
    init_ = lib_.proc<KavInitializeFn>(KAV_INITIALIZE);
    uninit_ = lib_.proc<KavUninitializeFn>(KAV_UNINITIALIZE);
    scan_ = lib_.proc<KavScanAndCleanFileFn>(KAV_SCANANDCLEANFILE);
    set_db_ = lib_.proc<KavSetDatabaseFolderFn>(KAV_SETDATABASEFOLDER);
    if (!init_ || !uninit_ || !scan_ || !set_db_) return "the engine library lacks an engine call";
    if (!db.empty() && set_db_(db.c_str()) < 0) return "no usable virus database: no folder " + db;
    if (init_(0, 0, 0, 0) < 0)
      return "no usable virus database in " + (db.empty() ? std::string("the engine's default folder") : db);
    started_ = true;
    return "";
  }

  // The engine's scan of `path` (ScanAndCleanFile): its result, negative
  // when the call failed; `rec` holds the verdict.
  std::int32_t Scan(const std::string& path, KavScanRecord& rec) const {
    return scan_(path.c_str(), nullptr, nullptr, 0, &rec, 0);
  }

  void Stop() {
    if (started_) uninit_();
    started_ = false;
  }

 private:
  px::Library lib_;
  KavInitializeFn init_ = nullptr;
  KavUninitializeFn uninit_ = nullptr;
  KavScanAndCleanFileFn scan_ = nullptr;
  KavSetDatabaseFolderFn set_db_ = nullptr;
  bool started_ = false;
};

}  // namespace pxav
