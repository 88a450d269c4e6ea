/*
 * Looks up settings in the registry or in ini files and fits each result to a limit given by the
 * caller. GetPrivateProfileStringReg does the main work: the registry mirror answers when it has
 * the section's key, otherwise the ini file does, and the main ini helpers only add the path and
 * the limit. Router values and smtp.ini are read without the mirror. The paths come from the
 * shared Engine() object, so they must be filled in before the first read. Sizes count a
 * terminator, as in a C buffer, although results are strings.
 */
#include "engine/settings.h"

#include <cstring>

#include "engine/engine.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace {

// Counts bytes, so a multi-byte character can be split at the limit.
std::string cut(std::string s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// Whole-section listing from the mirror's section key, in registry order.
std::int32_t ListMirrorSection(const std::string& key, std::string& out, std::size_t size) {
  // On a negative return, out keeps the entries added so far without the closing empty one, so
  // callers must check the result first.
  out.clear();
  std::size_t used = 0;
  for (const auto& v : px::reg_values(px::HKEY_LOCAL_MACHINE, key)) {
    std::string name = cut(v.name, kShortValueMax);
    std::string data = v.data;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    data = cut(data, kShortValueMax);
    // Room for the name, and for "=" + data, each leaving space for the
    // entry's terminator and the closing empty entry.
    if (used + name.size() + 1 >= size) return -2;
    std::string entry = name;
    // Data of "#" marks a line that had no "=", listed as the bare name; empty data still gives
    // "name=".
    if (data != "#") {
      // With size 10, "ab=cde" uses 7. A bare "x" then brings it to 9 and leaves one place for the
      // closing NUL, but "x=" would need 10 and gives -2.
      if (used + entry.size() + 1 + data.size() + 1 >= size) return -2;
      entry += '=';
      entry += data;
    }
    if (used + entry.size() + 1 >= size) return -4;
    out += entry;
    out += '\0';
    used += entry.size() + 1;
  }
  out += '\0';
  return static_cast<std::int32_t>(used);
}

}  // namespace

// The object is created on the first call and shared by all callers; its fields have no locking of
// their own.
EngineSettings& Engine() {
  static EngineSettings settings;
  return settings;
}

std::int32_t GetPrivateProfileStringReg(const char* section, const char* key, const char* def, std::string& out,
                                        std::size_t size, const std::string& ini_path) {
  const std::string dflt = def ? def : "";
  const std::string sect = section ? section : "";
  const std::string mirror = px::ini_mirror_key(ini_path) + "\\" + sect;

  // One look at the store answers both questions: is there a mirror of the
  // section, and what does it hold for the key.
  px::RegLookup found;
  // A listing needs only the section key's existence; the entries are read later.
  if (key == nullptr)
    found.key_found = px::reg_key_exists(px::HKEY_LOCAL_MACHINE, mirror);
  else
    found = px::reg_lookup(px::HKEY_LOCAL_MACHINE, mirror, key);

  if (!found.key_found) {
    if (key == nullptr) {
      auto entries = px::profile_section_entries(ini_path, sect);
      out.clear();
      std::size_t used = 0;
      for (auto& e : entries) {
        // Unlike the mirror listing, this one stops at the first entry that does not fit and
        // returns what it has, with no error code.
        if (used + e.size() + 2 > size) break;
        out += e;
        out += '\0';
        used += e.size() + 1;
      }
      out += '\0';
      return static_cast<std::int32_t>(used);
    }
    // A long file value is cut, while a long mirror value gives way to the default: with size 5,
    // "abcdef" gives "abcd" here. The test for size 0 keeps size - 1 from wrapping.
    out = size ? cut(px::profile_get_string(ini_path, sect, key, dflt), size - 1) : std::string();
    return static_cast<std::int32_t>(out.size());
  }

  if (key == nullptr) return ListMirrorSection(mirror, out, size);

  const auto& value = found.value;
  std::string data;
  if (value) {
    data = value->data;
    while (!data.empty() && data.back() == '\0') data.pop_back();
  }
  // The query fails for a missing value and for one that does not fit the
  // caller's buffer with its terminator: then the default stands.
  if (!value || data.size() + 1 > size)
    out = size ? cut(dflt, size - 1) : std::string();
  else
    out = data;
  // Zero stands for a stored value and for the default alike, so the result does not tell them
  // apart.
  return 0;
}

std::string GetMainIniValue(const char* key, const char* def) {
  std::string out;
  // The + 1 is room for the terminator that the size includes.
  GetPrivateProfileStringReg("General", key, def ? def : "", out, kMainIniValueMax + 1, Engine().main_ini);
  return out;
}

std::string GetMainIniSectionValue(const char* section, const char* key, const char* def, std::size_t max) {
  std::string out;
  GetPrivateProfileStringReg(section, key, def ? def : "", out, max + 1, Engine().main_ini);
  return out;
}

std::string GetSmtpConfigValue(const char* key) {
  return cut(px::profile_get_string(Engine().smtp_ini, "Config", key, ""), kSmtpConfigMax);
}

void MakeInstallRelative(std::string& path) {
  if (path.empty() || path[0] == '/') return;
  // Joined without a separator, so install_dir has to end with a slash.
  path = Engine().install_dir + path;
}

std::int32_t GetRouterValue(const char* subkey, const char* name, const char* def, std::string& out,
                            std::size_t size, int write_back) {
  // An empty subkey leaves a trailing backslash, which is stripped so that the server's own key is
  // opened.
  std::string key = std::string(kSmtpServerKey) + "\\" + (subkey ? subkey : "");
  while (!key.empty() && key.back() == '\\') key.pop_back();
  const std::string dflt = def ? def : "";
  auto set_default = [&] { out = size ? cut(dflt, size - 1) : std::string(); };

  px::RegLookup found = px::reg_lookup(px::HKEY_LOCAL_MACHINE, key, name ? name : "");
  if (!found.key_found) {
    set_default();
    return static_cast<std::int32_t>(px::ERROR_FILE_NOT_FOUND);
  }
  const auto& value = found.value;
  if (value) {
    std::string data = value->data;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    if (data.size() + 1 > size) {
      set_default();
      // The stored length includes trailing NULs, though the fit was judged without them.
      return static_cast<std::int32_t>(value->data.size());
    }
    out = data;
    return 0;
  }
  set_default();
  // Reached only when the key exists but the value does not. The full default is stored, even if
  // out received a cut one.
  if (write_back == 1) px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, name ? name : "", dflt);
  return 0;
}
