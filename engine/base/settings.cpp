#include "engine/base/settings.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "engine/base/engine.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "utility/general.h"
#include "utility/setting_keys.h"

namespace px::engine {

namespace {

std::string cut(std::string s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// Whole-section listing from the mirror's section key, in registry order.
std::int32_t ListMirrorSection(const std::string& key, std::string& out, std::size_t size) {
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
    if (data != "#") {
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

// The answer for one value: whether the mirror has the section key, and
// what the mirror (or, without that key, the file) holds for the key. In
// the engine's run (KeepSettingsForTheRun) answers are kept and dropped
// when the mirror is refreshed (ForgetMirrorValues):
// a value costs one look at the store or the file per refresh instead of one
// per use. A changed ini file sets its archive attribute, so the refresh
// before the next message runs and the change is read then.
struct Answer {
  bool key_found = false;  // the mirror has the section: it alone answers
  bool has_value = false;
  std::string data;
};

struct AnswerCache {
  bool on = false;   // only the engine's own run keeps answers
  std::string root;  // the system root the answers came from
  std::unordered_map<std::string, Answer> answers;
};

AnswerCache& Cache() {
  static AnswerCache cache;
  return cache;
}

// The mirror's section key, made only when the answer is not kept: making
// it resolves the ini file's path on disk.
std::string MirrorKey(const std::string& ini_path, const std::string& sect) {
  return px::ini_mirror_key(ini_path) + "\\" + sect;
}

Answer LookUpNow(const std::string& ini_path, const std::string& sect, const char* key) {
  Answer answer;
  px::RegLookup found = px::reg_lookup(px::HKEY_LOCAL_MACHINE, MirrorKey(ini_path, sect), key);
  answer.key_found = found.key_found;
  if (found.key_found) {
    if (found.value) {
      answer.has_value = true;
      answer.data = found.value->data;
      while (!answer.data.empty() && answer.data.back() == '\0') answer.data.pop_back();
    }
  } else if (auto v = px::profile_find(ini_path, sect, key)) {
    answer.has_value = true;
    answer.data = std::move(*v);
  }
  return answer;
}

// The kept answer for `file`'s [sect] `key` in the engine's run, or what
// `fetch` finds (then kept).
template <class Fetch>
Answer Kept(const std::string& file, std::string_view sect, std::string_view key, Fetch fetch) {
  AnswerCache& cache = Cache();
  if (!cache.on) return fetch();
  const std::string root = px::sysroot();
  if (cache.root != root) {
    cache.answers.clear();
    cache.root = root;
  }
  std::string id = file;
  id += '\n';
  id += px::to_lower_ascii(sect);
  id += '\n';
  id += px::to_lower_ascii(key);
  auto it = cache.answers.find(id);
  if (it != cache.answers.end()) return it->second;
  Answer answer = fetch();
  cache.answers.emplace(std::move(id), answer);
  return answer;
}

Answer LookUp(const std::string& ini_path, const std::string& sect, const char* key) {
  return Kept(ini_path, sect, key, [&] { return LookUpNow(ini_path, sect, key); });
}

// The default as the profile reader gives it: trailing blanks dropped.
std::string TrimmedDefault(std::string def) {
  while (!def.empty() && def.back() == ' ') def.pop_back();
  return def;
}

}  // namespace

void KeepSettingsForTheRun(bool on) {
  Cache().on = on;
  Cache().answers.clear();
}

void ForgetMirrorValues() { Cache().answers.clear(); }

EngineSettings& Engine() {
  static EngineSettings settings;
  return settings;
}

AvUpdateFigures& AvUpdate() {
  static AvUpdateFigures figures;
  return figures;
}

std::int32_t GetPrivateProfileStringReg(const char* section, const char* key, const char* def, std::string& out,
                                        std::size_t size, const std::string& ini_path) {
  const std::string dflt = def ? def : "";
  const std::string sect = section ? section : "";

  // One look at the store answers both questions: is there a mirror of the
  // section, and what does it hold for the key.
  if (key == nullptr) {
    const std::string mirror = MirrorKey(ini_path, sect);
    if (!px::reg_key_exists(px::HKEY_LOCAL_MACHINE, mirror)) {
      auto entries = px::profile_section_entries(ini_path, sect);
      out.clear();
      std::size_t used = 0;
      for (auto& e : entries) {
        if (used + e.size() + 2 > size) break;
        out += e;
        out += '\0';
        used += e.size() + 1;
      }
      out += '\0';
      return static_cast<std::int32_t>(used);
    }
    return ListMirrorSection(mirror, out, size);
  }

  const Answer found = LookUp(ini_path, sect, key);
  if (!found.key_found) {
    out = size ? cut(found.has_value ? found.data : TrimmedDefault(dflt), size - 1) : std::string();
    return static_cast<std::int32_t>(out.size());
  }
  // The query fails for a missing value and for one that does not fit the
  // caller's buffer with its terminator: then the default stands.
  if (!found.has_value || found.data.size() + 1 > size)
    out = size ? cut(dflt, size - 1) : std::string();
  else
    out = found.data;
  return 0;
}

std::string GetMainIniValue(const char* key, const char* def) {
  std::string out;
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
  path = Engine().install_dir + path;
}

std::int32_t GetRouterValue(const char* subkey, const char* name, const char* def, std::string& out, std::size_t size,
                            int write_back) {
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
      return static_cast<std::int32_t>(value->data.size());
    }
    out = data;
    return 0;
  }
  set_default();
  if (write_back == 1) px::reg_set_string(px::HKEY_LOCAL_MACHINE, key, name ? name : "", dflt);
  return 0;
}

namespace {

// The engine's buffer for a key: the key's own limit, else the one of a
// plain section read.
std::size_t LimitOf(const px::SettingKey& key) { return key.max ? key.max : kDirectReadMax; }

// A comma list of the policy: a value cut short, or read as missing, would
// drop entries (or the whole list) without a word.
bool IsPolicyList(const px::SettingKey& key) { return key.read == px::ReadAs::kList || key.also == px::ReadAs::kList; }

std::optional<std::string> MainIniSetting(const px::SettingKey& key, std::string_view section, std::string_view name) {
  const std::string sect(section), key_name(name);
  const std::string& ini_path = Engine().main_ini;
  const Answer found = LookUp(ini_path, sect, key_name.c_str());
  if (!found.has_value) return std::nullopt;
  // A list longer than the engine's buffer is never taken as missing or
  // cut: it is read whole, and OverlongPolicyList keeps the mail waiting
  // until it is mended.
  if (found.data.size() > LimitOf(key) && IsPolicyList(key)) return found.data;
  if (!found.key_found) return cut(found.data, LimitOf(key));
  if (found.data.size() > LimitOf(key)) return std::nullopt;
  return found.data;
}

// Registry strings of a bounded length (the SMTP server's values), read as
// GetRouterValue reads them; a missing value of a key that `Fills` gets its
// default written back.
std::optional<std::string> BoundedRegistrySetting(const px::SettingKey& key, std::string_view section,
                                                  std::string_view name) {
  const px::HKEY hive = key.file == px::SettingFile::kUserRegistry ? px::HKEY_CURRENT_USER : px::HKEY_LOCAL_MACHINE;
  const std::string path(section), value_name(name);
  px::RegLookup found = px::reg_lookup(hive, path, value_name);
  if (!found.key_found) return std::nullopt;
  if (!found.value) {
    if (key.fills) px::reg_set_string(hive, path, value_name, key.fills);
    return std::nullopt;
  }
  std::string data = found.value->data;
  while (!data.empty() && data.back() == '\0') data.pop_back();
  if (data.size() > LimitOf(key)) return std::nullopt;
  return data;
}

}  // namespace

std::optional<std::string> EngineSetting(const px::SettingKey& key, std::string_view section, std::string_view name) {
  switch (key.file) {
    case px::SettingFile::kMainIni:
      return MainIniSetting(key, section, name);
    case px::SettingFile::kRegistry:
    case px::SettingFile::kUserRegistry:
      if (key.max && key.stored == px::Stored::kString) return BoundedRegistrySetting(key, section, name);
      return px::SettingFiles(Engine().install_dir).Get(key, section, name);
    case px::SettingFile::kWinIni: {
      // The engine's WIN.INI read, with a default no value can hold; in the
      // run, kept until the mirror is refreshed as the main ini's values are.
      const Answer found = Kept("WIN.INI", section, name, [&] {
        constexpr const char* kMissing = "\x01\x02missing";
        std::string out;
        GetProfileStringx(std::string(section).c_str(), std::string(name).c_str(), kMissing, out, LimitOf(key) + 1);
        Answer answer;
        answer.has_value = out != kMissing;
        if (answer.has_value) answer.data = std::move(out);
        return answer;
      });
      if (!found.has_value) return std::nullopt;
      return found.data;
    }
    default: {
      std::optional<std::string> value = key.file == px::SettingFile::kSmtpIni
                                             ? px::profile_find(Engine().smtp_ini, section, name)
                                             : px::SettingFiles(Engine().install_dir).Get(key, section, name);
      if (value && key.max) *value = cut(std::move(*value), key.max);
      return value;
    }
  }
}

std::optional<std::string> OverlongPolicyList() {
  for (const px::SettingKey* key : px::keys::AllSettingKeys()) {
    if (key->file != px::SettingFile::kMainIni || key->scope != px::SectionKind::kFixed ||
        key->shape != px::KeyShape::kValue || key->max == 0 || !IsPolicyList(*key))
      continue;
    const Answer found = LookUp(Engine().main_ini, key->section, key->name);
    if (found.has_value && found.data.size() > LimitOf(*key))
      return "[" + std::string(key->section) + "] " + key->name + " is longer than the " +
             std::to_string(LimitOf(*key)) + " characters the engine reads of it";
  }
  return std::nullopt;
}

const px::SettingReader& EngineSettingReader() {
  static const px::SettingReader reader = EngineSetting;
  return reader;
}

std::optional<std::string> KeyValue(const px::SettingKey& key, const px::SettingPlace& place) {
  return px::ReadSetting(key, EngineSettingReader(), place);
}

std::string KeyText(const px::SettingKey& key, const px::SettingPlace& place) {
  return px::ReadText(key, EngineSettingReader(), place);
}

std::string UsableQuarantineDirectory() {
  std::string dir = KeyText(px::keys::general::kQuarantineDirectory);
  return !dir.empty() && px::directory_exists(dir) ? dir : std::string();
}

bool KeyOn(const px::SettingKey& key, const px::SettingPlace& place) {
  return px::ReadOn(key, EngineSettingReader(), place);
}

std::int64_t KeyNumber(const px::SettingKey& key, const px::SettingPlace& place) {
  return px::ReadNumber(key, EngineSettingReader(), place);
}

std::vector<std::string> KeyList(const px::SettingKey& key, const px::SettingPlace& place) {
  return px::ReadList(key, EngineSettingReader(), place);
}

px::SettingReader IniFileReader(std::string path) {
  return [path = std::move(path)](const px::SettingKey&, std::string_view section, std::string_view name) {
    return px::profile_find(path, section, name);
  };
}

px::SettingReader IniSnapshotReader(px::ProfileSnapshot snapshot) {
  return [snapshot = std::move(snapshot)](const px::SettingKey&, std::string_view section, std::string_view name) {
    return px::profile_find(snapshot, section, name);
  };
}

bool WriteKey(const px::SettingKey& key, const std::string& value, const std::string& ini_path) {
  const std::string& path = ini_path.empty() ? Engine().main_ini : ini_path;
  return WritePrivateProfileStringx(key.section, key.name, value.c_str(), path.c_str());
}

bool KeyOnText(const px::SettingKey& key, std::string_view text) { return px::SwitchReads(key.read, text); }

}  // namespace px::engine
