#include "platform/path_case.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/time_scale.h"

namespace px {

std::string to_native_separators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace {

bool exists_exact(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Most letters a name may have for its spellings to be tried one by one
// (2^n names) rather than the directory read.
constexpr int kMaxProbeLetters = 12;

// Tries the spellings of `name` in byte order (upper case sorts first, so a
// counter with the first letter as its highest bit, 0 for upper case, runs
// through them in that order) and stops at the first that exists. The
// exact spelling is known to be missing.
bool probe_spellings(int dfd, const std::string& name, int letters, std::string* found) {
  std::vector<size_t> at;
  at.reserve(static_cast<size_t>(letters));
  for (size_t i = 0; i < name.size(); ++i)
    if (is_letter(name[i])) at.push_back(i);
  std::string cand = name;
  const unsigned long total = 1ul << letters;
  for (unsigned long mask = 0; mask < total; ++mask) {
    for (int j = 0; j < letters; ++j) {
      char c = name[at[static_cast<size_t>(j)]];
      bool lower = (mask >> (letters - 1 - j)) & 1u;
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      cand[at[static_cast<size_t>(j)]] = c;
    }
    if (cand == name) continue;
    struct stat st;
    if (::fstatat(dfd, cand.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *found = cand;
      return true;
    }
  }
  return false;
}

// Listings of directories that have settled: a name looked up there again
// costs one stat of the directory while it stays unchanged. A directory's
// change time moves with every entry made, renamed or removed in it, and
// cannot be set by hand. A listing is kept only when that time lies well
// before the reading began (more than the file system's clock step), so any
// change during or after the reading shows as a new change time. Times with
// fractions of a second come from the kernel's clock, which lags by one
// tick at most; whole seconds may be a file system that keeps no finer
// times (two seconds on some; tests shorten that wait, never below the
// other).
constexpr long long kSettledMs = 2000;
constexpr long long kSettledFineNs = 100'000'000LL;
constexpr std::size_t kMaxCachedEntries = 10000;
constexpr std::size_t kMaxCachedDirs = 16;

struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec ctime {};
  struct timespec mtime {};
  std::unordered_map<std::string, std::string> names;  // lower case -> first in byte order
};

struct ListingCache {
  std::mutex lock;
  std::unordered_map<std::string, Listing> dirs;
};

ListingCache& Listings() {
  static ListingCache* cache = new ListingCache;  // never destroyed: used until exit
  return *cache;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_state(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && same_time(l.ctime, st.st_ctim) && same_time(l.mtime, st.st_mtim);
}

long long ns_of(const struct timespec& ts) { return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec; }

// The kept answer for `name` in `dir` whose present state is `st`: nullopt
// when no listing of that state is kept.
std::optional<bool> cached_lookup(const std::string& dir, const struct stat& st, const std::string& name,
                                  std::string* found) {
  ListingCache& cache = Listings();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto it = cache.dirs.find(dir);
  if (it == cache.dirs.end()) return std::nullopt;
  if (!same_state(it->second, st)) {
    cache.dirs.erase(it);
    return std::nullopt;
  }
  auto hit = it->second.names.find(to_lower_ascii(name));
  if (hit == it->second.names.end()) return false;
  *found = hit->second;
  return true;
}

// Reads `dir` (whose state before the reading was `st`, at `started` ns)
// and finds `name` in it; keeps the listing when the directory had settled.
bool read_dir(const std::string& dir, const struct stat& st, long long started, const std::string& name,
              std::string* found) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return false;
  const long long settled = st.st_ctim.tv_nsec != 0 && st.st_mtim.tv_nsec != 0
                                ? kSettledFineNs
                                : std::max(kSettledFineNs, test_scaled_ms(kSettledMs) * 1'000'000LL);
  const bool keep = ns_of(st.st_ctim) + settled < started && ns_of(st.st_mtim) + settled < started;
  Listing listing;
  bool any = false;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (iequals(entry, name) && (!any || entry < *found)) {
      *found = std::string(entry);
      any = true;
    }
    if (keep && listing.names.size() <= kMaxCachedEntries) {
      auto [slot, fresh] = listing.names.emplace(to_lower_ascii(entry), std::string(entry));
      if (!fresh && entry < slot->second) slot->second = std::string(entry);
    }
  }
  if (keep && listing.names.size() <= kMaxCachedEntries) {
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    listing.ctime = st.st_ctim;
    listing.mtime = st.st_mtim;
    ListingCache& cache = Listings();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.dirs.size() >= kMaxCachedDirs && cache.dirs.find(dir) == cache.dirs.end()) cache.dirs.clear();
    cache.dirs[dir] = std::move(listing);
  }
  return any;
}

// Watched listings: a directory looked into is read once and then kept up
// to date by the kernel's change notices (inotify), which are queued before
// the call that made the change returns. A look-up there costs one stat of
// the directory (is it still the directory that was read?) and one read of
// the notices, never a look at a missing name: a file another program makes
// is seen at the very next look-up, a name found free stays free until an
// entry of that name appears. Only on file systems whose changes all pass
// through this machine's kernel (not on network file systems); elsewhere,
// or when the process may not watch more, the settled listings above serve.
constexpr std::size_t kMaxWatchedDirs = 16;
constexpr std::size_t kMaxMissingPaths = 256;
// Directories larger than this are not read whole for one look-up.
constexpr long kMaxWatchedDirBytes = 1L << 19;

// The names of one directory, by lower case; each with the spellings
// present (usually one).
struct Names {
  std::unordered_map<std::string, std::vector<std::string>> by_lower;
  std::size_t count = 0;

  void add(std::string_view exact) {
    auto& spellings = by_lower[to_lower_ascii(exact)];
    if (std::find(spellings.begin(), spellings.end(), exact) != spellings.end()) return;
    spellings.emplace_back(exact);
    ++count;
  }
  void remove(std::string_view exact) {
    auto it = by_lower.find(to_lower_ascii(exact));
    if (it == by_lower.end()) return;
    auto spelling = std::find(it->second.begin(), it->second.end(), exact);
    if (spelling == it->second.end()) return;
    it->second.erase(spelling);
    --count;
    if (it->second.empty()) by_lower.erase(it);
  }
  // The entry that `name` finds: itself when present, else the first in
  // byte order of its other spellings.
  bool find(const std::string& name, std::string* found) const {
    auto it = by_lower.find(to_lower_ascii(name));
    if (it == by_lower.end()) return false;
    const std::vector<std::string>& spellings = it->second;
    if (std::find(spellings.begin(), spellings.end(), name) != spellings.end()) {
      *found = name;
      return true;
    }
    *found = *std::min_element(spellings.begin(), spellings.end());
    return true;
  }
};

struct Watched {
  dev_t dev = 0;
  ino_t ino = 0;
  Names names;
};

struct WatchCache {
  std::mutex lock;
  int fd = -2;  // -2: not opened yet; -1: not available
  std::unordered_map<int, Watched> by_wd;
  std::unordered_map<std::string, int> wd_of_dir;
  // Paths last found missing in a watched directory: asked again, they are
  // answered from its listing before anything is looked at.
  std::unordered_set<std::string> missing;
  // Directories found to hold too many entries to keep (device, inode).
  std::vector<std::pair<dev_t, ino_t>> too_large;
};

WatchCache* watch_cache = nullptr;

// A child made by fork() shares the notices of its parent's watches; should
// it read them, the parent would miss changes. The child starts afresh
// (what it inherited is left as it was, its descriptor closed).
void start_afresh_in_child() {
  const int inherited = watch_cache->fd;
  watch_cache = new WatchCache;
  if (inherited >= 0) ::close(inherited);
}

WatchCache& Watches() {
  static const bool made = [] {
    watch_cache = new WatchCache;  // never destroyed: used until exit
    ::pthread_atfork(nullptr, nullptr, start_afresh_in_child);
    return true;
  }();
  (void)made;
  return *watch_cache;
}

void forget_watch(WatchCache& c, int wd, bool remove_watch) {
  if (remove_watch) ::inotify_rm_watch(c.fd, wd);
  c.by_wd.erase(wd);
  for (auto it = c.wd_of_dir.begin(); it != c.wd_of_dir.end();)
    it = it->second == wd ? c.wd_of_dir.erase(it) : std::next(it);
}

void forget_all(WatchCache& c) {
  for (const auto& [wd, listing] : c.by_wd) ::inotify_rm_watch(c.fd, wd);
  c.by_wd.clear();
  c.wd_of_dir.clear();
  c.missing.clear();
}

// Applies every change notice queued so far. False when the notices cannot
// be read (every listing is then dropped).
bool drain(WatchCache& c) {
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) {
      forget_all(c);
      return false;
    }
    for (ssize_t at = 0; at < n;) {
      struct inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof ev;
      at += static_cast<ssize_t>(sizeof ev + ev.len);
      if (ev.mask & IN_Q_OVERFLOW) {
        forget_all(c);
        continue;
      }
      auto it = c.by_wd.find(ev.wd);
      if (it == c.by_wd.end()) continue;  // a watch already given up
      if (ev.mask & IN_IGNORED) {
        forget_watch(c, ev.wd, false);
      } else if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        forget_watch(c, ev.wd, true);
      } else if (ev.len > 0 && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
        it->second.names.add(std::string_view(name, ::strnlen(name, ev.len)));
        if (it->second.names.count > kMaxCachedEntries) forget_watch(c, ev.wd, true);
      } else if (ev.len > 0 && (ev.mask & (IN_DELETE | IN_MOVED_FROM))) {
        it->second.names.remove(std::string_view(name, ::strnlen(name, ev.len)));
      }
    }
  }
}

bool local_file_system(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0x794C7630UL:  // overlayfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
      return true;
    default:
      return false;
  }
}

// The watched listing's answer for `name` in `dir`: nullopt when `dir` is
// not watched (or no longer the directory that was read).
std::optional<bool> watched_lookup(WatchCache& c, const std::string& dir, const std::string& name, std::string* found) {
  if (c.fd < 0 || c.wd_of_dir.count(dir) == 0) return std::nullopt;
  if (!drain(c)) return std::nullopt;
  auto at = c.wd_of_dir.find(dir);
  if (at == c.wd_of_dir.end()) return std::nullopt;
  auto it = c.by_wd.find(at->second);
  if (it == c.by_wd.end()) return std::nullopt;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
    c.wd_of_dir.erase(at);  // the path names another directory now
    return std::nullopt;
  }
  return it->second.names.find(name, found);
}

// Starts watching `dir` (state `st`) and reads it; the answer for `name`,
// or nullopt when it cannot be watched.
std::optional<bool> watch_and_read(WatchCache& c, const std::string& dir, const struct stat& st,
                                   const std::string& name, std::string* found) {
  if (c.fd == -2) c.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (c.fd < 0 || st.st_size > kMaxWatchedDirBytes) return std::nullopt;
  if (std::find(c.too_large.begin(), c.too_large.end(), std::make_pair(st.st_dev, st.st_ino)) != c.too_large.end())
    return std::nullopt;
  if (!local_file_system(dir)) return std::nullopt;
  if (c.by_wd.size() >= kMaxWatchedDirs) forget_all(c);
  const int wd = ::inotify_add_watch(c.fd, dir.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return std::nullopt;
  auto known = c.by_wd.find(wd);
  if (known == c.by_wd.end() || known->second.dev != st.st_dev || known->second.ino != st.st_ino) {
    // Read after the watch is in place: a change during the reading is
    // applied from its notice afterwards (the last notice of a name wins).
    Watched listing;
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) {
      ::inotify_rm_watch(c.fd, wd);
      c.by_wd.erase(wd);
      return std::nullopt;
    }
    while (struct dirent* e = ::readdir(d.get())) {
      std::string_view entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      listing.names.add(entry);
    }
    if (listing.names.count > kMaxCachedEntries) {
      ::inotify_rm_watch(c.fd, wd);
      c.by_wd.erase(wd);
      if (c.too_large.size() >= kMaxWatchedDirs) c.too_large.clear();
      c.too_large.emplace_back(st.st_dev, st.st_ino);
      std::string first;
      const bool any = listing.names.find(name, &first);
      if (any) *found = first;
      return any;
    }
    c.by_wd[wd] = std::move(listing);
  }
  c.wd_of_dir[dir] = wd;
  if (!drain(c)) return std::nullopt;
  auto it = c.by_wd.find(wd);
  if (it == c.by_wd.end()) return std::nullopt;
  return it->second.names.find(name, found);
}

// Remembers that `path` (whose directory is watched) was found missing.
void note_missing(WatchCache& c, const std::string& path) {
  if (c.missing.size() >= kMaxMissingPaths) c.missing.clear();
  c.missing.insert(path);
}

// A directory's state and the moment just before it was taken.
struct DirState {
  struct stat st {};
  long long at = 0;
};

// Stats `dir`; false when it is not a directory.
bool dir_state(const std::string& dir, DirState* state) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  state->at = ns_of(now);
  return ::stat(dir.c_str(), &state->st) == 0 && S_ISDIR(state->st.st_mode);
}

// Finds an entry of `dir` whose name equals `name` ignoring case (the first
// in byte order when several do). A name with few letters has few other
// spellings: those are looked up directly, which costs the same in a
// directory of ten entries as in one of ten thousand. Otherwise, or when
// the directory is small enough that reading it is cheaper, it is read, or
// its kept listing answers while the directory is unchanged.
// `known`: the directory's state when the caller has just taken it.
bool find_in_dir(const std::string& dir, const std::string& name, std::string* found, const DirState* known = nullptr) {
  const std::string d_path = dir.empty() ? "/" : dir;
  int letters = 0;
  for (char c : name) letters += is_letter(c) ? 1 : 0;
  if (letters == 0) return false;  // one spelling only, and it is missing
  WatchCache& watches = Watches();
  {
    std::lock_guard<std::mutex> guard(watches.lock);
    if (std::optional<bool> kept = watched_lookup(watches, d_path, name, found)) return *kept;
  }
  DirState state;
  if (known)
    state = *known;
  else if (!dir_state(d_path, &state))
    return false;
  const struct stat& st = state.st;
  {
    std::lock_guard<std::mutex> guard(watches.lock);
    if (std::optional<bool> kept = watch_and_read(watches, d_path, st, name, found)) return *kept;
  }
  // A directory read costs about one lookup per 256 bytes of directory.
  if (letters <= kMaxProbeLetters && (letters <= 3 || (1l << letters) * 256 <= static_cast<long>(st.st_size))) {
    int dfd = ::open(d_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    const bool any = probe_spellings(dfd, name, letters, found);
    ::close(dfd);
    return any;
  }
  if (std::optional<bool> kept = cached_lookup(d_path, st, name, found)) return *kept;
  return read_dir(d_path, st, state.at, name, found);
}

}  // namespace

bool name_is_free(std::string_view raw) {
  const std::string path = to_native_separators(raw);
  if (path.empty()) return false;
  const size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0 || last + 1 >= path.size()) return false;
  const std::string leaf = path.substr(last + 1);
  const std::string dir = path.substr(0, last);
  if (leaf == "." || leaf == "..") return false;
  std::string found;
  {
    // A watched directory answers without a look at the name.
    WatchCache& watches = Watches();
    std::lock_guard<std::mutex> guard(watches.lock);
    if (std::optional<bool> kept = watched_lookup(watches, dir, leaf, &found)) return !*kept;
  }
  if (exists_exact(path)) return false;
  DirState state;
  if (!dir_state(dir, &state)) return false;
  return !find_in_dir(dir, leaf, &found, &state);
}

std::optional<bool> any_entry_named(const std::string& dir, const std::vector<std::string>& names) {
  if (names.empty()) return false;
  WatchCache& watches = Watches();
  std::lock_guard<std::mutex> guard(watches.lock);
  std::string found;
  if (!watched_lookup(watches, dir, names.front(), &found)) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    if (!watch_and_read(watches, dir, st, names.front(), &found)) return std::nullopt;
  }
  auto at = watches.wd_of_dir.find(dir);
  if (at == watches.wd_of_dir.end()) return std::nullopt;
  auto it = watches.by_wd.find(at->second);
  if (it == watches.by_wd.end()) return std::nullopt;
  for (const std::string& name : names)
    if (it->second.names.find(name, &found)) return true;
  return false;
}

void remember_missing(std::string_view raw) {
  const std::string path = to_native_separators(raw);
  const size_t last = path.rfind('/');
  if (last == std::string::npos || last + 1 >= path.size()) return;
  WatchCache& watches = Watches();
  std::lock_guard<std::mutex> guard(watches.lock);
  // Only where a listing is kept; one made since is found at the next
  // look-up, which reads the change notices first.
  if (watches.wd_of_dir.count(last == 0 ? "/" : path.substr(0, last)) != 0) note_missing(watches, path);
}

bool known_missing(std::string_view raw) {
  const std::string path = to_native_separators(raw);
  WatchCache& watches = Watches();
  std::lock_guard<std::mutex> guard(watches.lock);
  if (watches.missing.empty() || watches.missing.count(path) == 0) return false;
  const size_t last = path.rfind('/');
  std::string found;
  std::optional<bool> kept =
      watched_lookup(watches, last == 0 ? "/" : path.substr(0, last), path.substr(last + 1), &found);
  if (kept && !*kept) return true;
  watches.missing.erase(path);
  return false;
}

std::string resolve_case(std::string_view raw) {
  std::string path = to_native_separators(raw);
  if (path.empty()) return path;
  const size_t last = path.rfind('/');
  const bool has_leaf = last != std::string::npos && last + 1 < path.size();
  if (has_leaf) {
    // A name found missing before is asked of its directory's listing
    // first: while nothing of that name appears there, nothing is looked at.
    WatchCache& watches = Watches();
    std::lock_guard<std::mutex> guard(watches.lock);
    if (watches.missing.count(path) != 0) {
      std::string found;
      std::optional<bool> kept =
          watched_lookup(watches, last == 0 ? "/" : path.substr(0, last), path.substr(last + 1), &found);
      if (kept && !*kept) return path;
      watches.missing.erase(path);
      if (kept) return (last == 0 ? "/" : path.substr(0, last + 1)) + found;
    }
  }
  if (exists_exact(path)) return path;

  // Usually only the last name is missing: its directory exists as given.
  if (has_leaf) {
    const std::string leaf = path.substr(last + 1);
    const std::string dir = last == 0 ? "/" : path.substr(0, last);
    DirState state;
    if (leaf != "." && leaf != ".." && dir_state(dir, &state)) {
      std::string found;
      if (find_in_dir(dir, leaf, &found, &state)) return (last == 0 ? "/" : dir + "/") + found;
      WatchCache& watches = Watches();
      std::lock_guard<std::mutex> guard(watches.lock);
      if (watches.wd_of_dir.count(dir) != 0) note_missing(watches, path);
      return path;
    }
  }

  std::string out;
  size_t pos = 0;
  if (path[0] == '/') {
    out = "";
    pos = 1;
  }
  bool missing = false;  // once a component is missing, the rest cannot exist
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string comp = path.substr(pos, next - pos);
    std::string prefix = out;
    if (!comp.empty()) {
      std::string candidate = (path[0] == '/' || !out.empty()) ? out + "/" + comp : comp;
      if (!missing && comp != "." && comp != ".." && !exists_exact(candidate)) {
        std::string found;
        std::string dir = out.empty() ? (path[0] == '/' ? "/" : ".") : out;
        if (find_in_dir(dir, comp, &found))
          candidate = (path[0] == '/' || !out.empty()) ? out + "/" + found : found;
        else
          missing = true;
      }
      out = candidate;
    } else if (next == path.size() && pos < path.size()) {
      // not reached
    }
    if (next == path.size()) break;
    pos = next + 1;
  }
  if (path.size() > 1 && path.back() == '/') out += '/';
  if (out.empty() && path[0] == '/') out = "/";
  return out;
}

}  // namespace px
