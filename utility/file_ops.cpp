// Presence tests, short names, and the create, rename, move and delete
// helpers of the library, on top of the platform's Win32-style files.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "utility/general.h"

namespace px {

namespace {

constexpr std::size_t kCommandLineCopy = 1000;  // GetWorkingDirectory's buffer
constexpr std::size_t kMoveErrorText = 256;

// The directory is taken by value, so addslash changes a copy and not the caller's string.
std::string joined(std::string dir, const std::string& name) {
  addslash(dir);
  return dir + name;
}

}  // namespace

// On failure `out` is left as it was; callers test the result before they use it.
bool short_path_name(const std::string& path, std::string& out) {
  // 8.3 names are the names themselves; the short form of an existing path
  // is its name as stored on disk.
  if (path.empty() || !px::path_exists(path)) return false;
  out = px::resolve_case(path);
  return true;
}

// gspn and getshrtpath hand over to each other by the first character: a quoted path is handled
// there, any other here, so the calls cannot go round in circles. A trailing slash goes even when
// the path does not exist: "missing/" becomes "missing".
void gspn(std::string& path) {
  if (path.empty()) return;
  if (path.front() == '"') {
    getshrtpath(path);
    return;
  }
  removeslash(path);
  std::string shortened;
  if (short_path_name(path, shortened)) path = shortened;
}

void getshrtpath(std::string& path) {
  if (path.empty() || path.front() != '"') {
    gspn(path);
    return;
  }
  // The quoted part alone is looked up, or the rest of the text when no quote closes it. On
  // success it replaces the whole string, so "dir" -x loses its -x; on failure the string keeps
  // its quotes.
  const std::size_t close = path.find('"', 1);
  const std::string inner = path.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  std::string shortened;
  if (short_path_name(inner, shortened)) path = shortened;
}

// Gives the directory of the program named before the first blank, or an empty text when the line
// is null, starts with a quote or names no existing directory. "bin/engine /M:1 x" is cut to
// "bin/engine", then to "bin".
void GetWorkingDirectory(const char* commandLine, std::string& out) {
  out.clear();
  if (commandLine == nullptr || commandLine[0] == '"') return;
  std::string copy(commandLine);
  if (copy.size() >= kCommandLineCopy) copy.resize(kCommandLineCopy - 1);
  const std::size_t blank = copy.find(' ');
  if (blank != std::string::npos) copy.resize(blank);
  std::string dir;
  getdirectory(copy, dir);
  removeslash(dir);
  // `dir` is not const, so this picks the overload that rewrites it to the name stored on disk:
  // "bin" can come out as "Bin".
  if (isdirpresent(dir) == 1) out = dir;
}

// Returns 0 when a file is found and 1 when not, the reverse of isdirpresent. Without a match the
// size is 0 and the write times are left alone. Only a path holding a blank is rewritten to its
// stored name.
int isfilepresent(std::string& path, std::uint32_t* size, std::uint32_t* writeTimeLow, std::uint32_t* writeTimeHigh) {
  if (size != nullptr) *size = 0;
  if (path.empty()) return 1;
  // A file that stands as written (no wildcard) is answered by one look at
  // it, as the search would find it; anything else is searched for.
  std::vector<px::FindData> entries;
  struct stat st;
  const std::string native = px::to_native_separators(path);
  // On a case-sensitive disk a name typed in another letter case fails the stat and goes on to the
  // search.
  if (native.find_first_of("*?") == std::string::npos && native.back() != '.' && native.back() != '/' &&
      ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    px::FindData found;
    found.size = st.st_size;
    found.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entries.push_back(std::move(found));
    px::set_last_error(px::ERROR_SUCCESS);
  } else {
    entries = px::list_directory(path);
  }
  for (const px::FindData& e : entries) {
    if (e.is_directory) continue;
    if (size != nullptr) *size = static_cast<std::uint32_t>(e.size);
    const std::uint64_t ft = px::to_filetime(e.mtime_ns);
    if (writeTimeLow != nullptr) *writeTimeLow = static_cast<std::uint32_t>(ft);
    if (writeTimeHigh != nullptr) *writeTimeHigh = static_cast<std::uint32_t>(ft >> 32);
    if (path.find(' ') != std::string::npos) {
      std::string shortened;
      if (short_path_name(path, shortened)) path = shortened;
    }
    return 0;
  }
  return 1;
}

int isfilepresent(const std::string& path, std::uint32_t* size, std::uint32_t* writeTimeLow,
                  std::uint32_t* writeTimeHigh) {
  // The copy is not const, so the call below reaches the rewriting overload and the caller's path
  // stays as it is.
  std::string copy = path;
  return isfilepresent(copy, size, writeTimeLow, writeTimeHigh);
}

// Any existing path gives 1, a plain file too; the path is then rewritten to its stored name.
int isdirpresent(std::string& path) {
  std::string shortened;
  if (!short_path_name(path, shortened)) return 0;
  path = shortened;
  return px::get_file_attributes(path) != px::INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

int isdirpresent(const std::string& path) {
  std::string copy = path;
  return isdirpresent(copy);
}

void createfile(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.empty()) return;
  // OpenAlways keeps the contents of a file that already exists.
  px::File f = px::File::open(joined(directory, name), px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE,
                              px::Disposition::OpenAlways);
  f.close();
}

int ChangeAttrib(const std::string& path) { return px::set_file_attributes(path, px::FILE_ATTRIBUTE_NORMAL) ? 0 : 1; }

bool ReplaceFile(const std::string& source, const std::string& target) {
  // The source is checked before the target is touched, so a missing source does not cost the old
  // target. A missing target is no error: the results of the next two calls are ignored and the
  // move decides.
  if (source.empty() || target.empty() || isfilepresent(source) != 0) return false;
  ChangeAttrib(target);
  px::delete_file(target);
  return px::move_file(source, target);
}

int RenameFile(const std::string& source, const std::string& target) { return ReplaceFile(source, target) ? 0 : 1; }

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  ChangeAttrib(path);
  return px::delete_file(path);
}

int myDeleteFile(const std::string& path) { return RemoveFile(path) ? 0 : 1; }

void myDeleteFiles(const std::string& directory, const std::string& pattern) {
  if (directory.empty() || pattern.empty()) return;
  const std::string dir = px::dir_name(joined(directory, pattern));
  // The list is complete before the first delete, so the deletions cannot disturb it. Directories
  // are skipped.
  for (const px::FindData& e : px::list_directory(joined(directory, pattern))) {
    if (e.is_directory) continue;
    const std::string file = px::join_path(dir, e.name);
    ChangeAttrib(file);
    px::delete_file(file);
  }
}

void myDeleteDirectories(const std::string& directory) {
  if (directory.empty()) return;
  px::FileFinder finder;
  px::FindData e;
  const std::string pattern = joined(directory, "*.*");
  const std::string dir = px::dir_name(pattern);
  for (bool more = finder.first(pattern, &e); more; more = finder.next(&e)) {
    // Only the first level is tried, and a directory that is not empty stays.
    if (e.is_directory && e.name != "." && e.name != "..") px::remove_directory(px::join_path(dir, e.name));
    px::sleep_ms(5);
  }
}

// Returns 1 when the file was moved or there is no source to move, and 0 for an empty target or
// when every try failed; errorText is written only in that last case.
int MoveFilex(const std::string& source, const std::string& target, std::string* errorText) {
  if (isfilepresent(source) != 0) return 1;
  if (target.empty()) return 0;
  if (px::move_file(source, target)) return 1;
  const bool target_existed = isfilepresent(target) == 0;
  if (target_existed) ChangeAttrib(target);
  // Up to 40 tries with 40 + 10 ms of sleep each, so about two seconds before giving up. The old
  // target is deleted again in each round, in case something held it open before.
  for (int attempt = 0; attempt < 40; ++attempt) {
    px::sleep_ms(40);
    if (target_existed) px::delete_file(target);
    px::sleep_ms(10);
    if (px::move_file(source, target)) return 1;
  }
  if (errorText != nullptr) GetLastErrorText(*errorText, kMoveErrorText);
  return 0;
}

// The prefix goes in front as it is, so it must bring its own separator. An existing directory
// gives 0.
int makedirectory(const std::string& path, const std::string& prefix) {
  if (path.empty() && prefix.empty()) return 0;
  return px::create_directory(prefix + path) ? 1 : 0;
}

// Copies from the current position of `source` to its end and closes neither file. If the large
// block cannot be had, a smaller one is tried.
bool CopyRest(std::FILE* source, std::FILE* target) {
  static constexpr std::size_t kBlock = 64 * 1024;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kBlock]);
  std::size_t size = kBlock;
  if (!buf) {
    size = 10240;
    buf.reset(new (std::nothrow) char[size]);
    if (!buf) return false;
  }
  for (;;) {
    std::size_t n = std::fread(buf.get(), 1, size, source);
    if (n > 0 && std::fwrite(buf.get(), 1, n, target) != n) return false;
    // A short read means the end or an error, and ferror tells which. With 65536-byte blocks,
    // 100000 bytes take one full read and one of 34464.
    if (n < size) return !std::ferror(source);
  }
}

}  // namespace px
