// The outside anti-virus engine on Linux: the five engine calls the scanning
// service uses, over libclamav. The virus database is the ClamAV database
// folder named by SetDatabaseFolder (or, before that, by the environment
// variable PX_AVENGINE_DBDIR); PX_AVENGINE_TMPDIR names the engine's
// temporary folder (default: TMPDIR, else /tmp). Scans run concurrently on one compiled engine;
// a reload compiles a new engine and swaps it in, so scans in flight finish
// on the engine they started with.
//
// An engine without signatures finds nothing, so there is none: Initialize
// fails when the folder is missing, holds no signatures or a database that
// does not load, and a reload that fails so leaves the engine without a
// database (scans fail) until a reload works.
//
// Nothing that cannot be looked into passes as clean: encrypted archives
// and documents and files beyond the engine's limits come back as infected
// under the engine's heuristic names ("Heuristics.Encrypted.Zip",
// "Heuristics.Limits.Exceeded.MaxRecursion", ...), and so does every ZIP
// archive, outer or inside another file, that readers may see otherwise
// than the engine (zipcheck.h: cut short, packed with another method than
// stored or deflate, local entries the directory does not list, sizes that
// disagree), which the engine alone would pass as clean.
//
// A small regular file is read into a buffer of the scanning thread and
// scanned from memory: the engine's own file map of a descriptor costs a
// mapping of its own per scan, and unmapping it in a process with many
// threads interrupts every processor they ran on. Everything else (large
// files, devices, pipes) is scanned through its descriptor. Both ways run
// the same parsers (archives, mail and documents are unpacked alike).
#include <clamav.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abi/kavssdi.h"
#include "outside/avengine/zipcheck.h"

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
bool g_initialised = false;  // between a successful Initialize and Uninitialize
Engine g_engine;             // null: no usable database
std::string g_dbdir;         // folder of the signature databases
std::once_flag g_cl_init;
bool g_cl_ok = false;

// Files up to this size are scanned from memory.
constexpr std::size_t kMemoryScanMax = 1u << 20;

// The whole of the regular file `fd` (of `size` bytes) into `buf`; false
// when it cannot be read or changed its size meanwhile.
bool ReadWhole(int fd, std::size_t size, std::vector<char>& buf) {
  if (buf.size() < size + 1) buf.resize(size + 1);  // one more: a file that grew is noticed
  std::size_t got = 0;
  while (got < size + 1) {
    const std::size_t want = size + 1 - got;
    ssize_t n = ::pread(fd, buf.data() + got, want, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;  // a regular file reads short only at its end
  }
  return got == size;
}

// What one scan found beyond the signatures.
struct ScanContext {
  const char* suspect = nullptr;  // the heuristic name of an archive that cannot be vouched for
};

// Called by the engine for every file it looks at, the scanned file and
// each one unpacked from it: a ZIP archive readers may see otherwise than
// the engine is suspect.
cl_error_t InspectFile(int fd, const char* /*type*/, const char** /*ancestors*/, size_t /*parent_size*/,
                       const char* /*name*/, size_t size, const char* buffer, uint32_t /*level*/,
                       uint32_t /*attributes*/, void* context) {
  auto* scan = static_cast<ScanContext*>(context);
  if (!scan) return CL_CLEAN;
  const char* why = nullptr;
  if (buffer) {
    why = pxav::ZipSuspect(reinterpret_cast<const unsigned char*>(buffer), size);
  } else if (fd >= 0) {
    std::vector<char> copy;  // rare: the engine maps what it hands over
    if (ReadWhole(fd, size, copy)) why = pxav::ZipSuspect(reinterpret_cast<const unsigned char*>(copy.data()), size);
  }
  if (!why) return CL_CLEAN;
  scan->suspect = why;
  return CL_VIRUS;
}

cl_error_t ScanPath(const char* path, const char** virname, unsigned long* scanned, const cl_engine* engine,
                    cl_scan_options* opts, ScanContext* context) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return CL_EOPEN;
  cl_error_t rc = CL_EOPEN;
  struct stat st;
  bool from_memory = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::size_t>(st.st_size) <= kMemoryScanMax) {
    thread_local std::vector<char> buf;
    std::size_t size = static_cast<std::size_t>(st.st_size);
    if (ReadWhole(fd, size, buf)) {
      if (cl_fmap_t* map = cl_fmap_open_memory(buf.data(), size)) {
        rc = cl_scanmap_callback(map, path, virname, scanned, engine, opts, context);
        cl_fmap_close(map);
        from_memory = true;
      }
    }
  }
  if (!from_memory) rc = cl_scandesc_callback(fd, path, virname, scanned, engine, opts, context);
  ::close(fd);
  return rc;
}

bool IsDirectory(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A compiled engine with the databases of `dir`; none when the folder is
// not given, holds no signature or a database that does not load.
Engine BuildEngine(const std::string& dir) {
  if (dir.empty()) return nullptr;
  std::call_once(g_cl_init, [] { g_cl_ok = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS; });
  if (!g_cl_ok) return nullptr;
  Engine e(cl_engine_new(), EngineDeleter());
  if (!e) return nullptr;
  // The engine makes a folder of its own per scan under its temporary
  // folder; PX_AVENGINE_TMPDIR may name a faster one (memory-backed).
  if (const char* tmp = std::getenv("PX_AVENGINE_TMPDIR"); tmp && IsDirectory(tmp) &&
      cl_engine_set_str(e.get(), CL_ENGINE_TMPDIR, tmp) != CL_SUCCESS)
    return nullptr;
  unsigned int sigs = 0;
  if (cl_load(dir.c_str(), e.get(), &sigs, CL_DB_STDOPT) != CL_SUCCESS || sigs == 0) return nullptr;
  cl_engine_set_clcb_file_inspection(e.get(), InspectFile);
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
  g_initialised = true;
  return 0;
}

KAV_EXPORT std::int32_t kavssdif06() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_initialised) return kEUnexpected;
  g_initialised = false;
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
  // What cannot be looked into is not clean: encrypted archives and
  // documents, and files beyond the engine's limits (size, nesting, number
  // of entries) are reported as suspect ("Heuristics.Encrypted.*",
  // "Heuristics.Limits.Exceeded.*"); a real signature found besides still
  // names the file.
  opts.general = CL_SCAN_GENERAL_HEURISTICS;
  opts.heuristic = CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC |
                   CL_SCAN_HEURISTIC_EXCEEDS_MAX;
  const char* virname = nullptr;
  unsigned long scanned = 0;
  ScanContext context;
  cl_error_t rc = ScanPath(path, &virname, &scanned, e.get(), &opts, &context);
  std::memset(rec, 0, sizeof *rec);
  switch (rc) {
    case CL_CLEAN:
      rec->code = 0;
      return 0;
    case CL_VIRUS:
      rec->code = 1;
      // The scan ends at the first finding: a suspect archive is that one.
      if (context.suspect) virname = context.suspect;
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
    if (!g_initialised) return kEUnexpected;
    dir = g_dbdir;
  }
  Engine e = BuildEngine(dir);  // compiled outside the lock: scans go on meanwhile
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_initialised) return kEUnexpected;
  // A database that no longer loads leaves no engine: what it held before
  // is not the database of its folder any more.
  g_engine = std::move(e);
  return g_engine ? 0 : kEFail;
}
