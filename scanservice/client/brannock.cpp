// The scanning client library: every call is one request to the scan server
// through the IPC client layer; when the server is down at initialisation
// (and local scanning is allowed) the engine is loaded into this process.
#include "abi/brannock.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "abi/orrington.h"
#include "abi/scan_protocol.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/path_case.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "scanservice/common/codes.h"
#include "scanservice/common/engine_binding.h"
#include "scanservice/common/helper.h"

using namespace pxscan;

namespace {

// Offers one set of scan functions that work either through the scan server or with an engine in
// this process. Loading the library runs PxDllMain, which reads the settings and binds the IPC
// layer's functions. PXL_Initialize then connects, or sets local_mode and, where allowed, starts
// the local engine. Scanning, reloading and uninitialising look at local_mode in the shared State
// to choose their route, so PXL_Initialize has to come before them. PXL_TerminateServer goes by
// the connection field instead.
const char* kLocalScanDisabled = "WARNING!!! Server Down and PerformLocalScan might be disabled";

// The state shared by all entry points. The order of the first two members matters: engine is
// constructed with a reference to log, and members are initialised in the order they are declared,
// so log must stay above it.
struct State {
  ComponentLog log{"brannock.dll"};
  EngineBinding engine{log};
  int connection = 0;  // 0 never initialised, 1 initialised, 2 uninitialised again
  // Chosen afresh by each PXL_Initialize. It can be true while local_allowed is false: then
  // neither the server nor a local engine answers, and calls say so instead of scanning.
  bool local_mode = false;
  bool local_allowed = true;
  std::string local_engine_folder;
  px::LibraryHandle orrington = nullptr;
  PXL_InitializeIPCLayerClientExFn client_init = nullptr;
  PXL_CallIPCFunctionExFn client_call = nullptr;
  PXL_UnInitializeIPCLayerClientExFn client_uninit = nullptr;
};

State& S() {
  static State* s = new State();  // lives until the process ends: the engine may still run a scan
  return *s;
}

// The function pointers are cleared together with the handle, since they point into a library that
// may no longer be mapped. The entry points test them for null before calling. Also works after a
// load that stopped halfway.
void PXL_Unload() {
  State& s = S();
  if (s.orrington) px::free_library(s.orrington);
  s.orrington = nullptr;
  s.client_init = nullptr;
  s.client_call = nullptr;
  s.client_uninit = nullptr;
}

// Prepares both routes: the folder and permission for a local engine, and the IPC layer's
// functions. The settings come first because the ini path and the install directory used further
// down are taken from the log object they are loaded into. On false the caller runs PXL_Unload to
// drop what was bound.
bool PXL_Load() {
  State& s = S();
  if (!s.log.LoadSettings("ERROR!!! Unable to load Parcelox Settings. Reason above",
                          "ERROR!!! Unable to find the Parcelox.inim %s. Reason above"))
    return false;
  std::string app;
  if (GetRegValue("SOFTWARE\\Fernhaven\\Oxbarrow AntiVirus\\Plug-in\\Updates", "AppPath", app) && !app.empty()) {
    s.local_engine_folder = AddTrailingSeparator(px::to_native_separators(app));
  } else if (px::reg_read_failed()) {
    // Which engine a local scan would load is not known: the library does
    // not load rather than scan with another one.
    s.log.Error("ERROR!!! The registry cannot be read: %s", px::registry_diagnostic().c_str());
    return false;
  } else {
    // A value that is absent, as opposed to unreadable, is no error: kavLoad is later given an
    // empty folder. Clearing matters when the library is attached again and an earlier folder is
    // still stored.
    s.local_engine_folder.clear();
  }

  std::string unread;
  std::string v = GetPrivateProfileStringX("General", "PerformLocalScan", "-1", s.log.main_ini(), &unread);
  if (!unread.empty()) {
    // Unread is not unset: the switch is not written, and no local scan
    // is made on a guess. The log says why first, then what follows from
    // it; there is no value to show.
    s.log.Error("ERROR!!! PerformLocalScan cannot be read: %s", unread.c_str());
    s.log.Error("ERROR!!! Local scanning is off. Reason above.");
    s.local_allowed = false;
  } else {
    s.log.Info("Value of PerformLocalScan = %s", v.c_str());
    // Anything but 0 allows local scans. A missing entry yields the default -1, so local scanning
    // is on and 1 is written to make the choice visible in the ini file; with 0 stored it is off
    // and nothing is written. A failed write is only logged and the permission stands.
    s.local_allowed = !px::iequals(v, "0");
    if (v == "-1" && !WriteIniFileValue("General", "PerformLocalScan", "1", s.log.main_ini())) {
      s.log.LastError();
      s.log.Error("ERROR!!! Unable to write PerformLocalScan=1 into %s. Reason above.", s.log.main_ini().c_str());
    }
  }

  std::string lib = AddTrailingSeparator(px::to_native_separators(s.log.install_dir())) + "orrington.dll";
  s.orrington = px::load_library(lib);
  if (!s.orrington) {
    s.log.LastError();
    s.log.Error("ERROR!!! LoadLibary Fails. Reason above.");
    return false;
  }
  // A function the library lacks leaves its pointer null and the load still succeeds; the entry
  // point that needs it deals with that when it is called.
  s.client_call = px::get_proc<PXL_CallIPCFunctionExFn>(s.orrington, "PXL_CallIPCFunctionEx");
  s.client_uninit = px::get_proc<PXL_UnInitializeIPCLayerClientExFn>(s.orrington, "PXL_UnInitializeIPCLayerClientEx");
  s.client_init = px::get_proc<PXL_InitializeIPCLayerClientExFn>(s.orrington, "PXL_InitializeIPCLayerClientEx");
  return true;
}

// A code without a text of its own is explained by the last system error, so this has to run
// before another call replaces that error. Callers log their own line afterwards, which is why it
// says the reason is above.
void LogCodeText(std::int32_t code) {
  const char* t = ErrorCodeText(code);
  S().log.Write(false, t ? t : SystemErrorText(px::last_error()));
}

}  // namespace

// Attaching returns 0 when the library cannot be used, after releasing what was already bound. Any
// other reason value is treated as a detach.
PX_EXPORT int PxDllMain(int reason) {
  State& s = S();
  if (reason == px::kDllProcessAttach) {
    // The library may stay mapped between a free and the next load (thread
    // storage of the platform code): take the process's system root afresh.
    if (const char* root = std::getenv("PARCELOX_SYSROOT"); root && *root) px::set_sysroot(root);
    s.log.Info("%s Calling DLL_PROCESS_ATTACH", ProgramDirectory().c_str());
    if (!PXL_Load()) {
      PXL_Unload();
      s.log.Error("PXL_LOAD Fails and returns PXO_E_PXLLOAD");
      return 0;
    }
    return 1;
  }
  PXL_Unload();
  return 1;
}

// Returns 0 when connected to the server, or the local engine's own non-negative start result.
// When the server is down and local scans are off, the result is PXO_E_SERVERDOWN.
PX_EXPORT std::int32_t PXL_Initialize(const char* database_folder) {
  State& s = S();
  // Reset first, so that a local fallback from an earlier call does not outlast a server that is
  // back.
  s.local_mode = false;
  if (!s.log.CreateMutexHolder()) {
    s.log.Error("ERROR!!! %s Unable to Create Mutex reason above", "PXL_Initialize");
    return PX_E_FAIL;
  }
  if (!s.client_init) {
    s.log.DestroyMutex();
    return PX_E_FAIL;
  }
  std::int32_t result = 0;
  std::int32_t answer;
  // Waits without a time limit for as long as the layer asks for a server restart. Each round
  // sleeps 10 ms, and the warning comes on the first round and then when tries * 10 is a multiple
  // of 5000: at try 500, 1000 and so on, about every five seconds.
  for (std::uint32_t tries = 0;; ++tries) {
    answer = s.client_init();
    if (answer != TBNIPCC_ERROR_RESTARTSERVER) break;
    if (tries == 0 || (tries * 10) % 5000 == 0)
      s.log.Error(
          "WARNING!!! PXL_InitializeIPCLayerClient Fails.... TBNIPCC_ERROR_RESTARTSERVER...So wait for Server to "
          "Start");
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  switch (answer) {
    case TBNIPC_CALL_SUCCESS:
      s.connection = 1;
      s.log.Info("PXL_InitializeIPCLayerClient Success.... TBNIPC_CALL_SUCCESS");
      result = 0;
      break;
    case TBNIPCC_ERROR_SERVERDOWN:
      s.local_mode = true;
      s.log.Error("WARNING!!! PXL_InitializeIPCLayerClientX return TBNIPCC_ERROR_SERVERDOWN");
      result = PXO_E_SERVERDOWN;
      break;
    // Here local_mode stays false: a client that could not be set up is reported to the caller and
    // does not lead to a local scan.
    case TBNIPCC_ERROR_CLIENTINIT:
      s.log.Error("ERROR!!! PXL_InitializeIPCLayerClient Fails.... TBNIPCC_ERROR_CLIENTINIT");
      result = PXO_E_CLIENTINIT;
      break;
    // An answer not known here is handled like a server that is down, with the mapped code
    // returned if local scanning is off.
    default:
      s.local_mode = true;
      s.log.Error("WARNING!!! PXL_InitializeIPCLayerClientX return <UNKNOWN>");
      result = MapIpcResult(answer);
      break;
  }
  s.log.Info("PXL_InitializeIPCLayerClientX over %u", static_cast<unsigned>(answer));

  if (s.local_mode) {
    if (!s.local_allowed) {
      s.log.Error("%s", kLocalScanDisabled);
      // local_mode stays true on purpose of the later calls: PXL_ScanAndCleanFile then answers
      // kScanServerLost rather than a scan result. The mutex is given back by PXL_Uninitialize.
      return result;
    }
    if (!s.engine.kavLoad(s.local_engine_folder)) {
      s.log.LastError();
      s.log.Error("ERROR !!! Local kavLoad Failed Reason Above");
      s.log.DestroyMutex();
      return PXO_E_LOADLIBRARY;
    }
    s.log.Error("Server Down.... Doing Local Scan Now...");
    // The engine is given its database folder before it starts: it starts
    // with the signatures there or not at all.
    std::string ext = ReadWinIniValue("Parcelox", "ExternalInterfaceDLL", "");
    // The folder is found whatever its letter case ("AVPLITE" is the
    // installation's "AVPLite").
    const std::string folder = database_folder ? px::resolve_case(database_folder) : std::string();
    if (px::iequals(ext, "1") && database_folder) {
      std::int32_t set = s.engine.kavSetDatabaseFolder(folder.c_str());
      // The engine's own code goes only to the log. The caller gets PXO_E_NODATABASE, both here
      // and when the engine does not start, after the engine is unloaded and the mutex given back.
      if (set < 0) {
        LogCodeText(set);
        s.log.Error("ERROR!!! Local PXL_SetDatabasePath Fails.... returned [%x]", static_cast<unsigned>(set));
        s.log.Error("ERROR!!! There is no virus database folder %s: nothing is scanned in process", folder.c_str());
        s.engine.kavUnload();
        s.log.DestroyMutex();
        return PXO_E_NODATABASE;
      }
    } else {
      s.log.Info("ExternalInterfaceDLL Value = %s, So Don't Call Reload Database", ext.c_str());
    }
    std::int32_t init = s.engine.Initialize();
    if (init < 0) {
      s.engine.kavUnload();
      s.log.Error("%s [%08x]", "kavInitialize Failed. Function returns [UNKNOWN]", static_cast<unsigned>(init));
      s.log.Error("ERROR !!! Local kavInitialize failed. Reason above");
      s.log.Error("ERROR!!! The engine did not start with the virus database in %s (it starts only with signatures)",
                  !folder.empty() ? folder.c_str() : "its own folder");
      s.log.DestroyMutex();
      return PXO_E_NODATABASE;
    }
    return init;
  }
  s.log.Info("initialization over");
  return result;
}

// Ends the route that PXL_Initialize chose and gives the mutex back on each path, even when a step
// failed.
PX_EXPORT std::int32_t PXL_Uninitialize() {
  State& s = S();
  std::int32_t result = 0;
  if (!s.local_mode) {
    if (s.client_uninit) {
      std::int32_t rc = s.client_uninit();
      if (rc == 0) {
        // Only a successful disconnect changes the state. After a failed one it stays as it was,
        // so a connected client can still have PXL_TerminateServer send its request.
        s.connection = 2;
      } else {
        if (rc == TBNIPCC_ERROR_CLIENTUNINIT)
          s.log.Error("ERROR!!! PXL_UnInitializeIPCLayerClient Fails....!= TBNIPCC_ERROR_CLIENTUNINIT ");
        else
          s.log.Error("ERROR!!! PXL_UnInitializeIPCLayerClient Fails....return code = %x", static_cast<unsigned>(rc));
        result = MapIpcResult(rc);
      }
    }
  } else if (s.local_allowed) {
    std::int32_t rc = s.engine.Uninitialize();
    if (rc < 0) {
      s.log.Error("%s %s [%08x]", "klavUninitialize Failed. Function returns",
                  rc == PX_E_FAIL         ? "[E_FAIL]"
                  : rc == PX_E_UNEXPECTED ? "[E_UNEXPECTED]"
                                          : "[UNKNOWN]",
                  static_cast<unsigned>(rc));
      result = rc;
    }
    // Tried even if stopping the engine failed. If both fail, the unload error replaces the first
    // one in the result; the first is still in the log.
    if (!s.engine.kavUnload()) {
      s.log.Error("ERROR !!! kavUnload Failed in Uninitialize Function");
      result = PXO_E_UNLOADLIBRARY;
    }
    s.local_mode = false;
  } else {
    s.log.Error("%s", kLocalScanDisabled);
  }
  s.log.DestroyMutex();
  return result;
}

// virus_name may be null; otherwise it must have room for kPathField bytes, since no size is
// passed in. Results below zero from the local engine become kScanError, except PXO_E_NODATABASE,
// which the caller gets as it is.
PX_EXPORT std::int32_t PXL_ScanAndCleanFile(const char* path, char* virus_name, const char* second_path) {
  State& s = S();
  if (s.local_mode) {
    // The server is down and nothing scans here: never "clean" unscanned.
    // The caller initialises again (the server may be back) and tries again.
    if (!s.local_allowed) {
      if (virus_name) virus_name[0] = '\0';
      s.log.Error("%s", kLocalScanDisabled);
      return kScanServerLost;
    }
    std::int32_t rc = s.engine.ScanFileWithEngine(path, virus_name, virus_name ? kPathField : 0, second_path);
    if (rc >= 0 || rc == PXO_E_NODATABASE) return rc;
    LogCodeText(rc);
    s.log.Error("ERRROR !!!! Doing Local ScanAndCleanFile Function %s FAILS!!! and return  [%x]. Reason above",
                "PXO_ScanAndCleanFile", static_cast<unsigned>(rc));
    return kScanError;
  }
  // Emptied before the checks below, so that a refused or failed call leaves no name from an
  // earlier scan in the caller's buffer.
  if (virus_name) virus_name[0] = '\0';
  // A longer path does not fit the request field: refused rather than cut
  // (a cut path would name another file).
  if (!path || !*path || std::strlen(path) >= kPathField || (second_path && std::strlen(second_path) >= kPathField))
    return kScanError;
  // The zero fill supplies the terminators, as only the characters are copied in. A path of
  // kPathField - 1 bytes still leaves one zero in its field; one of kPathField bytes was refused
  // above. The second path begins at offset kPathField, where the server reads it.
  char request[kScanRequestSize] = {};
  unsigned char reply[kReplySize] = {};
  std::memcpy(request, path, std::strlen(path));
  if (second_path && *second_path) std::memcpy(request + kPathField, second_path, std::strlen(second_path));
  if (!s.client_call) {
    s.log.Error("ERRROR !!!! PXL_CallIPCFunctionX is NULL in Function %s, FAILS", "PXL_CallIPCFunction");
    return kScanError;
  }
  s.log.Info("Starting PXL_SCANANDCLEANFILE");
  std::int32_t rc = s.client_call(kFnScan, request, kScanRequestSize, reply, kReplySize);
  s.log.Info("Return Code From IPC Function = %d and File = %s", rc, path);
  std::int32_t result;
  switch (rc) {
    // Success here means only that the exchange worked; the scan's own result, which may be an
    // error, is read from the reply. The name passes through a bounded copy first, so its length
    // is limited whatever the reply holds.
    case TBNIPC_CALL_SUCCESS: {
      char name[kPathField];
      CopyBounded(name, sizeof name, reinterpret_cast<const char*>(reply));
      if (virus_name) CopyBounded(virus_name, kPathField, name);
      result = load_i32(reply, kReplyResult);
      s.log.Info("Return Value from DLL in Clint Side %x", static_cast<unsigned>(result));
      break;
    }
    case TBNIPCC_ERROR_SERVERDOWN:
      s.log.Error("ERRROR !!!! Function %s FAILS may be Server may be Down. %d return TBNIPCC_ERROR_SERVERDOWN",
                  "PXL_CallIPCFunction", rc);
      result = kScanServerLost;
      break;
    // Gets the same answer as a server that is down: to the caller both mean that this file was
    // not scanned and that it should initialise again and retry.
    case TBNIPCC_ERROR_RESTARTSERVER:
      s.log.Error(
          "ERRROR !!!! Function %s FAILS may be Server need to ***RESTART IPC SERVER***  %d return "
          "TBNIPCC_ERROR_RESTARTSERVER",
          "PXL_CallIPCFunction", rc);
      result = kScanServerLost;
      break;
    default:
      s.log.Error("ERRROR !!!! Function %s FAILS!!! and return  %d. Reason above", "PXL_CallIPCFunction", rc);
      result = MapIpcResult(rc);
      break;
  }
  s.log.Info("Ending PXL_SCANANDCLEANFILE");
  return result;
}

// Both routes return the engine's own status. On the server route it comes from the reply when the
// IPC call returned 0; otherwise the IPC code is mapped to an error.
PX_EXPORT std::int32_t PXL_Reload() {
  State& s = S();
  if (s.local_mode) {
    if (!s.local_allowed) {
      s.log.Error("%s", kLocalScanDisabled);
      return PX_E_FAIL;
    }
    std::int32_t rc = s.engine.kavReloadDatabases();
    if (rc < 0) {
      LogCodeText(rc);
      s.log.Error("ERRROR !!!! Doing Local Reload Function %s FAILS!!! and return  [%x]. Reason above", "PXO_Reload",
                  static_cast<unsigned>(rc));
    }
    return rc;
  }
  if (!s.client_call) return PX_E_FAIL;
  unsigned char reply[kReplySize] = {};
  std::int32_t rc = s.client_call(kFnReload, nullptr, 0, reply, kReplySize);
  if (rc == 0) return load_i32(reply, kReplyResult);
  if (rc == TBNIPCC_ERROR_CLIENTINIT)
    s.log.Error("ERRROR !!!! Function %s FAILS in Reload!!! and return  %d in TBNIPCC_ERROR_CLIENTINIT. Reason above",
                "PXL_CallIPCFunction", rc);
  else
    s.log.Error("ERRROR !!!! Function %s FAILS in Reload!!! and return  %d <UNKNOWN>. Reason above",
                "PXL_CallIPCFunction", rc);
  return MapIpcResult(rc);
}

PX_EXPORT std::int32_t PXL_TerminateServer() {
  State& s = S();
  // The request is sent only while connected, so this must come before PXL_Uninitialize. In the
  // other two states the call just logs the reason and returns 0.
  if (s.connection == 1) {
    if (!s.client_call) return PX_E_FAIL;
    std::int32_t rc = s.client_call(kFnStopServer, nullptr, 0, nullptr, 0);
    if (rc == 0) return 0;
    if (rc == TBNIPCC_ERROR_CLIENTINIT)
      s.log.Error("ERRROR !!!! Function %s FAILS in Terminate Server!!! and return  %d return TBNIPCC_ERROR_CLIENTINIT",
                  "PXL_CallIPCFunction", rc);
    else
      s.log.Error("ERRROR !!!! Function %s FAILS in Terminate Server!!! and return  %d <UNKNOWN>",
                  "PXL_CallIPCFunction", rc);
    return MapIpcResult(rc);
  }
  if (s.connection == 2) {
    s.log.Error(
        "ERROR!!! %s Function PXL_TerminateServer has to call before the Function PXL_UnInitializeIPCLayerClient",
        "Function PXL_UnInitializeIPCLayerClient Called.");
    return 0;
  }
  s.log.Error("ERROR!!! %s",
              "None of the function PXL_InitializeIPCLayerClient and PXL_UnInitializeIPCLayerClient Called");
  return 0;
}

// Writes a text for code, cut to size if needed, and returns 0 in every case. A code without its
// own text gets the text of the last system error, so the call should follow the failure directly.
PX_EXPORT std::int32_t PXL_GetLastError(std::int32_t code, char* buffer, std::uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (const char* t = ErrorCodeText(code)) {
    CopyBounded(buffer, size, t);
    return 0;
  }
  std::memset(buffer, 0, size);
  CopyBounded(buffer, size, SystemErrorText(px::last_error()).c_str());
  return 0;
}
