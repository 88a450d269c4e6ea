/*
 * Drives the anti-virus engine through five atomic function slots, which hold stubs until a
 * library is bound and again after the last unload. mu_ guards the library handle and the load
 * count, while engine calls read their slot without it, so a long scan does not block loading or
 * unloading. The database flag gates scanning: Initialize and a reload set it from their result,
 * Uninitialize clears it, and a scan without it is refused before the engine is called.
 */
#include "scanservice/common/engine_binding.h"

#include <cstring>

#include "platform/error.h"
#include "scanservice/common/codes.h"

namespace pxscan {

namespace {
// The stubs answer with a negative code, so the rc < 0 tests treat an unbound entry like a failed
// engine call. Initialize through its stub, for example, leaves the database flag false.
std::int32_t StubInitialize(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return PX_E_NOTIMPL; }
std::int32_t StubUninitialize() { return PX_E_NOTIMPL; }
std::int32_t StubScan(const char*, const char*, const std::int32_t*, std::int32_t, KavScanRecord*, std::int32_t) {
  return PX_E_NOTIMPL;
}
std::int32_t StubSetDatabaseFolder(const char*) { return PX_E_NOTIMPL; }
std::int32_t StubReload() { return PX_E_NOTIMPL; }
}  // namespace

// A stub's 0x80004001 has no label here and gives [UNKNOWN].
const char* EngineCodeName(std::int32_t code) {
  switch (static_cast<std::uint32_t>(code)) {
    case 0x80004005u:
      return "[E_FAIL]";
    case 0x8000FFFFu:
      return "[E_UNEXPECTED]";
    case 0x80070057u:
      return "[E_INVALIDARG]";
    default:
      return "[UNKNOWN]";
  }
}

EngineBinding::EngineBinding(ComponentLog& log) : log_(log) { PutStubsBack(); }

EngineBinding::~EngineBinding() {
  // The library is left to the process: a hung call may still be inside it.
}

void EngineBinding::PutStubsBack() {
  init_.store(&StubInitialize);
  uninit_.store(&StubUninitialize);
  scan_.store(&StubScan);
  setdb_.store(&StubSetDatabaseFolder);
  reload_.store(&StubReload);
}

// Each export is looked up on its own and a missing one gets its stub, so a library with fewer
// exports still loads and just those calls answer E_NOTIMPL.
void EngineBinding::BindEngineExports(px::LibraryHandle lib) {
  auto bind = [&](auto& slot, auto stub, const char* name) {
    auto fn = px::get_proc<decltype(stub)>(lib, name);
    slot.store(fn ? fn : stub);
  };
  bind(init_, &StubInitialize, KAV_INITIALIZE);
  bind(uninit_, &StubUninitialize, KAV_UNINITIALIZE);
  bind(scan_, &StubScan, KAV_SCANANDCLEANFILE);
  bind(setdb_, &StubSetDatabaseFolder, KAV_SETDATABASEFOLDER);
  bind(reload_, &StubReload, KAV_RELOADDATABASES);
}

bool EngineBinding::kavLoad(const std::string& folder) {
  std::lock_guard<std::mutex> lk(mu_);
  // A repeated load ignores its folder: the library of the first load stays until the count is
  // back at zero.
  if (lib_) {
    ++count_;
    return true;
  }
  const std::string name = kEngineLibraryName;
  std::string dir = folder.empty() ? ProgramDirectory() : folder;
  // The separator put in later is not counted: with a ten-character library name, a 249-character
  // folder passes and a 250-character one is refused.
  std::string bare = StripTrailingSeparator(dir);
  // The folder and the file name together must stay within 259 characters.
  if (bare.size() + name.size() > 259) {
    px::set_last_error(px::ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string path = AddTrailingSeparator(dir) + name;
  px::LibraryHandle lib = px::load_library(path);
  if (!lib) return false;
  lib_ = lib;
  BindEngineExports(lib);
  count_ = 1;
  return true;
}

bool EngineBinding::kavUnload() {
  std::lock_guard<std::mutex> lk(mu_);
  if (count_ == 0) return false;
  if (count_ == 1) {
    // The stubs return before the library is freed, so a call that reads its slot from here on
    // does not enter unmapped code. If freeing fails, the exports are bound again and the count
    // stays at 1, so a later kavUnload can retry.
    PutStubsBack();
    if (!px::free_library(lib_)) {
      BindEngineExports(lib_);
      return false;
    }
    lib_ = nullptr;
  }
  --count_;
  return true;
}

bool EngineBinding::loaded() const {
  std::lock_guard<std::mutex> lk(mu_);
  return lib_ != nullptr;
}

std::int32_t EngineBinding::Initialize() {
  std::int32_t rc = init_.load()(0, 0, 0, 0);
  database_.store(rc >= 0);
  return rc;
}

std::int32_t EngineBinding::Uninitialize() {
  database_.store(false);
  return uninit_.load()();
}
std::int32_t EngineBinding::SetDatabaseFolderRaw(const char* folder) { return setdb_.load()(folder); }

std::int32_t EngineBinding::ScanFileWithEngine(const char* path, char* name, std::size_t name_size, const char* path2) {
  if (name && name_size) name[0] = '\0';
  if (!path || !*path) {
    log_.Error("ERROR !!! ScanAndCleanFile Input Paramter is empty");
    return kScanError;
  }
  // An engine without its database would find nothing: nothing is scanned.
  if (!database_.load()) {
    log_.Error("ERROR !!! No usable virus database: %s not scanned", path);
    return PXO_E_NODATABASE;
  }
  log_.Info("Doing Scanning for %s File", path);
  KavScanRecord rec;
  std::memset(&rec, 0, sizeof rec);
  // rc tells whether the call worked and rec.code what it found; the record is looked at only when
  // rc is not negative. An empty second path goes in as null.
  std::int32_t rc = scan_.load()(path, (path2 && *path2) ? path2 : nullptr, kScanOptions, 0, &rec, 0);
  if (rc < 0) {
    log_.Error("%s [%08x] %s", "kavScanAndCleanFile Failed. Function returns", static_cast<unsigned>(rc),
               EngineCodeName(rc));
    return kScanError;
  }
  // CopyBounded and the %s log lines read up to a zero byte, which a name filling the whole array
  // would lack.
  rec.virus_name[sizeof rec.virus_name - 1] = '\0';
  std::int32_t result;
  switch (rec.code) {
    case 0:
      log_.Info("%s has No Virus", path);
      result = kScanClean;
      break;
    case 1:
      log_.Error("[%08x] File %s infected by %s", static_cast<unsigned>(rec.code), path, rec.virus_name);
      if (name) CopyBounded(name, name_size, rec.virus_name);
      result = kScanInfected;
      break;
    case 2:
      log_.Error("[%08x] File %s having virus %s and CLEANED", static_cast<unsigned>(rec.code), path, rec.virus_name);
      if (name) CopyBounded(name, name_size, rec.virus_name);
      result = kScanCleaned;
      break;
    case 3:
      // What makes it suspect is named too (a limit, what could not be looked into).
      log_.Info("File: %s has SUSPICIOUS Object", path);
      if (name) CopyBounded(name, name_size, rec.virus_name);
      result = kScanSuspicious;
      break;
    case 4:
      log_.Info("File: %s has Not Scanned Object", path);
      result = kScanNotScanned;
      break;
    case 5:
      log_.Info("File: %s has Not Scanned bcz of Timeout", path);
      result = kScanTimedOut;
      break;
    case 6:
      log_.Info("File: %s Scanning was Canceled", path);
      result = kScanCancelled;
      break;
    case -1:
      result = kScanError;
      break;
    default:
      result = rc;
      break;
  }
  log_.Info("Return Value from DLL in Server Side %x", static_cast<unsigned>(result));
  return result;
}

std::int32_t EngineBinding::kavReloadDatabases() {
  std::int32_t rc = reload_.load()();
  // A failed reload also withdraws a database that worked before: scans then return
  // PXO_E_NODATABASE until a reload or Initialize succeeds.
  database_.store(rc >= 0);
  if (rc < 0) {
    log_.Error("ERROR !!! kavReloadDatabases Failed. Function return [%08x]", static_cast<unsigned>(rc));
    log_.Error("ERROR !!! No usable virus database after the reload: nothing is scanned until a reload works");
  } else {
    log_.Info("ReloadDatabase Success");
  }
  return rc;
}

std::int32_t EngineBinding::kavSetDatabaseFolder(const char* folder) {
  // No folder counts as success and the engine is not called, unlike SetDatabaseFolderRaw, which
  // passes on what it gets.
  if (!folder || !*folder) return 0;
  std::int32_t rc = setdb_.load()(folder);
  if (rc < 0)
    log_.Error("ERROR!!!%s Function kavSetDatabaseFolder Fails and Return Value = [%08x] %s", "",
               static_cast<unsigned>(rc), EngineCodeName(rc));
  return rc;
}

}  // namespace pxscan
