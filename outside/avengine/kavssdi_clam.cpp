// The outside anti-virus engine on Linux: the five engine calls the scanning
// service uses, over libclamav. The virus database is the ClamAV database
// folder named by SetDatabaseFolder (or, before that, by the environment
// variable PX_AVENGINE_DBDIR); PX_AVENGINE_TMPDIR names the engine's
// temporary folder (default: TMPDIR, else /tmp). Scans run concurrently on one compiled engine;
// a reload compiles a new engine and swaps it in, so scans in flight finish
// on the engine they started with.
//
// Nothing that cannot be looked into passes as clean: encrypted archives
// and documents and files beyond the engine's limits come back as infected
// under the engine's heuristic names ("Heuristics.Encrypted.Zip",
// "Heuristics.Limits.Exceeded.MaxRecursion", ...), and so does a ZIP
// archive cut short ("Heuristics.Broken.Zip.Truncated"), which the engine
// alone would pass as clean.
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

cl_error_t ScanPath(const char* path, const char** virname, unsigned long* scanned, const cl_engine* engine,
                    cl_scan_options* opts) {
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
        rc = cl_scanmap_callback(map, path, virname, scanned, engine, opts, nullptr);
        cl_fmap_close(map);
        from_memory = true;
      }
    }
  }
  if (!from_memory) rc = cl_scandesc(fd, path, virname, scanned, engine, opts);
  ::close(fd);
  return rc;
}

// A ZIP archive (local header at its start) whose central directory is
// missing or runs past its end: cut short on the way. The engine finds
// nothing in what it cannot list, so such an archive is suspect.
bool IsTruncatedZip(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool truncated = false;
  struct stat st;
  unsigned char head[4];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, head, 4, 0) == 4 &&
      std::memcmp(head, "PK\x03\x04", 4) == 0) {
    // The end record is in the last 22 bytes plus at most 65,535 of comment.
    const off_t size = st.st_size;
    const off_t from = size > 22 + 65535 ? size - 22 - 65535 : 0;
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - from));
    truncated = true;
    if (::pread(fd, tail.data(), tail.size(), from) == static_cast<ssize_t>(tail.size())) {
      for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
        if (std::memcmp(&tail[i], "PK\x05\x06", 4) != 0) continue;
        auto le32 = [&](std::size_t at) {
          return static_cast<std::uint32_t>(tail[at]) | static_cast<std::uint32_t>(tail[at + 1]) << 8 |
                 static_cast<std::uint32_t>(tail[at + 2]) << 16 | static_cast<std::uint32_t>(tail[at + 3]) << 24;
        };
        const std::uint64_t end_at = static_cast<std::uint64_t>(from) + i;
        const std::uint64_t directory_size = le32(i + 12), directory_at = le32(i + 16);
        truncated = directory_at + directory_size > end_at;
        break;
      }
    }
  }
  ::close(fd);
  return truncated;
}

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
  // The engine makes a folder of its own per scan under its temporary
  // folder; PX_AVENGINE_TMPDIR may name a faster one (memory-backed).
  if (const char* tmp = std::getenv("PX_AVENGINE_TMPDIR"); tmp && IsDirectory(tmp) &&
      cl_engine_set_str(e.get(), CL_ENGINE_TMPDIR, tmp) != CL_SUCCESS)
    return nullptr;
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
  cl_error_t rc = ScanPath(path, &virname, &scanned, e.get(), &opts);
  std::memset(rec, 0, sizeof *rec);
  switch (rc) {
    case CL_CLEAN:
      if (IsTruncatedZip(path)) {
        rec->code = 1;
        std::strncpy(rec->virus_name, "Heuristics.Broken.Zip.Truncated", sizeof rec->virus_name - 1);
        return 0;
      }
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
