// Installation and maintenance functions of the utility library.
#include "utility/install.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sysroot.h"
#include "platform/text.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"
#include "utility/win_ini.h"

namespace px {

namespace {

// Maintains a product's entries in WIN.INI, the registry and the file system, and supplies the
// string, list, process and log helpers that such work needs. WIN.INI writes go through
// WriteProfileStringx, which also keeps the Terminal Server mirror in step, so
// RemoveRedundantUninstallEntries and RunIvkupdate record their commands there. Those two chain
// the smaller helpers: they look up a setting, derive a program or directory from it, then change
// the registry or start the updater. The comma-list functions and the word filter split their
// input through CommaItems. The shared state is the last error, which AddToMessageLog prints, so
// log a failure before another call can replace it.
constexpr const char* kTarnbridgeKey = "Software\\Tarnbridge";
constexpr const char* kWinIniMirrorKey = "Software\\Tarnbridge\\WIN.INI";

// Works byte by byte. The cast to unsigned char keeps bytes from 0x80 upwards from reaching
// ansi_tolower as negative numbers.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(ansi_tolower(static_cast<unsigned char>(c)));
  return s;
}

// Calls processcommalist until it sets the position to -1. That last call only signals the end, so
// its item is not stored.
std::vector<std::string> CommaItems(const std::string& list) {
  std::vector<std::string> items;
  std::string item;
  int pos = 0;
  for (;;) {
    processcommalist(list, item, pos);
    if (pos == -1) break;
    items.push_back(item);
  }
  return items;
}

// A value that is present but empty counts as no value, so WriteProfileStringxx will fill it in.
bool WinIniHasValue(const char* section, const char* key) {
  std::string v;
  GetProfileStringx(section, key, "", v, 1000);
  return !v.empty();
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry, WIN.INI and files

bool WriteProfileStringx(const char* section, const char* key, const char* value) {
  // The order matters: the error of the write is saved before the cache flush and restored after
  // it, so a caller that gets false still sees why the write failed, not what the flush left
  // behind.
  const bool written = px::WriteProfileString(section, key, value) != 0;
  const std::uint32_t error = px::last_error();
  FlushProfileCache(nullptr);
  px::set_last_error(error);
  // The mirror follows WIN.INI and is touched only after a successful write. A null section has no
  // mirror key to name, so it ends here too.
  if (!written || !section || !IsTerminalServicesEnabled()) return written;
  const std::string path = std::string(kWinIniMirrorKey) + "\\" + px::trim(section);
  if (!key && !value) {
    px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, path);
    return true;
  }
  // From here on the result is true whatever the registry does, because the return value speaks
  // for WIN.INI alone. A null key with a non-null value gets no further than creating the
  // section's key.
  if (!px::reg_create_key(px::HKEY_LOCAL_MACHINE, path) || !key) return true;
  if (!value) {
    px::reg_delete_value(px::HKEY_LOCAL_MACHINE, path, px::trim(key));
    return true;
  }
  px::reg_set_string(px::HKEY_LOCAL_MACHINE, path, px::trim(key), px::trim(value));
  return true;
}

bool WriteProfileStringxx(const char* section, const char* key, const char* value) {
  // The short circuit means that an existing value is never overwritten. False can therefore only
  // come from a failed write.
  return WinIniHasValue(section, key) || WriteProfileStringx(section, key, value);
}

bool WritePrivateProfileStringxx(const char* section, const char* key, const char* value, const char* iniPath) {
  if (!iniPath) return false;
  // The lookup needs both names. With a null section or key it is skipped and the call goes
  // straight to the write, where a null asks for a removal.
  if (section && key && px::profile_find(iniPath, section, key)) return true;
  return WritePrivateProfileStringx(section, key, value, iniPath);
}

long GetProductPath(std::string& out, const char* name) {
  out.clear();
  const std::string key = std::string(kTarnbridgeKey) + "\\" + (name ? name : "");
  // The result is not checked, because the read that follows decides the outcome. A key that was
  // just created has no "PATH" and so ends in ERROR_FILE_NOT_FOUND.
  px::reg_create_key(px::HKEY_LOCAL_MACHINE, key);
  auto value = px::reg_get_string(px::HKEY_LOCAL_MACHINE, key, "PATH");
  // A store that cannot be read answers with its own code, never as a
  // product without a path.
  if (!value) return static_cast<long>(px::reg_read_failed() ? px::last_error() : px::ERROR_FILE_NOT_FOUND);
  out = *value;
  std::string normal = out;
  gspn(normal);
  addslash(normal);
  // Writing back only on a difference spares the registry a write on later calls, when the stored
  // path is already normalised. The caller gets the normalised text even if storing it fails.
  if (normal != out) {
    px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, "PATH", normal);
    out = normal;
  }
  return static_cast<long>(px::ERROR_SUCCESS);
}

// The mirror key is derived from the short form, and without one nothing is deleted. Call this
// while the file still exists; RemoveRegEntriesLongPath makes no such lookup and takes the path as
// it is spelled.
void RemoveRegEntries(const std::string& path) {
  std::string shortPath;
  if (!short_path_name(path, shortPath)) return;
  px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(shortPath));
}

void RemoveRegEntriesLongPath(const std::string& path) {
  if (path.empty()) return;
  px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, px::ini_mirror_key(path));
}

void DeleteRegistryKey(px::HKEY root, const char* key) {
  // A null or empty name is turned away, so the root is never passed on as the tree to delete.
  if (key && *key) px::reg_delete_tree(root, key);
}

bool CheckIfSubkeyPresent(px::HKEY root, const char* key) { return !px::reg_subkeys(root, key ? key : "").empty(); }

int RegSetValueExx(px::HKEY key, const char* value, px::DWORD reserved, px::DWORD type, const px::BYTE* data,
                   px::DWORD size) {
  px::DWORD old_type = 0, old_size = 0;
  // This first query passes no buffer and asks just for type and size. If it fails, the value
  // counts as absent and is written without a comparison.
  if (px::RegQueryValueEx(key, value, nullptr, &old_type, nullptr, &old_size) == px::ERROR_SUCCESS) {
    bool text = type == px::REG_SZ || type == px::REG_EXPAND_SZ || type == px::REG_MULTI_SZ;
    // Other types, such as a DWORD, are set once: an existing value is kept and 0 returned even
    // when the new data differs.
    if (!text && type != px::REG_BINARY) return 0;
    std::string old(old_size, '\0');
    px::RegQueryValueEx(key, value, nullptr, &old_type, reinterpret_cast<px::BYTE*>(old.data()), &old_size);
    // The second query may report fewer bytes than the first, so the buffer is cut to what was
    // really read before it is compared.
    old.resize(old_size);
    std::string fresh(reinterpret_cast<const char*>(data), size);
    // Stored strings may or may not include their terminating zero. Both sides lose trailing
    // zeros, so "abc" with a terminator equals "abc" without one and causes no write.
    if (text) {
      while (!old.empty() && old.back() == '\0') old.pop_back();
      while (!fresh.empty() && fresh.back() == '\0') fresh.pop_back();
    }
    if (Lower(old) == Lower(fresh)) return 0;
  }
  return px::RegSetValueEx(key, value, reserved, type, data, size) == px::ERROR_SUCCESS ? 1 : 0;
}

int DeleteFileEx(const std::string& path, std::string* errorText) {
  // Makes up to 21 tries with 20 pauses between them, so a file that stays locked costs about 2
  // seconds in pauses.
  for (int attempt = 0; attempt <= 20; ++attempt) {
    if (attempt > 0) px::sleep_ms(100);
    px::set_file_attributes(path, px::FILE_ATTRIBUTE_NORMAL);
    if (px::delete_file(path)) return 1;
    // Waiting cannot help when the file or its directory is missing, so the loop ends early. The
    // result is then 0, unlike DeleteFileX, which counts an absent file as success.
    if (px::last_error() == px::ERROR_FILE_NOT_FOUND || px::last_error() == px::ERROR_PATH_NOT_FOUND) break;
  }
  if (errorText) GetLastErrorText(*errorText);
  return 0;
}

int DeleteFileX(const std::string& path, int seconds) {
  if (!px::file_exists(path)) return 1;
  // Ten tries stand for one second. With 2 seconds there are 20 tries and 19 pauses, about 1.9
  // seconds; 0 or a negative number gives one try without a pause.
  const int tries = seconds <= 0 ? 1 : seconds * 10;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) px::sleep_ms(100);
    px::set_file_attributes(path, px::FILE_ATTRIBUTE_NORMAL);
    // The second test accepts a file that went away by other means between two tries, so a failed
    // delete still counts as success when nothing is left.
    if (px::delete_file(path) || !px::file_exists(path)) return 1;
  }
  return 0;
}

// Drops the result: a caller that must know whether the file is gone uses DeleteFileX.
void DeleteFilex(const std::string& path) { DeleteFileX(path, 2); }

// Works depth first, since a directory can be removed only once it is empty. A missing directory
// is simply left, and an entry that cannot be examined is skipped without stopping the rest.
void DelTree(const std::string& directory) {
  std::string dir = px::resolve_case(directory);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || !px::directory_exists(dir)) return;
  for (const auto& e : px::list_directory(px::join_path(dir, "*"))) {
    std::string p = px::join_path(dir, e.name);
    // lstat describes the link itself, not its target. A link to a directory therefore takes the
    // file branch below and the recursion never enters the tree it points to.
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      DelTree(p);
    } else {
      // Attributes are not changed through a symbolic link, which would concern the file it points
      // to. If delete_file refuses the entry, unlink removes the name directly.
      if (!S_ISLNK(st.st_mode)) px::set_file_attributes(p, px::FILE_ATTRIBUTE_NORMAL);
      if (!px::delete_file(p)) ::unlink(p.c_str());
    }
  }
  if (dir.back() != '.') px::remove_directory(dir);
}

void copyfiles(const std::string& sourceDir, const std::string& pattern, const std::string& targetDir, int overwrite) {
  for (const auto& e : px::list_directory(px::join_path(sourceDir, pattern))) {
    if (e.is_directory) continue;
    // The last argument is true when existing targets must be kept, the reverse of overwrite. Each
    // result is ignored, so one failed copy does not stop the others and the caller is not told.
    px::copy_file(px::join_path(sourceDir, e.name), px::join_path(targetDir, e.name), overwrite == 0);
  }
}

int remove_line_from_file(const std::string& file, const std::string& words, int replace) {
  std::string data;
  if (!px::read_file(file, &data)) return 0;
  std::vector<std::string> list = CommaItems(words);
  std::string kept;
  bool removed = false;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    // A long line is tested and kept in pieces. A line of 4,000 bytes gives pieces starting at 0,
    // 1989 and 3978, the last 22 bytes long; one piece may be dropped while its neighbours stay.
    // The "i == 0" condition lets an empty line through once, so blank lines are kept.
    for (std::size_t i = 0; i < line.size() || i == 0; i += 1989) {
      std::string piece = px::trim(line.substr(i, 1989));
      bool drop = false;
      for (const auto& w : list) drop |= !w.empty() && ifpresent1(piece, w) >= 0;
      if (drop) {
        removed = true;
      } else {
        // Every kept piece ends in CR LF, whatever the source used. A rewritten file thus has
        // uniform line ends, no blanks around its lines, and pieces of a long line on lines of
        // their own.
        kept += piece + "\r\n";
      }
      if (line.size() <= 1989) break;
    }
  }
  // With any other value of replace the file stays untouched and the result only tells whether a
  // line would go. Writing is also skipped when nothing matched, so the reformatting above never
  // reaches such a file.
  if (removed && replace == 1) {
    // The copy is written beside the file and renamed over it.
    std::string copy = file + ".$$$";
    if (px::write_file(copy, kept) && !px::move_file_ex(copy, file, px::MOVEFILE_REPLACE_EXISTING))
      px::delete_file(copy);
  }
  return removed ? 1 : 0;
}

void get_latest_filedate_anyfile(const std::string& directory, std::string& dateText, std::string& path) {
  dateText.clear();
  path.clear();
  const px::FindData* newest = nullptr;
  auto files = px::list_directory(px::join_path(directory, "*"));
  // The comparison is strict, so of several files with the same time the first one listed wins.
  // The pointer stays valid because the list is not changed afterwards.
  for (const auto& f : files)
    if (!f.is_directory && (!newest || f.mtime_ns > newest->mtime_ns)) newest = &f;
  if (!newest) return;
  std::time_t t = static_cast<std::time_t>(newest->mtime_ns / 1000000000);
  struct tm tm;
  ::localtime_r(&t, &tm);
  char buf[64];
  // Numbers are not padded: five past nine in the morning reads "9:5:0". The text is for display,
  // since comparing it as a string would not follow time order.
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%d:%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  dateText = buf;
  path = px::join_path(directory, newest->name);
}

void GetLFN(const std::string& shortPath, std::string& longPath) { longPath = px::resolve_case(shortPath); }

int idp(const std::string& path) {
  std::string s;
  return short_path_name(path, s) ? 1 : 0;
}

namespace {

namespace outside = px::keys::outside;
namespace win_ini = px::keys::win_ini;

// The program of a command line: the quoted path, or the text up to the
// first blank.
std::string ProgramOf(const std::string& command) {
  if (!command.empty() && command[0] == '"') {
    const std::size_t close = command.find('"', 1);
    return command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return command.substr(0, command.find(' '));
}

// A command line with its program in short form, its arguments kept.
std::string ShortCommand(const std::string& command) {
  std::string shortened;
  // A program without a short form leaves the command exactly as it was, so callers get a usable
  // command in either case.
  if (!short_path_name(ProgramOf(command), shortened)) return command;
  if (!command.empty() && command[0] == '"') {
    // Quotes are put back around the short name, and the text after the closing quote, including
    // its leading blank, is appended unchanged. The unquoted case below also keeps the blank.
    const std::size_t close = command.find('"', 1);
    return "\"" + shortened + "\"" + (close == std::string::npos ? "" : command.substr(close + 1));
  }
  const std::size_t blank = command.find(' ');
  return shortened + (blank == std::string::npos ? "" : command.substr(blank));
}

// The family's updater in `dir`, in a directory above it or in its
// "IVKUPDATE" subdirectory; "" when there is none.
std::string FindUpdater(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.empty()) return {};
  // The search order decides which copy runs: the directory itself, then its subdirectory, then
  // the parents from the nearest upwards. The first hit wins.
  for (const std::string& place : {dir, px::join_path(dir, "IVKUPDATE")}) {
    std::string found = px::find_program(place, "IVKUPDATE.EXE");
    if (!found.empty()) return found;
  }
  for (std::string up = px::dir_name(dir); !up.empty(); up = px::dir_name(up)) {
    std::string found = px::find_program(up, "IVKUPDATE.EXE");
    if (!found.empty()) return found;
    // The root is still searched, but the climb must stop there because it has no parent to go on
    // to.
    if (up == "/") break;
  }
  return {};
}

// The updater's files in the temporary directory.
std::vector<std::string> UpdaterTempFiles() {
  const std::string temp = px::temp_path();
  return {px::join_path(temp, "setup"), px::join_path(temp, "ivkupd")};
}

}  // namespace

void RemoveRedundantUninstallEntries(const char* product) {
  if (product == nullptr || *product == '\0') return;
  std::string appVerName;
  // A failed read and a missing value are kept apart: the failure is logged, whereas an empty
  // "AppVerName" ends quietly below. In both cases no entry has been changed yet.
  if (!GetProfileStringx(product, win_ini::kAppVerName.name, "", appVerName, 1000)) {
    AddToMessageLog("RemoveRedundantUninstallEntries",
                    ("WIN.INI cannot be read: " + px::registry_diagnostic()).c_str());
    return;
  }
  if (appVerName.empty()) return;
  const std::string root = outside::kUninstallKey;
  const std::string prefix = product;
  std::vector<std::string> entries;
  std::optional<std::string> keep;
  // The pass only collects names and picks the entry to keep; deletion waits until it has
  // finished. Once one is chosen, later matching names are still collected but their display names
  // are no longer read.
  for (const std::string& name : px::reg_subkeys(px::HKEY_LOCAL_MACHINE, root)) {
    if (name.size() < prefix.size() || !px::iequals(std::string_view(name).substr(0, prefix.size()), prefix)) continue;
    entries.push_back(name);
    if (keep) continue;
    const auto display =
        px::reg_get_string(px::HKEY_LOCAL_MACHINE, root + "\\" + name, outside::kUninstallDisplayName.name);
    if (!display && px::reg_read_failed()) {
      // An entry that cannot be read may be the one to keep: none is
      // taken for redundant.
      AddToMessageLog("RemoveRedundantUninstallEntries",
                      ("the uninstall entry \"" + name + "\" cannot be read: " + px::registry_diagnostic()).c_str());
      return;
    }
    // An entry without a display name holds an empty optional, which never equals the text, so it
    // cannot be chosen. The match is exact, including case.
    if (display == appVerName) keep = name;
  }
  // Without the entry to keep, none of them is taken for redundant.
  if (!keep) return;
  const std::string kept = root + "\\" + *keep;
  if (const auto uninstall = px::reg_get_string(px::HKEY_LOCAL_MACHINE, kept, outside::kUninstallString.name)) {
    // Only WIN.INI receives the short form. The registry's own string is left alone, and the
    // directory for the icon search is taken from that original.
    const std::string command = ShortCommand(*uninstall);
    if (!WriteProfileStringx(product, win_ini::kProductUninstallString.name, command.c_str()))
      AddToMessageLog("RemoveRedundantUninstallEntries", "WIN.INI: the uninstall command could not be recorded");
    std::string dir;
    getdirectory(ProgramOf(*uninstall), dir);
    for (const char* icon : {"lanterc.exe", "lanters.exe", "lanter.exe"}) {
      const std::string found = px::find_program(dir, icon);
      if (found.empty()) continue;
      px::reg_set_string(px::HKEY_LOCAL_MACHINE, kept, outside::kUninstallDisplayIcon.name, "\"" + found + "\",-0");
      break;
    }
  }
  // The removal comes last and spares the kept entry by its exact stored name. A failure to record
  // the command or find an icon does not prevent it.
  for (const std::string& name : entries)
    if (name != *keep) px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, root + "\\" + name);
}

int RunIvkupdate(const char* section) {
  if (section == nullptr) return 0;
  std::string dont;
  GetProfileStringx(section, win_ini::kDontRunIVKUPDATE.name, "", dont, 100);
  if (!dont.empty() && dont[0] == '1') return 0;
  std::string setup;
  GetProfileStringx(win_ini::kIvrelSetupFilePath.section, win_ini::kIvrelSetupFilePath.name, "", setup, 260);
  // The setting may name a file instead of a directory. When no such directory exists, its
  // directory part becomes the start of the search; an empty setting makes FindUpdater return
  // nothing.
  if (!setup.empty() && !px::directory_exists(setup)) {
    std::string dir;
    getdirectory(setup, dir);
    setup = dir;
  }
  const std::string updater = FindUpdater(setup);
  if (updater.empty()) return 0;
  // Leftovers of an earlier run must go first, or the wait after the updater would take them for
  // programs still at work and use up its full 5 seconds. One try each is enough here.
  for (const std::string& f : UpdaterTempFiles()) DeleteFileX(f, 0);
  const std::vector<std::string> argv{updater};
  // The updater is not run when WIN.INI cannot say so around it.
  if (!WriteProfileStringx(win_ini::kIvkupdateReload.section, win_ini::kIvkupdateReload.name, "0") ||
      !WriteProfileStringx(section, win_ini::kIVKUPDATERUN.name, px::join_command_line(argv).c_str())) {
    AddToMessageLog("RunIvkupdate", "WIN.INI cannot be written: the updater was not run");
    return 0;
  }
  // The argument 1 makes startprocess wait for the updater, and 0 is its success result. The loop
  // below polls every 100 ms, at most 50 times, and is skipped entirely when the start failed.
  const bool ran = startprocess(argv, 1) == 0;
  // The updater may leave its setup programs running a little longer.
  for (int i = 0; ran && i < 50; ++i) {
    bool left = false;
    for (const std::string& f : UpdaterTempFiles()) left |= px::file_exists(f);
    if (!left) break;
    px::sleep_ms(100);
  }
  // This happens whether or not the updater ran, so a failed start does not leave the value at 0.
  // Failing here is logged but does not change the result.
  if (!WriteProfileStringx(win_ini::kIvkupdateReload.section, win_ini::kIvkupdateReload.name, "1"))
    AddToMessageLog("RunIvkupdate", "WIN.INI: [IVKUPDATE] Reload could not be set back to 1");
  return ran ? 1 : 0;
}

bool ReplaceFileOnReboot(const char* newFile, const char* target) {
  if (newFile == nullptr || *newFile == '\0') {
    px::set_last_error(px::ERROR_INVALID_PARAMETER);
    return false;
  }
  if (target == nullptr || *target == '\0') return px::delete_file(newFile);
  return px::move_file_ex(newFile, target, px::MOVEFILE_REPLACE_EXISTING | px::MOVEFILE_COPY_ALLOWED);
}

void getprofiledirectory(std::string& out) {
  const bool nt = px::platform_facts().nt_family;
  // Root and setting are chosen by the same flag and must stay paired: the common folder is read
  // from the machine's hive, the user's folder from the current user's.
  const px::SettingKey& key = nt ? outside::kCommonProgramsFolder : outside::kUserProgramsFolder;
  out = px::reg_get_string(nt ? px::HKEY_LOCAL_MACHINE : px::HKEY_CURRENT_USER, key.section, key.name).value_or("");
  removeslash(out);
}

// ---------------------------------------------------------------------------
// Strings and lists

int processmystring(std::string& s) {
  auto b = s.find_first_not_of(" \t");
  s.erase(0, b == std::string::npos ? s.size() : b);
  while (!s.empty() && (s.back() == '\t' || s.back() == ' ' || s.back() == '\n')) s.pop_back();
  s += '\n';
  return static_cast<int>(s.size()) - 1;
}

// "  a b\r\nc" becomes "ab" and gives 1. The line is cut before the blanks are erased, and an
// empty result gives -1.
int processmystring1x(std::string& s) {
  auto b = s.find_first_not_of(" \t");
  s.erase(0, b == std::string::npos ? s.size() : b);
  auto cut = s.find_first_of("\r\n");
  if (cut != std::string::npos) s.resize(cut);
  std::erase_if(s, [](char c) { return c == ' ' || c == '\t'; });
  return static_cast<int>(s.size()) - 1;
}

// Unlike processspacelist this keeps no position, so it yields the first word alone; blank input
// empties the output.
void CopyStringWithSpace(const std::string& source, std::string& out) {
  auto b = source.find_first_not_of(" \t");
  if (b == std::string::npos) {
    out.clear();
    return;
  }
  auto e = source.find_first_of(" \t", b);
  out = source.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Start with position 0 and repeat until it turns -1. For "ab  cd" the calls give "ab" with 2,
// "cd" with 6, then an empty item with -1. A negative position on entry returns at once and leaves
// the item as it was.
void processspacelist(std::string_view list, std::string& item, int& position) {
  if (position < 0) return;
  std::size_t pos = static_cast<std::size_t>(position);
  auto b = list.find_first_not_of(" \t", std::min(pos, list.size()));
  if (b == std::string_view::npos) {
    item.clear();
    position = -1;
    return;
  }
  auto e = list.find_first_of(" \t", b);
  if (e == std::string_view::npos) e = list.size();
  item.assign(list.substr(b, e - b));
  position = static_cast<int>(e);
}

void SortCommaList(std::string& list) {
  auto items = CommaItems(list);
  // The stable sort keeps items that differ only in case in their original order. Duplicates are
  // not removed.
  std::stable_sort(items.begin(), items.end(),
                   [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  list = CommaListText(items);
}

int AddToCommaList(std::string& list, const std::string& item) {
  std::string t = px::trim(item);
  if (t.empty()) return 0;
  for (const auto& i : CommaItems(list))
    if (px::iequals(i, t)) return 0;
  // The comma is added only after existing text, so the first item of an empty or blank list has
  // none before it.
  if (!px::trim(list).empty()) list += ",";
  list += t;
  return 1;
}

int RemoveFromCommaList(std::string& list, const std::string& item) {
  std::string t = px::trim(item);
  auto items = CommaItems(list);
  auto n = std::erase_if(items, [&](const std::string& i) { return px::iequals(i, t); });
  // Without a match the list keeps its exact spelling. After a removal it is rebuilt from its
  // trimmed items, so the spacing of the remaining ones may change too.
  if (n == 0) return 0;
  list = CommaListText(items);
  return 1;
}

void getdatetime_at(std::int64_t unixSeconds, std::string& out) {
  std::time_t now = static_cast<std::time_t>(unixSeconds);
  struct tm tm;
  ::gmtime_r(&now, &tm);
  // The condition prevents the subtraction from crossing into the previous day: 12:10 becomes
  // 11:40 and 00:45 becomes 00:15, while 00:10 stays. The fields are broken down again after the
  // shift.
  if (tm.tm_hour > 0 || tm.tm_min >= 30) {
    now -= 30 * 60;
    ::gmtime_r(&now, &tm);
  }
  char buf[64];
  // The blank after the last number is part of the format, so each of the six numbers is followed
  // by one.
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  out = buf;
}

void getdatetime(std::string& out) { getdatetime_at(static_cast<std::int64_t>(std::time(nullptr)), out); }

// ---------------------------------------------------------------------------
// Processes, components and the system log

int start_hidden_process_with_timeout(const char* commandLine, int wait, int seconds) {
  if (!commandLine) return static_cast<int>(px::ERROR_INVALID_PARAMETER);
  px::StartOptions options;
  GetWorkingDirectory(commandLine, options.working_dir);
  px::Process child = px::Process::start_command_line(commandLine, options);
  if (!child) {
    std::uint32_t code = px::last_error();
    // The result 0 means started, so a failure that left no error code is reported as
    // ERROR_FILE_NOT_FOUND.
    return code == 0 ? static_cast<int>(px::ERROR_FILE_NOT_FOUND) : static_cast<int>(code);
  }
  // The result of the wait is not looked at: a child still running when the time is up also gives
  // 0. Any wait value other than 1 returns straight after the start.
  if (wait == 1) child.wait(seconds <= 0 ? px::kInfinite : static_cast<std::uint32_t>(seconds) * 1000u);
  return 0;
}

int normal_startprocess(const char* commandLine, int wait) { return startprocess(commandLine, wait); }

// The effective user counts, so a program started by another user with root's effective rights is
// an administrator too.
int IsAdminLogin() { return ::geteuid() == 0 ? 1 : 0; }

void RegisterServer(const char* libraryPath, const InstallReporter& report) {
  // Calling an empty std::function throws, so the helper tests it first and a caller may pass no
  // reporter.
  auto say = [&](const std::string& text) {
    if (report) report(text);
  };
  const std::string path = libraryPath ? libraryPath : "";
  px::Library lib(path);
  if (!lib) {
    say("Load library on " + path + " failed!\n");
    return;
  }
  auto reg = lib.proc<std::int32_t (*)()>("DllRegisterServer");
  if (!reg) {
    say("Unable to get entrypoint of DLLRegisterServer " + path + "!\n");
    return;
  }
  std::int32_t hr = reg();
  // Negative results are failures by the HRESULT convention. Zero and positive codes count as
  // success and are not reported.
  if (hr < 0) say("Call to DLLRegisterServer " + path + " failed with " + std::to_string(hr) + " value!");
}

int GetSuiteType() {
  const px::PlatformFacts facts = px::platform_facts();
  if (!facts.nt_family) return 0;
  return facts.terminal_server ? 3 : 2;
}

bool EnablePrivilege(const char* name) {
  if (name == nullptr || *name == '\0') {
    px::set_last_error(px::ERROR_INVALID_PARAMETER);
    return false;
  }
  if (::geteuid() == 0) {
    // Success clears the last error as well, so a caller that checks it after the call does not
    // find an old code.
    px::set_last_error(px::ERROR_SUCCESS);
    return true;
  }
  px::set_last_error(kErrorNotAllAssigned);
  return false;
}

std::unique_ptr<px::NamedMutex> MyCreateMutex(bool initialOwner, const char* name) {
  // The parameters change places: this function takes the ownership flag first, NamedMutex::create
  // takes the name first. A null name is passed on as an empty one.
  return px::NamedMutex::create(name ? name : "", initialOwner);
}

std::unique_ptr<px::NamedEvent> MyCreateEvent(bool manualReset, bool initialState, const char* name) {
  return px::NamedEvent::create(name ? name : "", manualReset, initialState);
}

void AddToMessageLog(const char* source, const char* message) {
  // The code is read before anything else, since the logging calls could change it. The log keeps
  // the pointer given to openlog, so source must stay valid until closelog.
  const std::uint32_t code = px::last_error();
  ::openlog(source ? source : "parcelox", LOG_PID, LOG_USER);
  ::syslog(LOG_ERR, "%s error: %u", source ? source : "", code);
  // The message is passed as an argument, not as the format, so a percent sign in a path or
  // command is printed as it stands.
  if (message && *message) ::syslog(LOG_ERR, "%s", message);
  ::closelog();
}

}  // namespace px
