// The engine back-end of the scan server: initialises the outside engine and
// answers the IPC layer's requests (scan, reload, set database folder, the
// layer's own test scan).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "abi/scan_protocol.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/library.h"
#include "platform/path_case.h"
#include "scanservice/common/codes.h"
#include "scanservice/common/engine_binding.h"
#include "scanservice/common/helper.h"
#include "scanservice/common/slot_request.h"

using namespace pxscan;

namespace {

// Runs one scan engine inside the server process and turns numbered requests into calls on it.
// PXO_Initialize has to come first: it takes the log's mutex, reads the settings, loads the
// engine, hands it a database folder when the configuration asks for that, and starts it.
// ServerDispatchFunction then unpacks the request bytes, calls the engine and puts the engine's
// status into the reply. PXO_Uninitialize stops and unloads the engine and gives the mutex back.
// All of them share the one log and the one engine that Log and Engine hand out.
ComponentLog& Log() {
  static ComponentLog* log = new ComponentLog("tresswell.dll");  // outlives hung scans
  return *log;
}
// Built on first use and never deleted, so a scan still running while the process ends keeps its
// engine as well as its log.
EngineBinding& Engine() {
  static EngineBinding* engine = new EngineBinding(Log());
  return *engine;
}

// Fills the temp file whose name TestScan has just obtained. True means that all the bytes went
// in; TestScan removes the file in either case.
bool CreateDummyFile(const std::string& name) {
  if (name.empty()) {
    Log().Error("ERROR!!! CreateDummyFile Input Parameter is NULL");
    return false;
  }
  int fd = px::open_group_file(name, O_WRONLY);
  if (fd < 0) {
    // errno is kept as the platform's last error before anything is logged, because the logging
    // itself may change errno and the reason would be lost.
    px::set_last_error_from_errno();
    Log().LastError();
    Log().Error("ERROR!!! CreateDummyFils Fails. Unable to Create File %s Reason above...", name.c_str());
    return false;
  }
  // The text is ten characters, written without its terminating zero; a short write, say 4 of 10,
  // counts as a failure.
  bool ok = ::write(fd, "Tarnbridge", 10) == 10;
  ::close(fd);
  return ok;
}

// Sends a throwaway file through the same engine call as a real scan. 0 means the file was made
// and handed to the engine, 1 that it never got that far; the engine's own result does not change
// the answer.
std::int32_t TestScan() {
  Log().Info("DummyFile Scanning Start...");
  std::string dir = GetWindowsDirectoryX();
  if (dir.empty()) {
    Log().LastError();
    Log().Error("ERROR!!! GetWindowsDirectoryX Fails... reason above");
    return 1;
  }
  // Made the product group's like every file in the Windows directory, so
  // that whichever member's server runs next can clear what one left.
  const std::string tmpl = px::get_temp_file_name(dir, "tbn", 0, px::kGroupFileMode);
  if (tmpl.empty()) {
    Log().LastError();
    Log().Error("ERROR!!! Unable to Get Temp File Fails... Reason above....");
    return 1;
  }
  if (!CreateDummyFile(tmpl)) {
    ::unlink(tmpl.c_str());
    Log().Error("ERROR!!! CreateDummyFile Fails...");
    return 1;
  }
  char name[kPathField];
  Engine().ScanFileWithEngine(tmpl.c_str(), name, sizeof name, nullptr);
  Log().Info("DummyFile %s Scanning Done Properly", tmpl.c_str());
  ::unlink(tmpl.c_str());
  return 0;
}

}  // namespace

// Returns 1 once the engine runs, otherwise an error code. A failure after the mutex was taken
// undoes the steps done so far: the engine is unloaded if it was loaded, and the mutex is given
// back after the last log line.
PX_EXPORT std::int32_t PXO_Initialize(const char* database_folder) {
  ComponentLog& log = Log();
  if (!log.CreateMutexHolder()) {
    log.Error("ERROR!!! %s Unable to Create Mutex reason above", "PXO_Initialize");
    return PX_E_FAIL;
  }
  if (!log.LoadSettings("ERROR!!! LoadParceloxSettings, Unable to Get Parcelox Path %s Reason above",
                        "ERROR!!! LoadParceloxSettings, Unable to Find Parcelox.ini file Path %s Reason above")) {
    log.Error("ERROR!!! LoadParceloxSetting Fails");
    log.DestroyMutex();
    return PXO_E_SETTINGS;
  }
  log.Info("*** Initialization Start...***");
  if (!Engine().kavLoad("")) {
    log.LastError();
    log.Error("ERROR !!! kavLoad Failed Reason Above");
    log.DestroyMutex();
    return PXO_E_LOADLIBRARY;
  }
  // The engine is given its database folder before it starts, so that it
  // starts with the signatures there or not at all: an engine without
  // signatures would answer "no virus" for every file.
  const std::string folder = database_folder ? database_folder : "";
  std::string ext = ReadWinIniValue("Parcelox", "ExternalInterfaceDLL", "");
  // Both conditions are needed: with the switch at 1 but no folder, or with a folder and the
  // switch at another value, the engine starts without being told a folder here.
  if (px::iequals(ext, "1") && !folder.empty()) {
    std::int32_t s = Engine().SetDatabaseFolderRaw(folder.c_str());
    if (s < 0) {
      log.Error("ERROR!!!%s Function kavSetDatabaseFolder Fails and Return Value = [%08x] %s", "",
                static_cast<unsigned>(s), EngineCodeName(s));
      log.Error("ERROR!!! No usable virus database: the folder %s cannot be used", folder.c_str());
      log.Error("***ERROR!!! Initialization Function FAILURE!!!! ***");
      Engine().kavUnload();
      log.DestroyMutex();
      return s;
    }
  } else {
    log.Info("ExternalInterfaceDLL Value = %s, So Don't Call Reload Database", ext.c_str());
  }
  std::int32_t rc = Engine().Initialize();
  if (rc < 0) {
    Engine().kavUnload();
    if (rc == PX_E_FAIL)
      log.Error("E_FAIL");
    else if (rc == PX_E_INVALIDARG)
      log.Error("Invalid Arguments");
    else
      log.Error("%s [%08x]", "kavInitialize Failed. Function returns [UNKNOWN]", static_cast<unsigned>(rc));
    log.Error("ERROR !!! kavInitialize failed. Reason above");
    log.Error("ERROR!!! The engine did not start with the virus database in %s (it starts only with signatures)",
              folder.empty() ? "its own folder" : folder.c_str());
    log.DestroyMutex();
    return rc;
  }
  log.Info("*** Initialization Function Succeeded ***");
  return 1;
}

// The unload is tried even when stopping the engine failed. The caller gets 1 either way, so a
// failure shows only in the log.
PX_EXPORT std::int32_t PXO_Uninitialize() {
  ComponentLog& log = Log();
  log.Info("*** Uninitialization Start...***");
  bool ok = true;
  std::int32_t rc = Engine().Uninitialize();
  if (rc < 0) {
    ok = false;
    log.Error("%s %s", "klavUninitialize Failed. Function returns",
              rc == PX_E_FAIL         ? "[E_FAIL]"
              : rc == PX_E_UNEXPECTED ? "[E_UNEXPECTED]"
                                      : "[UNKNOWN]");
  }
  if (!Engine().kavUnload()) {
    ok = false;
    log.Error("ERROR !!! kavUnload Failed in Uninitialize Function");
  }
  if (ok) log.Info("*** Uninitalization Function Succeeded ***");
  log.DestroyMutex();
  return 1;
}

namespace {

// The request (for the functions that take one) and the reply buffer must be
// there; a missing one is logged and the call fails.
bool ArgumentsPresent(ComponentLog& log, const void* request, std::uint32_t length, const void* reply,
                      bool needs_request) {
  if (needs_request && (!request || length == 0)) {
    log.Error("ERROR !!! ServerDispatchFunction Failed. %s", "Input Parameter is NULL");
    return false;
  }
  if (!reply) {
    log.Error("ERROR !!! ServerDispatchFunction Failed. %s", "Ouput is NULL");
    return false;
  }
  return true;
}

}  // namespace

// For scan, reload and set folder, 0 means the engine was asked and its own status, errors
// included, lies at kReplyResult; 1 means a buffer was missing and nothing was stored. The test
// scan needs no buffers and returns its 0 or 1 directly.
PX_EXPORT std::int32_t ServerDispatchFunction(std::uint32_t function, void* request, std::uint32_t length, void* reply,
                                              std::uint32_t /*capacity*/) {
  ComponentLog& log = Log();
  switch (static_cast<std::int32_t>(function)) {
    case kFnScan: {
      if (!ArgumentsPresent(log, request, length, reply, true)) return 1;
      // Fields beyond the request length are whatever the slot held: take
      // only what the client sent.
      const std::string path = RequestPath(request, length, 0);
      const std::string path2 = RequestPath(request, length, kPathField);
      // Zeroed because the whole field is copied into the reply: otherwise the bytes behind a
      // short name would be leftover stack contents sent to the client.
      char name[kPathField] = {};
      std::int32_t result = Engine().ScanFileWithEngine(path.c_str(), name, sizeof name, path2.c_str());
      std::memcpy(reply, name, kPathField);
      store_i32(reply, kReplyResult, result);
      return 0;
    }
    case kFnReload:
      // The client sends a reload with a null request of length 0, so only the reply buffer is
      // required.
      if (!ArgumentsPresent(log, request, length, reply, false)) return 1;
      store_i32(reply, kReplyResult, Engine().kavReloadDatabases());
      return 0;
    case kFnSetDatabaseFolder: {
      if (!ArgumentsPresent(log, request, length, reply, true)) return 1;
      const std::string folder = RequestPath(request, length, 0);
      store_i32(reply, kReplyResult, Engine().kavSetDatabaseFolder(folder.c_str()));
      return 0;
    }
    case kFnTestScan:
      return TestScan();
    default:
      return 0;
  }
}
