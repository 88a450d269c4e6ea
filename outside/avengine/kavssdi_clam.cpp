// The outside anti-virus engine on Linux: the five engine calls the scanning
// service uses, over libclamav. The virus database is the ClamAV database
// folder named by SetDatabaseFolder (or, before that, by the environment
// variable PARCELOX_AVENGINE_DBDIR). Scans run concurrently on one compiled engine;
// a reload compiles a new engine and swaps it in, so scans in flight finish
// on the engine they started with.
//
// An engine without signatures finds nothing, so there is none: Initialize
// fails when the folder is missing, holds no signatures or a database that
// does not load, and a reload that fails so leaves the engine without a
// database (scans fail) until a reload works.
//
// Nothing that cannot be looked into passes as clean: encrypted archives
// and documents and files beyond the engine's limits come back as suspect
// (result 3) under the engine's heuristic names ("Heuristics.Encrypted.Zip",
// "Heuristics.Limits.Exceeded.MaxRecursion", ...), and so does every ZIP
// archive, outer or inside another file, that readers may see otherwise
// than the engine (zip_check.h: cut short, packed with another method than
// stored or deflate, local entries the directory does not list, sizes that
// disagree), which the engine alone would pass as clean. A signature found
// comes back as infected (result 1). Every finding has a name.
//
// The containers libclamav cannot unpack whole (containers.h: 7z with
// coders or filters it lacks, RAR, bzip2 files of several streams, legacy
// .lzma, Zstandard, compress, ar and Debian packages, and PKCS#7 signed
// data, whose signed file or MIME entity it sees as opaque bytes), outer or
// inside another file, are unpacked here (unpack.h) and what comes out is
// scanned as the engine scans any file; one that cannot be unpacked whole
// is suspect:
// "Heuristics.CannotUnpack.<kind>" (an unknown coder, damage),
// "Heuristics.Encrypted.<kind>" ("Heuristics.Encrypted.7Zip" for 7z). A
// legacy .lzma or compress stream that breaks off is taken for what came
// out before the break: their marks are a few bytes other files may have.
//
// Limits, the same for libclamav and the unpacking here (which draws on one
// budget per scan, nested containers included): 13 s of work in either (a
// file the unpacking here hands to libclamav starts a clock of its own, so a
// scan ends within about twice that: below the 30 s a scan server worker
// may take), at most 10,000 files,
// 16 levels of nesting, 1 GiB per file (also the scanned file itself) and
// 2 GiB unpacked in all; beyond a limit the file is suspect under
// "Heuristics.Limits.Exceeded.<limit>". The environment variable
// PARCELOX_AVENGINE_LIMITS ("time=MS,files=N,recursion=N,filesize=BYTES,
// scansize=BYTES", any of them) sets others, for tests.
//
// Temporary files: libclamav makes a folder of its own for every scan (and
// its PDF reader one more) in the engine's temporary folder, whatever it
// scans. Made and removed on disk, these folders cost more than the scan
// of a small attachment, so the engine's folder lies on a memory-backed
// file system where there is one (/dev/shm), else in TMPDIR or /tmp;
// PARCELOX_AVENGINE_TMPDIR names another place. Each compiled engine makes its
// own private folder there ("parcelox-avengine.*") and removes it when it
// is freed; one left by a process that was killed is removed by the next
// engine made there. The unpacking here keeps the files too large for
// memory, unnamed, in PARCELOX_AVENGINE_TMPDIR, else TMPDIR or /tmp (on disk).
//
// A small regular file is read into a buffer of the scanning thread and
// scanned from memory: the engine's own file map of a descriptor costs a
// mapping of its own per scan, and unmapping it in a process with many
// threads interrupts every processor they ran on. A larger one is scanned
// through its descriptor, which libclamav reads a window at a time. Both
// ways run the same parsers (archives, mail and documents are unpacked
// alike). What is not a regular file is not scanned.
//
// Memory: the checks above look at every file libclamav scans (the scanned
// file and each one it unpacks to a file of its own) through a mapping of
// it that lets go of what a search has passed; ZIP archives and the
// containers unpacked here are read whole through it. Pieces of a file
// that was looked at whole (an archive behind a self-extractor's stub, the
// members of a cpio archive, partitions of a disk image) and what
// libclamav unpacks into memory only (XAR tables, XDP documents, archive
// comments) are scanned by libclamav alone.
//
// A file cut short while it is read through its mapping (its writer may do
// so at any time) reads as zeros past its new end instead of ending the
// process (truncation_guard.h), and the scan fails as that of a file that
// cannot be read: what it saw is not the file.
#include <clamav.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/kavssdi.h"
#include "outside/avengine/containers.h"
#include "outside/avengine/signed_data.h"
#include "outside/avengine/truncation_guard.h"
#include "outside/avengine/unpack.h"
#include "outside/avengine/zip_check.h"
#include "platform/test_hold.h"
#include "platform/test_seams.h"

#define KAV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kEUnexpected = static_cast<std::int32_t>(0x8000FFFFu);
constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);

// Result codes of the scan record.
constexpr std::int32_t kClean = 0, kInfected = 1, kSuspicious = 3, kNotScanned = 4;

struct Limits {
  std::uint64_t scan_time_ms = 13000;
  std::uint64_t files = 10000;
  std::uint64_t recursion = 16;
  std::uint64_t file_size = 1ull << 30;
  std::uint64_t scan_size = 2ull << 30;
};

constexpr const char* kEngineFolderPrefix = "parcelox-avengine.";

bool IsDirectory(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders of engines whose process is gone: the lock of a live one is
// held as long as it is in use.
void RemoveDeadEngineFolders(const std::string& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kEngineFolderPrefix, 0) != 0) continue;
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const int fd = ::open((entry.path() / "lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // being made, or none of ours
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(entry.path(), ec);
    ::close(fd);
  }
}

// A private folder for one engine's temporary files, locked while it is in
// use; removed with it.
class EngineFolder {
 public:
  // "" in path() when it cannot be made under `base`.
  explicit EngineFolder(const std::string& base) {
    RemoveDeadEngineFolders(base);
    std::string name = base + "/" + kEngineFolderPrefix + "XXXXXX";
    if (!::mkdtemp(name.data())) return;
    // The lock shows up already held: it is locked under another name first.
    const std::string fresh = name + "/lock.new";
    lock_ = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), (name + "/lock").c_str()) != 0) {
      std::error_code ec;
      std::filesystem::remove_all(name, ec);
      return;
    }
    path_ = name;
  }
  EngineFolder(const EngineFolder&) = delete;
  EngineFolder& operator=(const EngineFolder&) = delete;
  ~EngineFolder() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    if (lock_ >= 0) ::close(lock_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// Where the engine's own folder goes: PARCELOX_AVENGINE_TMPDIR, else a
// memory-backed file system, else TMPDIR, else /tmp.
std::string EngineFolderBase() {
  if (const char* tmp = px::seam::Value(px::seam::kAvEngineTmpDir); tmp && IsDirectory(tmp)) return tmp;
  struct statfs fs;
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  if (const char* t = std::getenv("TMPDIR"); t && IsDirectory(t)) return t;
  return "/tmp";
}

// Where the unpacking here keeps the files too large for memory.
std::string UnpackFolder() {
  if (const char* tmp = px::seam::Value(px::seam::kAvEngineTmpDir); tmp && IsDirectory(tmp)) return tmp;
  if (const char* t = std::getenv("TMPDIR"); t && IsDirectory(t)) return t;
  return "/tmp";
}

// A compiled engine with the limits it was made with.
struct Clam {
  cl_engine* engine = nullptr;
  Limits limits;
  std::string temp_folder;              // the unpacking's
  std::unique_ptr<EngineFolder> files;  // libclamav's
  ~Clam() {
    if (engine) cl_engine_free(engine);
    files.reset();  // after the engine: nothing of it is left there
  }
};
using Engine = std::shared_ptr<const Clam>;

std::mutex g_mu;
bool g_initialised = false;  // between a successful Initialize and Uninitialize
Engine g_engine;             // null: no usable database
std::string g_dbdir;         // folder of the signature databases
std::once_flag g_cl_init;
bool g_cl_ok = false;

// Files up to this size are scanned from memory.
constexpr std::size_t kMemoryScanMax = 1u << 20;

constexpr const char* kLimitPrefix = "Heuristics.Limits.Exceeded.";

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

// One scan: the engine, its options, what the unpacking here may still
// use, and what was found beyond what libclamav names.
struct ScanContext {
  const Clam* clam = nullptr;
  const cl_scan_options* options = nullptr;
  pxav::UnpackBudget budget;
  std::string finding;   // what the binding found (a suspect container, a signature inside it)
  bool failed = false;   // the binding could not do its part: the file is not scanned
  bool changed = false;  // a file was cut short while it was read: no whole look at it
  // The files libclamav is inside of, outermost first: the descriptor of
  // each (-1: one in memory). A file whose descriptor is one of them is a
  // piece of that file (an archive behind a stub, a member of a cpio
  // archive), whose bytes were looked at with it.
  std::vector<int> open_files;
  // The file this binding hands libclamav next (the scanned file, one it
  // unpacked): its bytes (in memory) or its descriptor.
  struct Handed {
    bool pending = false;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    int fd = -1;
    bool zip_checked = false;  // a ZIP archive behind a prefix, checked with the file it stands in
  } handed;
};

cl_error_t Suspect(ScanContext& scan, std::string name) {
  if (scan.finding.empty()) scan.finding = std::move(name);
  return CL_VIRUS;
}

// Has libclamav scan the map or descriptor of a file this binding hands it
// (`data` or `fd`), whose bytes the binding looks at first (BeforeFile).
cl_error_t HandToEngine(ScanContext& scan, cl_fmap_t* map, int fd, const unsigned char* data, std::size_t size,
                        const char* name, const char** virname, unsigned long* scanned, cl_scan_options* options,
                        bool zip_checked = false) {
  const ScanContext::Handed saved = scan.handed;
  scan.handed = {true, data, size, fd, zip_checked};
  const cl_error_t rc = map ? cl_scanmap_callback(map, name, virname, scanned, scan.clam->engine, options, &scan)
                            : cl_scandesc_callback(fd, name, virname, scanned, scan.clam->engine, options, &scan);
  scan.handed = saved;  // libclamav may have passed over it (a file it scanned before)
  return rc;
}

// Scans a file the unpacking here handed over, one level below the file it
// came from: false (stop) when something was found or it could not be
// scanned. `zip_checked`: the file is a ZIP archive behind a prefix, whose
// structure was checked with the file it stands in (its offsets may count
// the prefix: libclamav then finds its entries by their local headers, each
// of which the check made sure tells its sizes).
bool ScanUnpacked(ScanContext& scan, const pxav::UnpackedFile& file, bool zip_checked = false) {
  if (file.size == 0) return true;
  const char* virname = nullptr;
  unsigned long scanned = 0;
  cl_scan_options options = *scan.options;
  cl_error_t rc = CL_EMEM;
  if (file.data) {
    if (cl_fmap_t* map = cl_fmap_open_memory(file.data, file.size)) {
      rc = HandToEngine(scan, map, -1, file.data, file.size, file.name.c_str(), &virname, &scanned, &options,
                        zip_checked);
      cl_fmap_close(map);
    }
  } else {
    rc = HandToEngine(scan, nullptr, file.fd, nullptr, file.size, file.name.c_str(), &virname, &scanned, &options);
  }
  if (rc == CL_CLEAN) return true;
  if (rc == CL_VIRUS)
    Suspect(scan, virname ? virname : "Heuristics.Limits.Exceeded");
  else
    scan.failed = true;
  return false;
}

// The answer for a container the unpacking here ended with `end`.
cl_error_t AfterUnpacking(ScanContext& scan, pxav::ContainerKind kind, pxav::UnpackEnd end) {
  const std::string name = pxav::ContainerName(kind);
  switch (end) {
    case pxav::UnpackEnd::kWhole:
    case pxav::UnpackEnd::kBroken:  // a weak mark: another file (what came out was scanned)
      return CL_CLEAN;
    case pxav::UnpackEnd::kStopped:
      return CL_VIRUS;  // found, or could not scan (scan.failed)
    case pxav::UnpackEnd::kEncrypted:
      return Suspect(scan, "Heuristics.Encrypted." + (kind == pxav::ContainerKind::k7z ? "7Zip" : name));
    case pxav::UnpackEnd::kUnreadable:
      return Suspect(scan, "Heuristics.CannotUnpack." + name);
    case pxav::UnpackEnd::kMaxFileSize:
      return Suspect(scan, std::string(kLimitPrefix) + "MaxFileSize");
    case pxav::UnpackEnd::kMaxScanSize:
      return Suspect(scan, std::string(kLimitPrefix) + "MaxScanSize");
    case pxav::UnpackEnd::kMaxFiles:
      return Suspect(scan, std::string(kLimitPrefix) + "MaxFiles");
    case pxav::UnpackEnd::kMaxScanTime:
      return Suspect(scan, std::string(kLimitPrefix) + "MaxScanTime");
    case pxav::UnpackEnd::kNoTempFile:
      break;
  }
  scan.failed = true;
  return CL_VIRUS;
}

// The bytes of a file read through its mapping, which keeps resident only
// what is being read: a search through the file lets go of what it has
// passed (Release), so a large file never stands in memory whole.
// A file cut short meanwhile reads as zeros past its new end
// (truncation_guard.h), and changed() tells so.
class Mapped {
 public:
  Mapped(int fd, std::size_t size) : size_(size) {
    if (fd < 0 || size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return;
    watch_.emplace(p, size);
    if (!watch_->watching()) {
      watch_.reset();
      ::munmap(p, size);
      return;
    }
    data_ = static_cast<const unsigned char*>(p);
    ::madvise(p, size, MADV_SEQUENTIAL);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() {
    watch_.reset();
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  const unsigned char* data() const { return data_; }
  bool changed() const { return watch_ && watch_->changed(); }
  // Lets go of the pages before `offset` (read again from the file should
  // they be wanted once more).
  void Release(std::size_t offset) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t upto = std::min(offset, size_) / page * page;
    if (!data_ || upto <= released_) return;
    ::madvise(const_cast<unsigned char*>(data_) + released_, upto - released_, MADV_DONTNEED);
    released_ = upto;
  }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_;
  std::size_t released_ = 0;
  std::optional<pxav::MappingWatch> watch_;
};

// Looks at the bytes of a file libclamav is about to scan, `depth` files
// deep: a ZIP archive readers may see otherwise than the engine is suspect,
// a container the engine cannot unpack whole is unpacked here, and so is a
// mail libclamav took for text (`text`: its type for the file), which a
// reader opens with its attachments. `mapped` (when the bytes are a file's
// mapping) lets go of what the search for a container has passed.
cl_error_t InspectBytes(ScanContext& scan, const unsigned char* bytes, std::size_t size, std::uint64_t depth, bool text,
                        Mapped* mapped, bool zip_checked = false) {
  const Limits& limits = scan.clam->limits;
  if (text && pxav::IsMimeEntity(bytes, size)) {
    if (depth + 1 > limits.recursion) return Suspect(scan, std::string(kLimitPrefix) + "MaxRecursion");
    const pxav::UnpackEnd end = pxav::Unpack({pxav::ContainerKind::kMail, 0}, bytes, size, scan.budget,
                                             [&](const pxav::UnpackedFile& file) { return ScanUnpacked(scan, file); });
    if (end != pxav::UnpackEnd::kWhole) return AfterUnpacking(scan, pxav::ContainerKind::kMail, end);
  }
  std::size_t prefix = 0;
  // Signed data whose DER or BER fills the file is no archive after a
  // prefix: a ZIP archive signed in it (which streamed BER cuts into
  // pieces) is checked when its content is scanned.
  if (!zip_checked && pxav::SignedDataEnd(bytes, size) != size) {
    if (const char* why = pxav::ZipSuspect(bytes, size, limits.files, &prefix)) return Suspect(scan, why);
  }
  if (prefix > 0) {
    // An archive after a prefix is scanned as a file of its own: libclamav
    // finds some of them only (not those written as a stream).
    if (depth + 1 > limits.recursion) return Suspect(scan, std::string(kLimitPrefix) + "MaxRecursion");
    pxav::UnpackedFile archive;
    archive.data = bytes + prefix;
    archive.size = size - prefix;
    if (!ScanUnpacked(scan, archive, true)) return CL_VIRUS;
  }
  const pxav::FoundContainer found = pxav::FindContainer(
      bytes, size,
      mapped ? [mapped](std::size_t passed) { mapped->Release(passed); } : std::function<void(std::size_t)>());
  if (found.kind == pxav::ContainerKind::kNone) return CL_CLEAN;
  if (depth + 1 > limits.recursion) return Suspect(scan, std::string(kLimitPrefix) + "MaxRecursion");
  const pxav::UnpackEnd end = pxav::Unpack(found, bytes, size, scan.budget,
                                           [&](const pxav::UnpackedFile& file) { return ScanUnpacked(scan, file); });
  return AfterUnpacking(scan, found.kind, end);
}

// The same for a file libclamav reads through its descriptor `fd`.
cl_error_t InspectDescriptor(ScanContext& scan, int fd, std::uint64_t depth, bool text) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    scan.failed = true;
    return CL_VIRUS;
  }
  if (st.st_size == 0) return CL_CLEAN;
  Mapped mapped(fd, static_cast<std::size_t>(st.st_size));
  if (!mapped.data()) {
    scan.failed = true;
    return CL_VIRUS;
  }
  px::TestHoldPoint("mapped");
  const cl_error_t rc = InspectBytes(scan, mapped.data(), static_cast<std::size_t>(st.st_size), depth, text, &mapped);
  if (!mapped.changed()) return rc;
  scan.changed = true;
  return CL_VIRUS;  // stops the scan: what follows was not there to read
}

// Called by libclamav before it scans a file, the scanned file and each one
// it finds inside (never for one it scanned before and found clean, nor for
// one of five bytes or fewer): the limits of nesting and time, and the
// inspection above of every file with bytes of its own. libclamav's own hook for the
// bytes of each file is not used: it reads every file whole into memory
// for it, the scanned file too.
cl_error_t BeforeFile(int fd, const char* type, void* context) {
  auto* scan = static_cast<ScanContext*>(context);
  if (!scan) return CL_CLEAN;
  const bool text = type && std::strncmp(type, "CL_TYPE_TEXT", 12) == 0;
  const std::uint64_t depth = scan->open_files.size();
  const bool piece =
      fd < 0 || std::find(scan->open_files.begin(), scan->open_files.end(), fd) != scan->open_files.end();
  scan->open_files.push_back(fd);  // AfterFile takes it off
  const ScanContext::Handed handed = scan->handed;
  scan->handed.pending = false;
  if (std::chrono::steady_clock::now() > scan->budget.deadline)
    return Suspect(*scan, std::string(kLimitPrefix) + "MaxScanTime");
  if (depth > scan->clam->limits.recursion) return Suspect(*scan, std::string(kLimitPrefix) + "MaxRecursion");
  if (handed.pending) {
    if (handed.data) return InspectBytes(*scan, handed.data, handed.size, depth, text, nullptr, handed.zip_checked);
    return InspectDescriptor(*scan, handed.fd, depth, text);
  }
  // What libclamav keeps in memory only, and pieces of a file looked at
  // whole, are not looked at again.
  if (piece) return CL_CLEAN;
  return InspectDescriptor(*scan, fd, depth, text);
}

cl_error_t AfterFile(int /*fd*/, int /*result*/, const char* /*virname*/, void* context) {
  auto* scan = static_cast<ScanContext*>(context);
  if (scan && !scan->open_files.empty()) scan->open_files.pop_back();
  return CL_CLEAN;
}

cl_error_t ScanPath(const char* path, const char** virname, unsigned long* scanned, const Clam& clam,
                    cl_scan_options* opts, ScanContext* context) {
  // What is no regular file in the file's place (a FIFO, a device, a
  // folder) cannot be scanned: it is refused at once, never waited on.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return CL_EOPEN;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return CL_EOPEN;
  }
  cl_error_t rc = CL_EOPEN;
  bool done = false;
  if (static_cast<std::uint64_t>(st.st_size) > clam.limits.file_size) {
    // Not looked at: libclamav would answer so without a name.
    rc = Suspect(*context, std::string(kLimitPrefix) + "MaxFileSize");
    done = true;
  } else if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) <= kMemoryScanMax) {
    // Read as it was opened, without waiting: a regular file reads alike
    // either way, and the small file's scan spares a system call. A read
    // that comes back short or refused leaves the file to the descriptor
    // below, which waits.
    thread_local std::vector<char> buf;
    std::size_t size = static_cast<std::size_t>(st.st_size);
    if (ReadWhole(fd, size, buf)) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
      if (cl_fmap_t* map = cl_fmap_open_memory(buf.data(), size)) {
        rc = HandToEngine(*context, map, -1, bytes, size, path, virname, scanned, opts);
        cl_fmap_close(map);
        done = true;
      }
    }
  }
  if (!done) {
    // libclamav reads the descriptor as it stands: it waits for its reads.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
      ::close(fd);
      return CL_EOPEN;
    }
    rc = HandToEngine(*context, nullptr, fd, nullptr, 0, path, virname, scanned, opts);
  }
  ::close(fd);
  return rc;
}

// The limits, with those PARCELOX_AVENGINE_LIMITS sets; false when it says
// something else.
bool ReadLimits(Limits& limits) {
  const char* text = px::seam::Value(px::seam::kAvEngineLimits);
  if (!text) return true;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string key(item.substr(0, eq)), value(item.substr(eq + 1));
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end || errno || n == 0) return false;
    if (key == "time")
      limits.scan_time_ms = n;
    else if (key == "files")
      limits.files = n;
    else if (key == "recursion")
      limits.recursion = n;
    else if (key == "filesize")
      limits.file_size = n;
    else if (key == "scansize")
      limits.scan_size = n;
    else
      return false;
  }
  return true;
}

// Loads the databases of `dir` into `e` without following a link in it:
// the folder is the product group's to write, and a link put there would
// make the engine read whatever it names. Each file is opened once, with
// no link followed, and libclamav is given a private folder of the same
// names standing for those open files, so a name swapped meanwhile is never
// what it reads. A link or an entry that cannot be opened loads nothing.
bool LoadDatabases(const std::string& dir, const std::string& view, cl_engine* e, unsigned int* sigs) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return false;
  }
  std::vector<int> open_files;
  bool ok = ::mkdir(view.c_str(), 0700) == 0;
  while (ok) {
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (!ent) {
      ok = errno == 0;
      break;
    }
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      ok = false;
      break;
    }
    if (!S_ISREG(st.st_mode)) {  // a folder or device is no database
      ::close(fd);
      continue;
    }
    open_files.push_back(fd);
    ok = ::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), (view + "/" + name).c_str()) == 0;
  }
  ::closedir(d);
  ok = ok && cl_load(view.c_str(), e, sigs, CL_DB_STDOPT) == CL_SUCCESS;
  for (const int fd : open_files) ::close(fd);
  std::error_code ec;
  std::filesystem::remove_all(view, ec);
  return ok;
}

// A compiled engine with the databases of `dir`; none when the folder is
// not given, holds no signature, a database that does not load or a link.
Engine BuildEngine(const std::string& dir) {
  if (dir.empty()) return nullptr;
  std::call_once(g_cl_init, [] { g_cl_ok = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS; });
  if (!g_cl_ok) return nullptr;
  auto clam = std::make_shared<Clam>();
  clam->engine = cl_engine_new();
  if (!clam->engine || !ReadLimits(clam->limits)) return nullptr;
  cl_engine* e = clam->engine;
  clam->files = std::make_unique<EngineFolder>(EngineFolderBase());
  if (clam->files->path().empty()) clam->files = std::make_unique<EngineFolder>(UnpackFolder());
  if (clam->files->path().empty() || cl_engine_set_str(e, CL_ENGINE_TMPDIR, clam->files->path().c_str()) != CL_SUCCESS)
    return nullptr;
  clam->temp_folder = UnpackFolder();
  const Limits& l = clam->limits;
  const std::pair<cl_engine_field, std::uint64_t> limits[] = {
      {CL_ENGINE_MAX_SCANTIME, l.scan_time_ms}, {CL_ENGINE_MAX_FILES, l.files},
      {CL_ENGINE_MAX_RECURSION, l.recursion},   {CL_ENGINE_MAX_FILESIZE, l.file_size},
      {CL_ENGINE_MAX_SCANSIZE, l.scan_size},
  };
  for (const auto& [field, value] : limits)
    if (cl_engine_set_num(e, field, static_cast<long long>(value)) != CL_SUCCESS) return nullptr;
  unsigned int sigs = 0;
  if (!LoadDatabases(dir, clam->files->path() + "/databases", e, &sigs) || sigs == 0) return nullptr;
  cl_engine_set_clcb_pre_scan(e, BeforeFile);
  cl_engine_set_clcb_post_scan(e, AfterFile);
  if (cl_engine_compile(e) != CL_SUCCESS) return nullptr;
  return clam;
}

}  // namespace

KAV_EXPORT std::int32_t kavssdif05(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_dbdir.empty()) {
    const char* env = px::seam::Value(px::seam::kAvEngineDbDir);
    if (env) g_dbdir = env;
  }
  // An engine that cannot keep a file cut short under a scan from ending
  // its host does not start.
  if (!pxav::InstallTruncationGuard()) return kEFail;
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
  // of entries, time) are reported as suspect ("Heuristics.Encrypted.*",
  // "Heuristics.Limits.Exceeded.*"); a real signature found besides still
  // names the file.
  opts.general = CL_SCAN_GENERAL_HEURISTICS;
  opts.heuristic =
      CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC | CL_SCAN_HEURISTIC_EXCEEDS_MAX;
  const char* virname = nullptr;
  unsigned long scanned = 0;
  ScanContext context;
  context.clam = e.get();
  context.options = &opts;
  context.budget.max_file_size = e->limits.file_size;
  context.budget.bytes_left = e->limits.scan_size;
  context.budget.files_left = e->limits.files;
  context.budget.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(e->limits.scan_time_ms);
  context.budget.temp_folder = e->temp_folder;
  cl_error_t rc = ScanPath(path, &virname, &scanned, *e, &opts, &context);
  std::memset(rec, 0, sizeof *rec);
  // Read as a file that could not be read: what the scan saw of it is not
  // the file.
  if (context.changed) return kEFail;
  if (context.failed) {
    rec->code = kNotScanned;
    return 0;
  }
  switch (rc) {
    case CL_CLEAN:
      rec->code = kClean;
      return 0;
    case CL_VIRUS: {
      // The scan ends at the first finding: the binding's own is that one.
      // libclamav leaves a finding unnamed only for a limit it stops at
      // before looking.
      std::string name = !context.finding.empty() ? context.finding
                         : virname                ? std::string(virname)
                                                  : std::string("Heuristics.Limits.Exceeded");
      rec->code = name.rfind("Heuristics.", 0) == 0 ? kSuspicious : kInfected;
      std::strncpy(rec->virus_name, name.c_str(), sizeof rec->virus_name - 1);
      return 0;
    }
    case CL_EOPEN:
    case CL_ESTAT:
    case CL_EACCES:
    case CL_ENULLARG:
      return kEFail;
    default:
      rec->code = kNotScanned;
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
