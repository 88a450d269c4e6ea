// dunmere: the scan server. Loads the IPC server layer and the engine
// back-end from the install directory, initialises the engine, and lends the
// layer its main thread; when the layer tears itself down for a restart, the
// engine and the layer are initialised again.
// Exit status: 0 after a normal stop, 1 when the server could not start (or
// failed while serving); then a line on standard error says why, and so
// does the log where its place is known.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "abi/scan_protocol.h"
#include "abi/scan_server.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "scanservice/common/codes.h"
#include "scanservice/common/helper.h"

using namespace pxscan;

namespace {

ComponentLog g_log("DUNMERE.EXE");

struct Bound {
  px::LibraryHandle skelwith = nullptr;
  px::LibraryHandle tresswell = nullptr;
  PXL_InitializeIPCLayerExFn layer_init = nullptr;
  PXL_WaitOnClientRequestExFn layer_wait = nullptr;
  ServerDispatchFn dispatch = nullptr;
  PXO_InitializeFn backend_init = nullptr;
  PXO_UninitializeFn backend_uninit = nullptr;
} g;

void BackendUninit() {
  if (g.backend_uninit) g.backend_uninit();
}

px::LibraryHandle LoadOne(const std::string& dir, const char* name) {
  px::LibraryHandle h = px::load_library(AddTrailingSeparator(dir) + name);
  if (!h) {
    g_log.LastError();
    g_log.Error("ERROR!!! Unable to Load Library %s. Reason above", name);
  }
  return h;
}

bool DunmereLoad() {
  std::string dir = g_log.install_dir();
  g.skelwith = LoadOne(dir, "skelwith.dll");
  if (!g.skelwith) return false;
  g.layer_init = px::get_proc<PXL_InitializeIPCLayerExFn>(g.skelwith, "PXL_InitializeIPCLayerEx");
  g.layer_wait = px::get_proc<PXL_WaitOnClientRequestExFn>(g.skelwith, "PXL_WaitOnClientRequestEx");
  g.tresswell = LoadOne(dir, "tresswell.dll");
  if (!g.tresswell) {
    px::free_library(g.skelwith);
    g.skelwith = nullptr;
    return false;
  }
  g.dispatch = px::get_proc<ServerDispatchFn>(g.tresswell, "ServerDispatchFunction");
  g.backend_uninit = px::get_proc<PXO_UninitializeFn>(g.tresswell, "PXO_Uninitialize");
  g.backend_init = px::get_proc<PXO_InitializeFn>(g.tresswell, "PXO_Initialize");
  return g.layer_init && g.layer_wait && g.dispatch && g.backend_init;
}

void FreeLibraries() {
  if (g.tresswell) px::free_library(g.tresswell);
  if (g.skelwith) px::free_library(g.skelwith);
  g = Bound{};
}

void SetIPCServerStartEvent() {
  auto ev = px::NamedEvent::open(kStartedEventName);
  if (!ev) {
    g_log.LastError();
    g_log.Error("ERROR!!! Unable to Open Event \"SKELWITH_STARTED\". Reason above");
  } else if (!ev->set()) {
    g_log.LastError();
    g_log.Error("ERROR!!! Unable to Set Event \"SKELWITH_STARTED\". Reason above");
  } else {
    g_log.Info("Event \"SKELWITH_STARTED\" has been set");
    return;
  }
  g_log.Error("WARNING!!! %s Function Fails... Ignoring this and server still to start", "SetIPCServerStartEvent");
}

constexpr std::int32_t kCycleRestart = 1;  // serve again

// Why the last server cycle failed, for the line on standard error.
std::string g_cycle_failure;

// One start of the engine and the layer. 0: stopped; kCycleRestart: the
// layer asked for a restart (the engine is already uninitialised);
// negative: failure.
std::int32_t ServerCycle(const std::string& db, bool first_start) {
  if (!g_log.HasMutex() && !g_log.CreateMutexHolder()) {
    g_log.Error("ERROR!!! %s Unable to Create Mutex reason above", "DUNMERE_Load");
    return PX_E_FAIL;
  }
  std::int32_t rc = g.backend_init(db.c_str());
  if (rc < 0) {
    g_cycle_failure =
        "the anti-virus engine did not start with the virus database in " + db + " (see " + g_log.path() + ")";
    g_log.Error("ERROR!!! PXO_Initialize Failed...");
    BackendUninit();
    g_log.DestroyMutex();
    return rc;
  }
  g_log.Info("PXO_Initalize Success");
  g_log.Info("Function PXL_InitializeIPCLayer Calling....");
  std::int32_t lr = g.layer_init(g.dispatch, 0, 0, 0);
  std::int32_t result = 0;
  switch (lr) {
    case 0:
      g_log.Info("PXL_InitializeIPCLayer Called Successfully");
      break;
    case TBNIPCS_ERROR_UNSUPPORTED:
      g_log.Error("ERROR!!! %s Function Fails return TBNIPCS_ERROR_UNSUPPORTED Reason above", "PXL_InitializeIPCLayer");
      result = MapIpcResult(lr);
      break;
    case TBNIPCS_ERROR_SERVERINIT:
      g_log.Error("ERROR!!! %s Function Fails return TBNIPCS_ERROR_SERVERINIT Reason above", "PXL_InitializeIPCLayer");
      result = MapIpcResult(lr);
      break;
    case TBNIPCS_ERROR_ALREADYRUNNING:
      g_log.Error("WARNING!!! Server is Already Running.... Exiting Now.");
      result = MapIpcResult(lr);
      break;
    default:
      g_log.Error("ERROR!!! %s Function Fails return <UNKNOWN>. Return code =%x", "PXL_InitializeIPCLayer",
                  static_cast<unsigned>(lr));
      result = PX_E_FAIL;
      break;
  }
  if (result != 0) {
    g_cycle_failure = lr == TBNIPCS_ERROR_ALREADYRUNNING
                          ? std::string("another scan server is already running")
                          : "the IPC server layer could not be set up (see " + g_log.path() + " and ipcLsrvr.log)";
    BackendUninit();
    g_log.DestroyMutex();
    return result;
  }
  if (first_start) SetIPCServerStartEvent();
  g_log.Info("Function PXL_WaitOnClientRequestX Calling....");
  std::int32_t wr = g.layer_wait();
  switch (wr) {
    case TBNIPCS_SERVER_RESTART:
      g_log.Error("WARNING!!! Function %s Now Restarting Server !!!", "PXL_WaitOnClientRequest");
      BackendUninit();
      g_log.Info("Uninitalize over... Now Starting Again DatabasePath = %s", db.c_str());
      return kCycleRestart;
    case TBNIPCS_SERVER_SHUTDOWN:
      g_log.Error("WARNING!!! Function %s Now Shutdowning Server going to exit!!!", "PXL_WaitOnClientRequest");
      return 0;
    case TBNIPCS_ERROR_WAITFORCLIENT:
      g_log.Error("ERROR!!! %s Function Fails return TBNIPCS_ERROR_WAITFORCLIENT", "PXL_WaitOnClientRequest");
      g_cycle_failure = "the IPC server layer failed while serving (see ipcLsrvr.log)";
      g_log.DestroyMutex();
      return MapIpcResult(wr);
    default:
      g_log.Error("ERROR!!! Function %s  return code %x Now Shutdowning Server going to exit!!!",
                  "PXL_WaitOnClientRequest", static_cast<unsigned>(wr));
      return 0;
  }
}

[[noreturn]] void Exit(int code) {
  std::fflush(nullptr);
  // A scan that hung may still run on a detached thread: end without
  // running destructors under it.
  ::_exit(code);
}

// The server does not serve: `why` goes to standard error and into the log
// (when the settings tell where it is).
[[noreturn]] void Refuse(const std::string& why) {
  g_log.Error("ERROR!!! The scan server does not serve: %s", why.c_str());
  std::fprintf(stderr, "dunmere: %s\n", why.c_str());
  FreeLibraries();
  g_log.DestroyMutex();
  Exit(1);
}

// Why the settings could not be loaded.
std::string SettingsProblem() {
  const std::string dir = ReadParceloxInstallDirectory();
  if (dir.empty()) return "the install directory is not known (WIN.INI [Parcelox] InstallDirectory is empty)";
  return "the main ini parcelox.ini is missing in the install directory " + dir;
}

}  // namespace

int main() {
  std::string db;
  if (!GetEngineDatabaseFolder(db)) {
    // A store that cannot be read is not a value that is missing.
    const std::uint32_t store_error = px::last_error();
    const bool store_unreadable = store_error != px::ERROR_FILE_NOT_FOUND;
    const std::string store_problem = px::registry_diagnostic();
    // The log's place comes from the settings: they are read to say why.
    g_log.LoadSettings("ERROR!!! Unable to Get ParceloxDir %s. Reason above",
                       "ERROR!!! Unable to Fine ParceloxINI %s. Reason above");
    g_log.Error("ERROR!!! GetDatabasePath Fails");
    if (store_unreadable)
      Refuse("no virus database folder: the registry store cannot be read (" +
             (store_problem.empty() ? "error " + std::to_string(store_error) : store_problem) + ")");
    Refuse("no virus database folder: the registry value HKLM\\SOFTWARE\\Tarnbridge AVPLitePATH (or Path) is not set");
  }
  if (!g_log.LoadSettings("ERROR!!! Unable to Get ParceloxDir %s. Reason above",
                          "ERROR!!! Unable to Fine ParceloxINI %s. Reason above")) {
    g_log.Error("ERROR!!! DUNMERE_LoadParceloxSettings Fails");
    Refuse(SettingsProblem());
  }
  g_log.Info("* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *");
  g_log.Info("Parcelox Scan Server - Tarnbridge");
  g_log.Info("* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *");
  if (!DunmereLoad()) {
    g_log.Error("ERROR!!! DUNMERELoad Fails");
    Refuse("the server libraries skelwith.dll and tresswell.dll could not be loaded from " + g_log.install_dir() +
           ": " + px::library_error_detail());
  }
  g_log.Info("DUNMERELoad Success");
  std::int32_t rc;
  bool first = true;
  for (;;) {
    rc = ServerCycle(db, first);
    if (rc != kCycleRestart) break;
    first = false;
  }
  if (rc >= 0) {
    g_log.Info("DUNMERE_Load Call over");
    BackendUninit();
  }
  if (rc < 0) Refuse(g_cycle_failure.empty() ? std::string("the server failed") : g_cycle_failure);
  FreeLibraries();
  g_log.Info("Server Exiting... BYE!!!");
  g_log.DestroyMutex();
  g_log.Info("Main Exiting Now");
  Exit(rc >= 0 ? 0 : 1);
}
