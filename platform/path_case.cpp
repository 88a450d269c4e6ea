#include "platform/path_case.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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
bool find_in_dir(const std::string& dir, const std::string& name, std::string* found,
                 const DirState* known = nullptr) {
  const std::string d_path = dir.empty() ? "/" : dir;
  int letters = 0;
  for (char c : name) letters += is_letter(c) ? 1 : 0;
  if (letters == 0) return false;  // one spelling only, and it is missing
  DirState state;
  if (known) state = *known;
  else if (!dir_state(d_path, &state)) return false;
  const struct stat& st = state.st;
  // A directory read costs about one lookup per 256 bytes of directory.
  if (letters <= kMaxProbeLetters &&
      (letters <= 3 || (1l << letters) * 256 <= static_cast<long>(st.st_size))) {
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
  if (path.empty() || exists_exact(path)) return false;
  const size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0 || last + 1 >= path.size()) return false;
  const std::string leaf = path.substr(last + 1);
  const std::string dir = path.substr(0, last);
  DirState state;
  if (leaf == "." || leaf == ".." || !dir_state(dir, &state)) return false;
  std::string found;
  return !find_in_dir(dir, leaf, &found, &state);
}

std::string resolve_case(std::string_view raw) {
  std::string path = to_native_separators(raw);
  if (path.empty() || exists_exact(path)) return path;

  // Usually only the last name is missing: its directory exists as given.
  const size_t last = path.rfind('/');
  if (last != std::string::npos && last + 1 < path.size()) {
    const std::string leaf = path.substr(last + 1);
    const std::string dir = last == 0 ? "/" : path.substr(0, last);
    DirState state;
    if (leaf != "." && leaf != ".." && dir_state(dir, &state)) {
      std::string found;
      if (find_in_dir(dir, leaf, &found, &state)) return (last == 0 ? "/" : dir + "/") + found;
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
