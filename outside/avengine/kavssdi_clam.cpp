// The outside anti-virus engine on Linux: the five engine calls the scanning
// service uses, over libclamav. The virus database is the ClamAV database
// folder named by SetDatabaseFolder (or, before that, by the environment
// variable PX_AVENGINE_DBDIR). Scans run concurrently on one compiled engine;
// a reload compiles a new engine and swaps it in, so scans in flight finish
// on the engine they started with.
#include <clamav.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "outside/avengine/kavssdi_abi.h"

#define KAV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kEUnexpected = static_cast<std::int32_t>(0x8000FFFFu);
constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);

struct EngineDeleter {
  void operator()(cl_engine* e) const {
    if (e) cl_engine_free(e);
  }
};
using Engine = std::shared_ptr<cl_engine>;

std::mutex g_mu;
Engine g_engine;          // null: not initialised
std::string g_dbdir;      // folder of the signature databases
std::once_flag g_cl_init;
bool g_cl_ok = false;

bool IsDirectory(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A compiled engine with the databases of `dir` (none when empty).
Engine BuildEngine(const std::string& dir) {
  std::call_once(g_cl_init, [] { g_cl_ok = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS; });
  if (!g_cl_ok) return nullptr;
  Engine e(cl_engine_new(), EngineDeleter());
  if (!e) return nullptr;
  if (!dir.empty()) {
    unsigned int sigs = 0;
    if (cl_load(dir.c_str(), e.get(), &sigs, CL_DB_STDOPT) != CL_SUCCESS) return nullptr;
  }
  if (cl_engine_compile(e.get()) != CL_SUCCESS) return nullptr;
  return e;
}

}  // namespace

KAV_EXPORT std::int32_t kavssdif05(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_dbdir.empty()) {
    const char* env = std::getenv("PX_AVENGINE_DBDIR");
    if (env) g_dbdir = env;
  }
  Engine e = BuildEngine(g_dbdir);
  if (!e) return kEFail;
  g_engine = std::move(e);
  return 0;
}

KAV_EXPORT std::int32_t kavssdif06() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_engine) return kEUnexpected;
  g_engine.reset();  // scans in flight keep their own reference
  return 0;
}

KAV_EXPORT std::int32_t kavssdif12(const char* path, const char* /*second path*/, const std::int32_t* /*options*/,
                                   std::int32_t, KavScanRecord* rec, std::int32_t) {
  if (!path || !*path || !rec) return kEInvalidArg;
  Engine e;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    e = g_engine;
  }
  if (!e) return kEUnexpected;
  struct cl_scan_options opts;
  std::memset(&opts, 0, sizeof opts);
  opts.parse = ~0u;
  const char* virname = nullptr;
  unsigned long scanned = 0;
  cl_error_t rc = cl_scanfile(path, &virname, &scanned, e.get(), &opts);
  std::memset(rec, 0, sizeof *rec);
  switch (rc) {
    case CL_CLEAN:
      rec->code = 0;
      return 0;
    case CL_VIRUS:
      rec->code = 1;
      if (virname) std::strncpy(rec->virus_name, virname, sizeof rec->virus_name - 1);
      return 0;
    case CL_EOPEN:
    case CL_ESTAT:
    case CL_EACCES:
    case CL_ENULLARG:
      return kEFail;
    default:
      rec->code = 4;  // not scanned
      return 0;
  }
}

KAV_EXPORT std::int32_t kavssdif18(const char* folder) {
  if (!folder || !*folder || !IsDirectory(folder)) return kEInvalidArg;
  std::lock_guard<std::mutex> lk(g_mu);
  g_dbdir = folder;
  return 0;
}

KAV_EXPORT std::int32_t kavssdif26() {
  std::string dir;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_engine) return kEUnexpected;
    dir = g_dbdir;
  }
  Engine e = BuildEngine(dir);  // compiled outside the lock: scans go on meanwhile
  if (!e) return kEFail;
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_engine) return kEUnexpected;
  g_engine = std::move(e);
  return 0;
}
