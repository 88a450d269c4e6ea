#include "platform/pathcase.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace px {

std::string to_native_separators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

namespace {

bool exists_exact(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Finds an entry of `dir` whose name equals `name` ignoring case.
bool find_in_dir(const std::string& dir, const std::string& name, std::string* found) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "/" : dir.c_str()), ::closedir);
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
