// The WIN.INI store with its Terminal Server registry mirror, and the
// library's profile helpers built on it.
#include "utility/win_ini.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "utility/general.h"

namespace px {

namespace {

// Reads and writes WIN.INI settings, which on a Terminal Server are also kept under a registry
// key, the mirror. Reads come together in ReadWinIni, where a rule set picks the Terminal Server
// test and the treatment of empty, long and missing values. Once the mirror key exists, a read is
// answered from it or from the default, no longer from WIN.INI. Writes go to the file first and
// then, on a Terminal Server, to the mirror. The last error is carried past clean-up calls so that
// callers can still see why something failed.
constexpr const char* kMirrorKey = "Software\\Tarnbridge\\WIN.INI";
constexpr const char* kProductOptionsKey = "System\\CurrentControlSet\\Control\\ProductOptions";
constexpr const char* kTerminalServer = "Terminal Server";

// Bounded copy: at most size - 1 characters.
std::string bounded(std::string s, std::size_t size) {
  // Handled apart because `size - 1` would wrap for 0.
  if (size == 0) return {};
  if (s.size() > size - 1) s.resize(size - 1);
  return s;
}

// The profile API's read of WIN.INI, list forms included.
std::string read_win_ini_file(const char* section, const char* key, const char* def, std::size_t size) {
  if (size == 0) return {};
  std::vector<char> buf(size, '\0');
  const px::DWORD n = px::GetProfileString(section, key, def, buf.data(), static_cast<px::DWORD>(size));
  // List reads keep their NUL separators.
  return std::string(buf.data(), n);
}

// Closed without touching the last error, which tells the caller why a
// read failed.
struct KeyHandle {
  px::HKEY h = nullptr;
  ~KeyHandle() {
    if (h == nullptr) return;
    const std::uint32_t keep = px::last_error();
    // A handle must have one owner: a copy of this struct would close the same key twice.
    px::RegCloseKey(h);
    px::set_last_error(keep);
  }
};

// Raw bytes of a value; nullopt when it cannot be read.
std::optional<std::string> query_value(px::HKEY key, const char* name, px::DWORD* type) {
  px::DWORD size = 0;
  // Asked twice, first for the size and then for the data. If the value changes in between so that
  // the second read fails, the result is nullopt rather than part of a value.
  if (px::RegQueryValueEx(key, name, nullptr, type, nullptr, &size) != px::ERROR_SUCCESS) return std::nullopt;
  std::string data(size, '\0');
  if (size > 0 && px::RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<px::BYTE*>(data.data()), &size) !=
                      px::ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call may report fewer bytes than the first; the rest would be padding NULs.
  data.resize(size);
  return data;
}

// Without a NUL, find gives npos and the whole string is kept, so an unterminated registry value
// is read too.
std::string up_to_nul(const std::string& raw) { return raw.substr(0, raw.find('\0')); }

std::string trimmed_blanks(std::string s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The non-empty strings of a multi-string block.
std::vector<std::string> multi_strings(const std::string& raw) {
  // Empty strings are skipped rather than ending the list: "A\0\0B\0" gives A and B. A last string
  // without its NUL still counts.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    if (end > pos) out.push_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool product_suite_names_terminal_server_any_case() {
  KeyHandle k;
  if (px::RegOpenKeyEx(px::HKEY_LOCAL_MACHINE, kProductOptionsKey, 0, px::KEY_READ, &k.h) != px::ERROR_SUCCESS) {
    return false;
  }
  px::DWORD type = 0;
  const auto raw = query_value(k.h, "ProductSuite", &type);
  if (!raw) return false;
  // A single string is compared with its outer blanks removed. Any other type is taken apart as a
  // multi-string, without trimming.
  if (type == px::REG_SZ || type == px::REG_EXPAND_SZ) {
    return px::iequals(trimmed_blanks(up_to_nul(*raw)), kTerminalServer);
  }
  for (const std::string& s : multi_strings(*raw)) {
    if (px::iequals(s, kTerminalServer)) return true;
  }
  return false;
}

}  // namespace

// The version numbers are fixed, 5.1 for the NT family and 4.10 otherwise; only the family and the
// suite flag come from the platform. terminal_server_test branches on these numbers, so changing
// them changes which of its checks run.
OsVersion current_os_version() {
  const px::PlatformFacts facts = px::platform_facts();
  OsVersion v;
  v.nt_family = facts.nt_family;
  if (facts.nt_family) {
    v.major = 5;
    v.minor = 1;
    v.terminal_services_suite = facts.terminal_server;
  } else {
    v.major = 4;
    v.minor = 10;
  }
  return v;
}

// Stricter than the any-case check above: the value must be a multi-string and the name must match
// in case. An absent or unreadable value counts as no match.
int ValidateProductSuite(const char* suiteName) {
  if (suiteName == nullptr) return 0;
  KeyHandle k;
  if (px::RegOpenKeyEx(px::HKEY_LOCAL_MACHINE, kProductOptionsKey, 0, px::KEY_READ, &k.h) != px::ERROR_SUCCESS) {
    return 0;
  }
  px::DWORD type = 0;
  const auto raw = query_value(k.h, "ProductSuite", &type);
  if (!raw || type != px::REG_MULTI_SZ || raw->empty()) return 0;
  for (const std::string& s : multi_strings(*raw)) {
    if (s == suiteName) return 1;
  }
  return 0;
}

// The two rules can disagree on the same system. Engine turns down anything outside the NT family
// and, below version 5, asks for the exact suite name. Desktop does not look at the family, and up
// to version 4 it accepts the name in any case.
bool terminal_server_test(const OsVersion& v, TerminalServerTest rule) {
  if (rule == TerminalServerTest::Engine) {
    if (!v.nt_family) return false;
    if (v.major < 5) return ValidateProductSuite(kTerminalServer) == 1;
    if (!v.extended_query_ok) return false;
    return v.terminal_services_suite;
  }
  if (!v.extended_query_ok && !v.plain_query_ok) return false;
  if (v.major > 4) return v.extended_query_ok && v.terminal_services_suite;
  return product_suite_names_terminal_server_any_case();
}

int IsTerminalServicesEnabled() {
  return terminal_server_test(current_os_version(), TerminalServerTest::Engine) ? 1 : 0;
}

bool IsTerminalServer() { return terminal_server_test(current_os_version(), TerminalServerTest::Desktop); }

bool ReadWinIni(const WinIniReadRules& rules, const char* section, const char* key, const char* def, std::string& out,
                std::size_t size) {
  if (def == nullptr) def = "";
  const auto fallback = [&] {
    // The default is cut to size before processmystring1 gets it. Values found in WIN.INI or the
    // mirror do not go through that step.
    std::string d = bounded(def, size);
    if (rules.trim_default) processmystring1(d);
    out = d;
    return true;
  };
  // A mirror that cannot be read gives neither the default nor WIN.INI's
  // value, which a Terminal Server's user may have otherwise.
  const auto unreadable = [&] {
    out.clear();
    return false;
  };

  // Decided before the registry is touched: without a Terminal Server the mirror is not looked at,
  // even if the key exists.
  if ((section == nullptr && rules.null_section_reads_file) ||
      !terminal_server_test(current_os_version(), rules.terminal_server)) {
    out = read_win_ini_file(section, key, def, size);
    return true;
  }
  KeyHandle mirror;
  if (const px::LSTATUS rc = px::RegOpenKeyEx(px::HKEY_LOCAL_MACHINE, kMirrorKey, 0, px::KEY_READ, &mirror.h);
      rc != px::ERROR_SUCCESS) {
    // Only a mirror that does not exist sends the read to WIN.INI. Any other failure, such as
    // denied access, is reported as unreadable.
    if (rc != px::ERROR_FILE_NOT_FOUND) return unreadable();
    out = read_win_ini_file(section, key, def, size);
    return true;
  }
  KeyHandle sub;
  // With the mirror present, a missing section means the default, even if WIN.INI has that
  // section.
  if (const px::LSTATUS rc = px::RegOpenKeyEx(mirror.h, section, 0, px::KEY_READ, &sub.h); rc != px::ERROR_SUCCESS)
    return rc == px::ERROR_FILE_NOT_FOUND ? fallback() : unreadable();
  px::DWORD type = 0;
  const auto raw = query_value(sub.h, key, &type);
  // query_value gives nullopt for a missing value as well as for a failed read; reg_read_failed
  // tells the two apart.
  if (!raw) return px::reg_read_failed() ? unreadable() : fallback();
  const std::string value = up_to_nul(*raw);
  if (value.empty() && rules.empty_value_gives_default) return fallback();
  // The engine reads with the caller's size as the limit: a value (with its
  // terminator) that does not fit is a failed read.
  const bool too_long = raw->size() > size || (size > 0 && value.size() > size - 1) || size == 0;
  if (too_long && rules.too_long_gives_default) return fallback();
  // Reached with a long value when the rules allow one; it is then cut to size - 1 characters.
  out = bounded(value, size);
  return true;
}

bool GetProfileStringx(const char* section, const char* key, const char* def, std::string& out, std::size_t size) {
  return ReadWinIni(kEngineWinIniRules, section, key, def, out, size);
}

bool ReadWinIniString(const char* section, const char* key, const char* def, std::string& out, std::size_t size) {
  return ReadWinIni(kDesktopWinIniRules, section, key, def, out, size);
}

bool WriteWinIniString(const char* section, const char* key, const char* value) {
  bool ok = px::WriteProfileString(section, key, value) != 0;
  // Saved at once, since the flush is itself a profile write and can replace the error that
  // belongs to this one.
  const std::uint32_t error = px::last_error();
  FlushProfileCache(nullptr);
  px::set_last_error(error);
  // A null section has no key in the mirror to write to, so the file's result is the answer.
  if (section == nullptr || !IsTerminalServer()) return ok;

  const std::string path = std::string(kMirrorKey) + "\\" + section;
  KeyHandle k;
  if (px::RegCreateKeyEx(px::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, px::REG_OPTION_NON_VOLATILE,
                         px::KEY_ALL_ACCESS, nullptr, &k.h, nullptr) != px::ERROR_SUCCESS) {
    return false;
  }
  if (key == nullptr && value == nullptr) {
    // Closed before the tree under it is deleted, and set to null so that the destructor does not
    // close it again.
    px::RegCloseKey(k.h);
    k.h = nullptr;
    px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, path);
    return true;
  }
  if (value == nullptr) {
    px::RegDeleteValue(k.h, key);
    return true;
  }
  // The terminator is stored because ReadWinIni counts it: "abc" takes 4 bytes and needs a size of
  // at least 4 to be read back whole.
  const std::string data(value, std::char_traits<char>::length(value) + 1);  // with its terminator
  px::RegSetValueEx(k.h, key, 0, px::REG_SZ, reinterpret_cast<const px::BYTE*>(data.data()),
                    static_cast<px::DWORD>(data.size()));
  return true;
}

bool WritePrivateProfileStringx(const char* section, const char* key, const char* value, const char* iniPath) {
  const bool ok = px::WritePrivateProfileString(section, key, value, iniPath) != 0;
  // As in WriteWinIniString, the error of the write is kept across the flush.
  const std::uint32_t error = px::last_error();
  FlushProfileCache(iniPath);
  px::set_last_error(error);
  return ok;
}

void FlushProfileCache(const char* iniPath) {
  // The flush call of Win32: there is no cache, and it answers FALSE as
  // Win32 does after a flush; nothing can fail here.
  static_cast<void>(iniPath ? px::WritePrivateProfileString(nullptr, nullptr, nullptr, iniPath)
                            : px::WriteProfileString(nullptr, nullptr, nullptr));
}

// The Windows directory is taken as the parent of the system directory. A path too long for
// `capacity` is cut, not refused, and a capacity of 0 gives an empty string.
void GetWindowsDir(std::string& out, std::size_t capacity) {
  std::string dir = px::dir_name(px::system_dir());
  out = bounded(dir, capacity);
}

bool GetValueFromTarnbridge(const char* name, std::uint32_t& value) {
  // Set first, so that a failed read leaves 0 and not the caller's old number.
  value = 0;
  KeyHandle k;
  if (px::RegOpenKeyEx(px::HKEY_LOCAL_MACHINE, "Software\\Tarnbridge", 0, px::KEY_READ, &k.h) != px::ERROR_SUCCESS) {
    return false;
  }
  // Up to 8 bytes are read into a buffer of their own; the DWORD takes the
  // first four.
  unsigned char buf[8] = {};
  px::DWORD size = sizeof buf;
  if (px::RegQueryValueEx(k.h, name, nullptr, nullptr, buf, &size) != px::ERROR_SUCCESS) return false;
  // Put together byte by byte, lowest first, so the result does not depend on the machine's byte
  // order. The value's type is not asked for, so bytes of any type are taken as a number.
  value = static_cast<std::uint32_t>(buf[0]) | static_cast<std::uint32_t>(buf[1]) << 8 |
          static_cast<std::uint32_t>(buf[2]) << 16 | static_cast<std::uint32_t>(buf[3]) << 24;
  return true;
}

}  // namespace px
