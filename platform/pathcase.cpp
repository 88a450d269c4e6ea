#include "platform/pathcase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// Finds an entry of `dir` whose name equals `name` ignoring case (the first
// in byte order when several do). A name with few letters has few other
// spellings: those are looked up directly, which costs the same in a
// directory of ten entries as in one of ten thousand. Otherwise, or when
// the directory is small enough that reading it is cheaper, it is read.
bool find_in_dir(const std::string& dir, const std::string& name, std::string* found) {
  const char* d_path = dir.empty() ? "/" : dir.c_str();
  int letters = 0;
  for (char c : name) letters += is_letter(c) ? 1 : 0;
  if (letters == 0) return false;  // one spelling only, and it is missing
  if (letters <= kMaxProbeLetters) {
    int dfd = ::open(d_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    struct stat st;
    // A directory read costs about one lookup per 256 bytes of directory.
    const bool probe = ::fstat(dfd, &st) == 0 &&
                       (letters <= 3 || (1l << letters) * 256 <= static_cast<long>(st.st_size));
    bool any = false;
    if (probe) any = probe_spellings(dfd, name, letters, found);
    ::close(dfd);
    if (probe) return any;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(d_path), ::closedir);
  if (!d) return false;
  bool any = false;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (iequals(entry, name) && (!any || entry < *found)) {
      *found = std::string(entry);
      any = true;
    }
  }
  return any;
}

}  // namespace

std::string resolve_case(std::string_view raw) {
  std::string path = to_native_separators(raw);
  if (path.empty() || exists_exact(path)) return path;

  // Usually only the last name is missing: its directory exists as given.
  const size_t last = path.rfind('/');
  if (last != std::string::npos && last + 1 < path.size()) {
    const std::string leaf = path.substr(last + 1);
    const std::string dir = last == 0 ? "/" : path.substr(0, last);
    struct stat st;
    if (leaf != "." && leaf != ".." && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string found;
      if (find_in_dir(dir, leaf, &found)) return (last == 0 ? "/" : dir + "/") + found;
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
