// Path text and attachment-name helpers: directory parts, slashes, the
// attachment-name normaliser with its double-extension test, temporary
// names and the copy-buffer allocator.
#include <cstdlib>
#include <new>
#include <string>

#include "platform/text.h"
#include "utility/general.h"

namespace px {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Last '/' or '\' (and, where asked, ':'), npos when there is none.
std::size_t last_separator(const std::string& s, bool colon_too) {
  for (std::size_t i = s.size(); i > 0; --i) {
    const char c = s[i - 1];
    if (is_separator(c) || (colon_too && c == ':')) return i - 1;
  }
  return std::string::npos;
}

// Takes unsigned char so that bytes from 0x80 up compare as such where plain char is signed.
bool strippable_tail(unsigned char c, bool allow_high) {
  switch (c) {
    case '.':
    case ' ':
    case '"':
    case ';':
    case '\\':
    case '/':
    case ':':
      return true;
    default:
      return c >= 0x80 && !allow_high;
  }
}

constexpr std::size_t kFullNameLimit = 248;

}  // namespace

void getdirectory(const std::string& path, std::string& out) {
  const std::size_t sep = last_separator(path, false);
  if (sep == std::string::npos) {
    out = "/";
    return;
  }
  out = path.substr(0, sep + 1);
}

// An empty path stays empty; a slash would turn it into the root directory.
void addslash(std::string& path) {
  if (!path.empty() && !is_separator(path.back())) path += '/';
}

void removeslash(std::string& path) {
  if (!path.empty() && is_separator(path.back())) path.pop_back();
}

// Changes the caller's path as well: ASCII letters become capitals and dots in the name except the
// last become "_". "/x.y/file" keeps its dot, since that lies before the name.
std::string getfnptr(std::string& path) {
  for (char& c : path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  const std::size_t sep = last_separator(path, true);
  const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
  const std::size_t last_dot = path.rfind('.');
  if (last_dot != std::string::npos && last_dot >= start) {
    for (std::size_t i = start; i < last_dot; ++i) {
      if (path[i] == '.') path[i] = '_';
    }
  }
  return path.substr(start);
}

// Returns 1 for a double extension, which means at least two dots in the scanned text and exactly
// three counted characters after each: "readme.txt.exe" gives 1, "a.html.exe" 0. The scan runs
// from the back, dots but the last become "_" in path, and name receives the lower-case form
// without quotes and slashes. A given fullName keeps the directory text in the scan.
int getfn_with(std::string& path, std::string& name, std::string* fullName, bool allow_high, bool ascii_only) {
  processmystring1(path);
  std::size_t first = 0;
  while (first < path.size() && path[first] == '"') ++first;

  std::size_t start = first;
  if (fullName == nullptr) {
    const std::size_t sep = last_separator(path, true);
    if (sep != std::string::npos && sep + 1 > start) start = sep + 1;
  }

  std::size_t end = path.size();
  while (end > first && strippable_tail(static_cast<unsigned char>(path[end - 1]), allow_high)) --end;
  path.erase(end);
  if (start > end) start = end;

  int counter = 0;
  bool dot_seen = false, bad_segment = false, result = false, copied = false;
  for (std::size_t i = end; i > start; --i) {
    char& c = path[i - 1];
    // Noted before c is rewritten, since the count below still has to treat this position as a
    // dot.
    const bool is_dot = c == '.';
    if (is_dot && dot_seen) {
      if (!bad_segment) {
        // Copied before the first dot is changed, so fullName has the original spelling. With
        // fewer than two dots it is not written.
        if (fullName != nullptr && !copied) {
          *fullName = path.substr(start, std::min(end - start, kFullNameLimit));
          copied = true;
        }
        result = true;
      }
      c = '_';
    }
    if (c != '"' && c != '\\' && c != '/') ++counter;
    if (is_dot) {
      dot_seen = true;
      // Three characters plus the dot make 4. One other length spoils the result for good: in
      // "a.b.c.txt.exe" the ".c" clears the 1 that ".txt" had earned.
      if (counter != 4) {
        bad_segment = true;
        result = false;
      }
      counter = 0;
    }
  }

  name.clear();
  for (std::size_t i = start; i < end; ++i) {
    const char c = path[i];
    if (c == '"' || c == '\\' || c == '/') continue;
    name += ascii_only ? px::ascii_lower(c) : static_cast<char>(ansi_tolower(static_cast<unsigned char>(c)));
  }
  return result ? 1 : 0;
}

namespace {

bool allow_msb() {
  std::uint32_t allow = 0;
  return GetValueFromTarnbridge("AllowMSB", allow) && allow == 1;
}

}  // namespace

int getfn(std::string& path, std::string& name, std::string* fullName) {
  return getfn_with(path, name, fullName, allow_msb());
}

int getfn_shown(std::string& path, std::string& name) { return getfn_with(path, name, nullptr, allow_msb(), true); }

// Appends up to eight digits: 12345 and 30000 with seed 5 give "1234530005", cut to "12345300".
// Only text is made, no file.
void creattemp1(std::string& path, int seed) {
  if (path.empty()) path = "/";
  const int first = std::rand() % 32768;
  const int second = std::rand() % 32768;
  std::string digits = std::to_string(second) + std::to_string(first + seed);
  if (digits.size() > 8) digits.resize(8);
  path += digits;
}

// Tries 25000 bytes and goes down in steps of 1000 to 1000, then settles for a single byte. The
// returned size is the capacity; 0 leaves buffer null.
std::size_t getmemforcopy(std::unique_ptr<char[]>& buffer) {
  buffer.reset();
  for (std::size_t size = 25000; size >= 1000; size -= 1000) {
    buffer.reset(new (std::nothrow) char[size]);
    if (buffer) return size;
  }
  buffer.reset(new (std::nothrow) char[1]);
  return buffer ? 1 : 0;
}

}  // namespace px
