// Named kernel objects.
//
// Every named object is one file in "<root>/named". The file starts with a
// 4096-byte header (the Shared record below) that each holder maps shared;
// a file mapping's data follows it. Holding and lifetime use open-file-
// description locks on two bytes of the file:
//   byte 0  every handle keeps a read lock on it for as long as it lives; a
//           process that can take the write lock knows nobody holds the
//           object, so whatever the file contains is dead;
//   byte 1  taken (write, blocking) while a handle is attached or detached,
//           so that only one process at a time decides whether the object
//           is new, initialises it, or removes its file.
// The kernel drops both locks when a process dies, so a killed holder never
// keeps an object alive and never blocks the namespace.
//
// Synchronisation lives in the header: a robust process-shared pthread mutex
// for the Win32 mutex (the kernel hands it on as "owner died" when its owner
// ends), atomic state words for events and semaphores, and one sequence word
// per object that every state change bumps. Waiters sleep on the sequence
// words with futexes (futex_waitv for several objects at once), so a wake-up
// costs one system call on each side and no polling.
#include "platform/named.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/error.h"
#include "platform/group_files.h"
#include "platform/lock_wait.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"

namespace px {

namespace {

constexpr std::uint32_t kErrorFilenameExcedRange = 206;
constexpr std::uint32_t kMagic = 0x4f4e5850;  // "PXNO"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 4096;
constexpr std::size_t kMaxName = 260;
// A mutex in a wait_any() list is re-tested this often, so that the death of
// its owner (which wakes only waiters blocked in the mutex itself) is seen.
constexpr std::uint32_t kMutexRecheckMs = 20;
// Other implementations of Waitable are tested this often in wait_any().
constexpr std::uint32_t kForeignRecheckMs = 5;

enum class Kind : std::uint32_t { Any = 0, Mutex = 1, Event = 2, Semaphore = 3, Mapping = 4 };

// The shared header of one object. Only fixed-size plain fields: it is
// mapped by processes that may be different builds of the same program.
struct Shared {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t kind;
  std::uint32_t name_len;
  std::uint64_t data_size;  // file mapping: bytes after the header
  char name[kMaxName + 4];
  alignas(64) std::uint32_t seq;  // bumped by every change a waiter may want
  std::uint32_t waiters;          // threads sleeping on seq
  std::uint32_t signaled;         // event
  std::uint32_t manual_reset;     // event
  std::int32_t count;             // semaphore
  std::int32_t maximum;           // semaphore
  alignas(64) pthread_mutex_t mutex;
  std::uint32_t owner_pid;          // mutex, written by the owner
  std::uint32_t owner_tid;          // mutex, written by the owner
  std::uint32_t recursion;          // mutex, written by the owner
  std::uint32_t abandoned_pending;  // mutex: next acquirer reports Abandoned
};
static_assert(sizeof(Shared) <= kHeaderSize);

template <typename T>
std::atomic_ref<T> at(T& field) {
  return std::atomic_ref<T>(field);
}

// Process and thread numbers, cached per thread (system calls are dear on
// the mutex path). A fork gives the forking thread new numbers in the child:
// the generation below tells the cache to refill.
std::atomic<unsigned> g_fork_generation{1};

struct Ids {
  unsigned generation = 0;
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
};

const Ids& this_ids() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
    return true;
  }();
  (void)registered;
  thread_local Ids ids;
  unsigned gen = g_fork_generation.load(std::memory_order_relaxed);
  if (ids.generation != gen) {
    ids.pid = static_cast<std::uint32_t>(::getpid());
    ids.tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    ids.generation = gen;
  }
  return ids;
}
std::uint32_t this_tid() { return this_ids().tid; }
std::uint32_t this_pid() { return this_ids().pid; }

// ---- time ----------------------------------------------------------------

struct Deadline {
  bool infinite = true;
  timespec at{};

  static Deadline after(std::uint32_t ms) {
    Deadline d;
    if (ms == kInfinite) return d;
    d.infinite = false;
    ::clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += ms / 1000;
    d.at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
      d.at.tv_sec += 1;
      d.at.tv_nsec -= 1000000000L;
    }
    return d;
  }
  bool passed() const {
    if (infinite) return false;
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec >= at.tv_nsec);
  }
  // The earlier of this deadline and `ms` from now.
  Deadline capped(std::uint32_t ms) const {
    Deadline d = after(ms);
    if (!infinite && (at.tv_sec < d.at.tv_sec || (at.tv_sec == d.at.tv_sec && at.tv_nsec < d.at.tv_nsec))) return *this;
    return d;
  }
};

// ---- futexes ---------------------------------------------------------------

void futex_wake_all(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// Sleeps while *word == expected, until woken or the deadline passes.
void futex_wait(std::uint32_t* word, std::uint32_t expected, const Deadline& d) {
  ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, d.infinite ? nullptr : &d.at, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

// Sleeps while every words[i] == expected[i]. Falls back to slices on the
// first word on kernels without futex_waitv.
void futex_wait_many(std::uint32_t* const* words, const std::uint32_t* expected, std::size_t n, const Deadline& d) {
  if (n == 1) return futex_wait(words[0], expected[0], d);
  static std::atomic<bool> no_waitv{false};
#ifdef __NR_futex_waitv
  if (!no_waitv.load(std::memory_order_relaxed)) {
    futex_waitv v[kMaxWaitObjects] = {};
    for (std::size_t i = 0; i < n; ++i) {
      v[i].val = expected[i];
      v[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i]);
      v[i].flags = FUTEX_32;
    }
    if (::syscall(__NR_futex_waitv, v, static_cast<unsigned>(n), 0u, d.infinite ? nullptr : &d.at, CLOCK_MONOTONIC) ==
            -1 &&
        errno == ENOSYS) {
      no_waitv.store(true, std::memory_order_relaxed);
    } else {
      return;
    }
  }
#endif
  futex_wait(words[0], expected[0], d.capped(1));
}

// ---- locks on the object file ---------------------------------------------

// One attempt at a one-byte lock: fcntl's result, EINTR included.
int ofd_lock_once(int fd, int cmd, short type, off_t byte) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  return ::fcntl(fd, cmd, &fl);
}

bool ofd_lock(int fd, int cmd, short type, off_t byte) {
  while (ofd_lock_once(fd, cmd, type, byte) == -1) {
    if (errno != EINTR) return false;
  }
  return true;
}
constexpr off_t kHoldByte = 0;
constexpr off_t kGuardByte = 1;

// Takes the guard of `fd`, waiting a bounded time for another process to
// let it go (platform/lock_wait.h); a detach only tries it. Single
// attempts: the timer's EINTR ends the waiting call.
bool take_guard(int fd) {
  if (take_lock_within([fd] { return ofd_lock_once(fd, F_OFD_SETLK, F_WRLCK, kGuardByte); },
                       [fd] { return ofd_lock_once(fd, F_OFD_SETLKW, F_WRLCK, kGuardByte); }, kLockWaitMs))
    return true;
  set_last_error_from_errno();  // ERROR_TIMEOUT at the bound
  return false;
}

// Whether `fd` is the file `name` of the folder `dir_fd` holds now.
bool same_file(int fd, int dir_fd, const std::string& name) {
  struct stat a, b;
  if (::fstat(fd, &a) != 0 || ::fstatat(dir_fd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder and the name of an object's file.
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string name_in_folder(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// ---- names -----------------------------------------------------------------

std::string named_dir() { return sysroot_path("named"); }

// Strips the namespace prefixes and checks the rest; false with the last
// error set when the name is unusable.
bool canonical_name(std::string_view name, std::string* out) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty() || name.find('\\') != std::string_view::npos) {
    set_last_error(name.empty() ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (name.size() > kMaxName) {
    set_last_error(kErrorFilenameExcedRange);
    return false;
  }
  *out = std::string(name);
  return true;
}

// File name of an object: safe characters as they are, others as %XX; very
// long names are cut and carry a hash of the whole name.
std::string file_name_of(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                (c == '.' && i > 0);
    if (safe) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 200) {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    out.resize(160);
    out += '~';
    for (int shift = 60; shift >= 0; shift -= 4) out += hex[(h >> shift) & 15];
  }
  return out;
}

// ---- one attachment to an object ---------------------------------------------

struct Block {
  int fd = -1;  // -1: unnamed object in private memory
  void* base = nullptr;
  std::size_t length = 0;
  std::string path;
  pid_t pid = 0;                   // process that attached
  std::atomic<long> held_here{0};  // mutex acquisitions through this mapping

  Shared* sh() const { return static_cast<Shared*>(base); }
  unsigned char* data() const { return static_cast<unsigned char*>(base) + kHeaderSize; }

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (base) ::munmap(base, length);
    if (fd >= 0) ::close(fd);
  }
};

void init_pthread_mutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

// A take of a pthread mutex that gives up at `at` (CLOCK_MONOTONIC). The
// thread sanitizer of the system's compiler follows every other take and
// release of the mutex, but not this call: without being told of the take
// it would see the taker's later release as the unlock of a free mutex,
// and what the taker reads under the lock as racing with the last owner's
// writes. The sanitizer build tells it; elsewhere this is the call alone.
int clock_lock(pthread_mutex_t* m, const timespec& at) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
  const int rc = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &at);
  const bool took = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(m, took ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
  return rc;
#else
  return ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &at);
#endif
}

struct Init {
  Kind kind;
  std::size_t data_size = 0;
  bool manual_reset = false;
  bool initial_state = false;
  long initial = 0;
  long maximum = 0;
  bool initial_owner = false;  // mutex: the creating thread owns it
};

void fill_header(Shared* s, const std::string& name, const Init& init) {
  s->version = kVersion;
  s->kind = static_cast<std::uint32_t>(init.kind);
  s->name_len = static_cast<std::uint32_t>(name.size());
  std::memcpy(s->name, name.data(), name.size());
  s->data_size = init.data_size;
  s->manual_reset = init.manual_reset ? 1 : 0;
  s->signaled = init.initial_state ? 1 : 0;
  s->count = static_cast<std::int32_t>(init.initial);
  s->maximum = static_cast<std::int32_t>(init.maximum);
  if (init.kind == Kind::Mutex) init_pthread_mutex(&s->mutex);
  at(s->magic).store(kMagic, std::memory_order_release);
}

// A new mutex created owned: taken before any other process can attach.
void take_new_mutex(Block* b) {
  Shared* s = b->sh();
  ::pthread_mutex_lock(&s->mutex);
  s->recursion = 1;
  at(s->owner_pid).store(this_pid());
  at(s->owner_tid).store(this_tid());
  b->held_here.store(1);
}

std::unique_ptr<Block> attach_unnamed(const Init& init) {
  auto b = std::make_unique<Block>();
  b->length = kHeaderSize + init.data_size;
  b->pid = ::getpid();
  void* p = ::mmap(nullptr, b->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->base = p;
  fill_header(b->sh(), "", init);
  if (init.initial_owner) take_new_mutex(b.get());
  set_last_error(ERROR_SUCCESS);
  return b;
}

// Checks the header of a live object read from `fd`; sets the last error.
bool valid_header(const Shared& s, const struct stat& st, const std::string& name, Kind want) {
  if (s.magic != kMagic || s.version != kVersion || s.name_len > kMaxName ||
      static_cast<std::uint64_t>(st.st_size) != kHeaderSize + s.data_size) {
    set_last_error(ERROR_INVALID_DATA);
    return false;
  }
  if (!name.empty() && std::string_view(s.name, s.name_len) != name) {
    set_last_error(ERROR_INVALID_HANDLE);  // two names share a hashed file name
    return false;
  }
  Kind kind = static_cast<Kind>(s.kind);
  if (want != Kind::Any && kind != want) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (want == Kind::Any && kind != Kind::Mutex && kind != Kind::Event && kind != Kind::Semaphore &&
      kind != Kind::Mapping) {
    set_last_error(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

// Create-or-open (init != nullptr) or open-only of a named object. `name`
// is canonical; empty with open-only means "whatever the file holds" (list).
std::unique_ptr<Block> attach_path(const std::string& path, const std::string& name, Kind want, const Init* init,
                                   bool* existed) {
  // The folder is opened without following a link planted in its place, and
  // the object's file from it: a file made is the product group's from its
  // first instant (platform/group_files.h), so that another member's
  // process that opens it at once may use it.
  const std::string file = name_in_folder(path);
  // The namespace's kept listing tells (without a look at the name) when
  // an object's file is not there: an object asked after is then missing
  // at once (clients ask whether a server runs, per message), and one to
  // be created is made without first trying to open it.
  const std::optional<bool> listed = any_entry_named(folder_of(path), {file});
  const bool absent = listed && !*listed;
  if (absent && !init) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  bool fresh = absent;
  int dir_fd = open_folder(folder_of(path));
  if (dir_fd < 0 && errno == ENOENT && init && make_group_folder(folder_of(path)))
    dir_fd = open_folder(folder_of(path));
  if (dir_fd < 0) {
    if (errno == ELOOP) errno = EACCES;
    set_last_error_from_errno();
    return nullptr;
  }
  struct FolderCloser {
    int fd;
    ~FolderCloser() { ::close(fd); }
  } folder{dir_fd};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = open_in_folder(dir_fd, file, O_RDWR | (init ? O_CREAT : 0) | (fresh ? O_EXCL : 0));
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (fresh && errno == EEXIST) {
        fresh = false;  // made by another process meanwhile: opened
        continue;
      }
      if (errno == ELOOP) errno = EACCES;
      set_last_error_from_errno();
      return nullptr;
    }
    auto b = std::make_unique<Block>();
    b->fd = fd;
    b->path = path;
    b->pid = ::getpid();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      set_last_error(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (!take_guard(fd)) return nullptr;
    if (!same_file(fd, dir_fd, file)) continue;  // removed by its last holder meanwhile: start again
    bool nobody = ofd_lock(fd, F_OFD_SETLK, F_WRLCK, kHoldByte);
    if (nobody) {
      if (!init) {
        ::unlinkat(dir_fd, file.c_str(), 0);  // left behind by processes that died
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      b->length = kHeaderSize + init->data_size;
      // Whatever a dead holder left is cut away first. A file that is empty
      // already is not truncated: on ext4 a truncation to zero makes the
      // close write the file out, which an object never needs. Then the
      // whole length is allocated before it is mapped: a full disk is an
      // error here, never a signal at the first write into the mapping.
      if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        set_last_error_from_errno();
        return nullptr;
      }
      if (int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(b->length)); rc != 0) {
        if (::ftruncate(fd, 0) != 0) {
          // the object stays unusable either way
        }
        errno = rc;
        set_last_error_from_errno();
        return nullptr;
      }
      if (!share_with_group(fd)) {
        // Somebody else's file (same group): its mode was set by its creator.
      }
      void* p = ::mmap(nullptr, b->length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) {
        set_last_error_from_errno();
        return nullptr;
      }
      b->base = p;
      fill_header(b->sh(), name, *init);
      if (existed) *existed = false;
    } else {
      Shared head;
      if (!ofd_lock(fd, F_OFD_SETLK, F_RDLCK, kHoldByte) || ::fstat(fd, &st) != 0 ||
          ::pread(fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
        set_last_error(ERROR_INVALID_DATA);
        return nullptr;
      }
      if (!valid_header(head, st, name, want)) return nullptr;
      b->length = static_cast<std::size_t>(st.st_size);
      void* p = ::mmap(nullptr, b->length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) {
        set_last_error_from_errno();
        return nullptr;
      }
      b->base = p;
      if (existed) *existed = true;
    }
    // Keep only the holder's read lock. A new mutex created owned is taken
    // before the guard goes, so nobody can take it first.
    if (nobody && !ofd_lock(fd, F_OFD_SETLK, F_RDLCK, kHoldByte)) {
      set_last_error_from_errno();
      return nullptr;
    }
    if (nobody && init->initial_owner) take_new_mutex(b.get());
    ofd_lock(fd, F_OFD_SETLK, F_UNLCK, kGuardByte);
    set_last_error(nobody ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return b;
  }
  set_last_error(ERROR_SHARING_VIOLATION);
  return nullptr;
}

std::unique_ptr<Block> attach(std::string_view name, Kind want, const Init* init, bool* existed) {
  if (name.empty()) {
    if (!init) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (existed) *existed = false;
    return attach_unnamed(*init);
  }
  std::string canon;
  if (!canonical_name(name, &canon)) return nullptr;
  return attach_path(named_dir() + "/" + file_name_of(canon), canon, want, init, existed);
}

// Mutex mappings whose handles are gone but that cannot be unmapped yet
// (see detach()).
std::mutex g_orphans_mu;
std::vector<std::unique_ptr<Block>>* g_orphans = nullptr;  // guarded by g_orphans_mu
std::atomic<int> g_orphan_count{0};

void detach(std::unique_ptr<Block> b);

// Lets go of the orphans that no thread of this process owns any more.
void sweep_orphans() {
  if (g_orphan_count.load() == 0) return;
  std::vector<std::unique_ptr<Block>> done;
  {
    std::lock_guard<std::mutex> lock(g_orphans_mu);
    auto& v = *g_orphans;
    for (auto it = v.begin(); it != v.end();) {
      if (at((*it)->sh()->owner_pid).load() != this_pid()) {
        (*it)->held_here.store(0);
        done.push_back(std::move(*it));
        it = v.erase(it);
        g_orphan_count.fetch_sub(1);
      } else {
        ++it;
      }
    }
  }
  for (auto& b : done) detach(std::move(b));
}

void detach(std::unique_ptr<Block> b) {
  if (!b) return;
  // A thread of this process still owns a mutex locked through this
  // mapping: the C library links owned robust mutexes into a per-thread list
  // and would touch the unmapped memory. Keep the mapping until no thread of
  // ours owns the mutex (or the process ends).
  if (b->held_here.load() > 0 && at(b->sh()->owner_pid).load() == this_pid()) {
    std::lock_guard<std::mutex> lock(g_orphans_mu);
    if (!g_orphans) g_orphans = new std::vector<std::unique_ptr<Block>>;
    g_orphans->push_back(std::move(b));
    g_orphan_count.fetch_add(1);
    return;
  }
  // The last holder removes the file. A forked child shares its parent's
  // locks and so never decides this.
  // The guard is only tried: another process holds it while it attaches
  // (and so keeps the object) or lets go itself. The file may then stay
  // behind with no holder, which the next attach clears away as it does
  // the file of a process that died.
  if (b->fd >= 0 && b->pid == ::getpid() && ofd_lock(b->fd, F_OFD_SETLK, F_WRLCK, kGuardByte) &&
      ofd_lock(b->fd, F_OFD_SETLK, F_WRLCK, kHoldByte)) {
    const int dir_fd = open_folder(folder_of(b->path));
    const std::string file = name_in_folder(b->path);
    if (dir_fd >= 0 && same_file(b->fd, dir_fd, file)) ::unlinkat(dir_fd, file.c_str(), 0);
    if (dir_fd >= 0) ::close(dir_fd);
  }
  // The destructor unmaps and closes, which drops every lock.
}

void signal_waiters(Shared* s) {
  at(s->seq).fetch_add(1, std::memory_order_seq_cst);
  if (at(s->waiters).load(std::memory_order_seq_cst) != 0) futex_wake_all(&s->seq);
}

// ---- the object kinds ------------------------------------------------------

// Owns one attachment and detaches it at the end.
class Holder {
 public:
  explicit Holder(std::unique_ptr<Block> b) : block_(std::move(b)) {}
  virtual ~Holder() { detach(std::move(block_)); }
  Shared* shared() const { return block_->sh(); }

 protected:
  std::unique_ptr<Block> block_;
};

// What wait_any() needs from an object of this module.
class Core : public Holder {
 public:
  using Holder::Holder;
  // Takes the object if it is signalled now: Signaled/Abandoned, else Timeout
  // (or Failed).
  virtual WaitResult try_take() = 0;
  Kind kind() const { return static_cast<Kind>(shared()->kind); }
  WaitResult wait_one(std::uint32_t ms);
};

// Waits on the sequence words of `objects` until one of them can be taken.
WaitResult wait_cores(Core* const* objects, Waitable* const* foreign, std::size_t n, std::uint32_t ms,
                      std::size_t* index) {
  auto try_all = [&](std::size_t* which) {
    for (std::size_t i = 0; i < n; ++i) {
      WaitResult r = objects[i] ? objects[i]->try_take() : foreign[i]->wait(0);
      if (r != WaitResult::Timeout) {
        *which = i;
        return r;
      }
    }
    return WaitResult::Timeout;
  };
  std::size_t which = 0;
  WaitResult r = try_all(&which);
  if (r == WaitResult::Timeout && ms != 0) {
    Deadline deadline = Deadline::after(ms);
    std::uint32_t recheck = kInfinite;
    std::uint32_t* words[kMaxWaitObjects];
    std::uint32_t seen[kMaxWaitObjects];
    std::size_t nwords = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!objects[i]) {
        recheck = std::min(recheck, kForeignRecheckMs);
        continue;
      }
      if (objects[i]->kind() == Kind::Mutex) recheck = std::min(recheck, kMutexRecheckMs);
      at(objects[i]->shared()->waiters).fetch_add(1, std::memory_order_seq_cst);
      words[nwords++] = &objects[i]->shared()->seq;
    }
    for (;;) {
      for (std::size_t i = 0; i < nwords; ++i) seen[i] = at(*words[i]).load(std::memory_order_seq_cst);
      r = try_all(&which);
      if (r != WaitResult::Timeout || deadline.passed()) break;
      Deadline until = recheck == kInfinite ? deadline : deadline.capped(recheck);
      if (nwords == 0) {
        timespec ts = until.at;
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      } else {
        futex_wait_many(words, seen, nwords, until);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (objects[i]) at(objects[i]->shared()->waiters).fetch_sub(1, std::memory_order_seq_cst);
    }
  }
  if (r != WaitResult::Timeout && r != WaitResult::Failed && index) *index = which;
  if (r == WaitResult::Timeout) set_last_error(WAIT_TIMEOUT);
  return r;
}

WaitResult Core::wait_one(std::uint32_t ms) {
  Core* self = this;
  return wait_cores(&self, nullptr, 1, ms, nullptr);
}

class MutexImpl final : public NamedMutex, public Core {
 public:
  MutexImpl(std::unique_ptr<Block> b, std::string_view name) : Core(std::move(b)) {
    name_ = std::string(name);
    wait_core_ = static_cast<Core*>(this);
  }

  WaitResult wait(std::uint32_t ms) override {
    if (ms == 0) return try_take();
    Shared* s = shared();
    int rc = ::pthread_mutex_trylock(&s->mutex);
    if (rc == EBUSY) {
      if (ms == kInfinite) {
        rc = ::pthread_mutex_lock(&s->mutex);
      } else {
        Deadline d = Deadline::after(ms);
        rc = clock_lock(&s->mutex, d.at);
      }
    }
    return taken(rc);
  }

  WaitResult try_take() override { return taken(::pthread_mutex_trylock(&shared()->mutex)); }

  bool release() override {
    Shared* s = shared();
    if (at(s->owner_tid).load() != this_tid() || !owned_by_caller()) {
      set_last_error(kErrorNotOwner);
      return false;
    }
    if (s->recursion > 1) {
      --s->recursion;
      return true;
    }
    s->recursion = 0;
    at(s->owner_tid).store(0);
    at(s->owner_pid).store(0);
    if (::pthread_mutex_unlock(&s->mutex) != 0) {
      set_last_error(kErrorNotOwner);
      return false;
    }
    block_->held_here.fetch_sub(1);
    signal_waiters(s);
    sweep_orphans();
    return true;
  }

 private:
  // Turns a lock answer into a wait result and records the new owner.
  WaitResult taken(int rc) {
    Shared* s = shared();
    switch (rc) {
      case 0:
      case EOWNERDEAD: {
        bool abandoned = rc == EOWNERDEAD || at(s->abandoned_pending).exchange(0) != 0;
        if (rc == EOWNERDEAD) {
          ::pthread_mutex_consistent(&s->mutex);
          at(s->abandoned_pending).store(0);
        }
        s->recursion = 1;
        at(s->owner_pid).store(this_pid());
        at(s->owner_tid).store(this_tid());
        block_->held_here.fetch_add(1);
        return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
      }
      case EDEADLK:  // ours already: one more level
        if (s->recursion == 0xFFFFFFFFu) {
          set_last_error(ERROR_INVALID_PARAMETER);
          return WaitResult::Failed;
        }
        ++s->recursion;
        return WaitResult::Signaled;
      case EBUSY:
      case ETIMEDOUT:
        set_last_error(WAIT_TIMEOUT);
        return WaitResult::Timeout;
      default:
        set_last_error(ERROR_INVALID_HANDLE);
        return WaitResult::Failed;
    }
  }

  // owner_tid can be stale when the owner died and its thread number came
  // back; ask the lock itself.
  bool owned_by_caller() {
    Shared* s = shared();
    int rc = ::pthread_mutex_trylock(&s->mutex);
    if (rc == EDEADLK) return true;
    if (rc == 0 || rc == EOWNERDEAD) {
      // Not ours, and we just took it: give it back untouched, keeping the
      // news of a dead owner for the next acquirer.
      if (rc == EOWNERDEAD) {
        at(s->abandoned_pending).store(1);
        ::pthread_mutex_consistent(&s->mutex);
      }
      ::pthread_mutex_unlock(&s->mutex);
      signal_waiters(s);
    }
    return false;
  }
};

class EventImpl final : public NamedEvent, public Core {
 public:
  EventImpl(std::unique_ptr<Block> b, std::string_view name) : Core(std::move(b)) {
    name_ = std::string(name);
    wait_core_ = static_cast<Core*>(this);
  }

  WaitResult wait(std::uint32_t ms) override { return wait_one(ms); }

  WaitResult try_take() override {
    Shared* s = shared();
    if (s->manual_reset) return at(s->signaled).load() ? WaitResult::Signaled : WaitResult::Timeout;
    std::uint32_t one = 1;
    return at(s->signaled).compare_exchange_strong(one, 0) ? WaitResult::Signaled : WaitResult::Timeout;
  }

  bool set() override {
    Shared* s = shared();
    at(s->signaled).store(1);
    signal_waiters(s);
    return true;
  }

  bool reset() override {
    at(shared()->signaled).store(0);
    return true;
  }
};

class SemaphoreImpl final : public NamedSemaphore, public Core {
 public:
  SemaphoreImpl(std::unique_ptr<Block> b, std::string_view name) : Core(std::move(b)) {
    name_ = std::string(name);
    wait_core_ = static_cast<Core*>(this);
  }

  WaitResult wait(std::uint32_t ms) override { return wait_one(ms); }

  WaitResult try_take() override {
    auto count = at(shared()->count);
    std::int32_t c = count.load();
    while (c > 0) {
      if (count.compare_exchange_weak(c, c - 1)) return WaitResult::Signaled;
    }
    return WaitResult::Timeout;
  }

  bool release(long n, long* previous) override {
    Shared* s = shared();
    if (n <= 0) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return false;
    }
    auto count = at(s->count);
    std::int32_t c = count.load();
    do {
      if (n > static_cast<long>(s->maximum) - c) {
        set_last_error(kErrorTooManyPosts);
        return false;
      }
    } while (!count.compare_exchange_weak(c, static_cast<std::int32_t>(c + n)));
    if (previous) *previous = c;
    signal_waiters(s);
    return true;
  }
};

class MappingImpl final : public FileMapping, public Holder {
 public:
  MappingImpl(std::unique_ptr<Block> b, std::string_view name) : Holder(std::move(b)) { name_ = std::string(name); }
  void* data() override { return block_->data(); }
  std::size_t size() const override { return static_cast<std::size_t>(shared()->data_size); }
};

std::string state_of(Shared& s) {
  switch (static_cast<Kind>(s.kind)) {
    case Kind::Mutex: {
      std::uint32_t pid = at(s.owner_pid).load();
      if (pid == 0) return "free";
      bool alive = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
      return (alive ? "owned by " : "abandoned by ") + std::to_string(pid);
    }
    case Kind::Event:
      return std::string(at(s.signaled).load() ? "signalled" : "clear") +
             (s.manual_reset ? ", manual reset" : ", auto reset");
    case Kind::Semaphore:
      return "count " + std::to_string(at(s.count).load()) + "/" + std::to_string(s.maximum);
    case Kind::Mapping:
      return "size " + std::to_string(s.data_size);
    default:
      return "";
  }
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Mutex:
      return "mutex";
    case Kind::Event:
      return "event";
    case Kind::Semaphore:
      return "semaphore";
    case Kind::Mapping:
      return "mapping";
    default:
      return "?";
  }
}

template <typename Impl, typename Api>
std::unique_ptr<Api> make(std::string_view name, Kind kind, const Init* init, bool* existed) {
  auto b = attach(name, kind, init, existed);
  if (!b) return nullptr;
  std::uint32_t err = last_error();
  std::unique_ptr<Api> out = std::make_unique<Impl>(std::move(b), name);
  set_last_error(err);
  return out;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::create(std::string_view name, bool initial_owner, bool* existed) {
  Init init{Kind::Mutex};
  init.initial_owner = initial_owner;
  return make<MutexImpl, NamedMutex>(name, Kind::Mutex, &init, existed);
}

std::unique_ptr<NamedMutex> NamedMutex::open(std::string_view name) {
  return make<MutexImpl, NamedMutex>(name, Kind::Mutex, nullptr, nullptr);
}

std::unique_ptr<NamedEvent> NamedEvent::create(std::string_view name, bool manual_reset, bool initial_state,
                                               bool* existed) {
  Init init{Kind::Event};
  init.manual_reset = manual_reset;
  init.initial_state = initial_state;
  return make<EventImpl, NamedEvent>(name, Kind::Event, &init, existed);
}

std::unique_ptr<NamedEvent> NamedEvent::open(std::string_view name) {
  return make<EventImpl, NamedEvent>(name, Kind::Event, nullptr, nullptr);
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::create(std::string_view name, long initial, long maximum,
                                                       bool* existed) {
  if (maximum <= 0 || maximum > INT32_MAX || initial < 0 || initial > maximum) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Init init{Kind::Semaphore};
  init.initial = initial;
  init.maximum = maximum;
  return make<SemaphoreImpl, NamedSemaphore>(name, Kind::Semaphore, &init, existed);
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::open(std::string_view name) {
  return make<SemaphoreImpl, NamedSemaphore>(name, Kind::Semaphore, nullptr, nullptr);
}

std::unique_ptr<FileMapping> FileMapping::create(std::string_view name, std::size_t size, bool* existed) {
  if (size == 0 || size > (std::size_t{1} << 40)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Init init{Kind::Mapping};
  init.data_size = size;
  return make<MappingImpl, FileMapping>(name, Kind::Mapping, &init, existed);
}

std::unique_ptr<FileMapping> FileMapping::open(std::string_view name) {
  return make<MappingImpl, FileMapping>(name, Kind::Mapping, nullptr, nullptr);
}

std::unique_ptr<Waitable> open_waitable(std::string_view name) {
  if (name.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = attach(name, Kind::Any, nullptr, nullptr);
  if (!b) return nullptr;
  switch (static_cast<Kind>(b->sh()->kind)) {
    case Kind::Mutex:
      return std::make_unique<MutexImpl>(std::move(b), name);
    case Kind::Event:
      return std::make_unique<EventImpl>(std::move(b), name);
    case Kind::Semaphore:
      return std::make_unique<SemaphoreImpl>(std::move(b), name);
    default:
      detach(std::move(b));
      set_last_error(ERROR_INVALID_HANDLE);
      return nullptr;
  }
}

WaitResult wait_any(std::span<Waitable* const> objects, std::uint32_t ms, std::size_t* index) {
  std::size_t n = objects.size();
  if (n == 0 || n > kMaxWaitObjects) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return WaitResult::Failed;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!objects[i]) {
      set_last_error(ERROR_INVALID_HANDLE);
      return WaitResult::Failed;
    }
  }
  if (n == 1) {
    // One object: its own wait, which blocks in the mutex itself for a mutex.
    WaitResult r = objects[0]->wait(ms);
    if (index && (r == WaitResult::Signaled || r == WaitResult::Abandoned)) *index = 0;
    return r;
  }
  // The scan server's main loop waits here for every request: the cores are
  // taken from the handles as they stand, without a run-time type look-up.
  Core* cores[kMaxWaitObjects];
  for (std::size_t i = 0; i < n; ++i) cores[i] = static_cast<Core*>(objects[i]->wait_core_);
  return wait_cores(cores, objects.data(), n, ms, index);
}

std::vector<NamedObjectInfo> list_named_objects() {
  std::vector<NamedObjectInfo> out;
  std::string dir = named_dir();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') files.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto b = attach_path(dir + "/" + f, "", Kind::Any, nullptr, nullptr);
    if (!b) continue;
    Shared& s = *b->sh();
    out.push_back({kind_name(static_cast<Kind>(s.kind)), std::string(s.name, s.name_len), state_of(s)});
    detach(std::move(b));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

void remove_dead_named_objects() {
  // Attaching to a file decides on the way whether anybody still holds it.
  (void)list_named_objects();
}

}  // namespace px
