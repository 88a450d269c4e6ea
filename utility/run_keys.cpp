// Run keys and service entries of the registry: the installation
// functions that edit them.
#include <string>

#include "platform/error.h"
#include "platform/registry.h"
#include "utility/install.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

namespace outside = px::keys::outside;

// Longest command a Run value gives back.
constexpr std::size_t kRunCommandMax = 259;

int CreateRunValue(px::HKEY hive, const char* key, const char* name, const char* command) {
  if (name == nullptr || command == nullptr) {
    px::set_last_error(px::ERROR_INVALID_PARAMETER);
    return 0;
  }
  return px::reg_set_string(hive, key, name, command) ? 1 : 0;
}

int RemoveRunValue(px::HKEY hive, const char* key, const char* name) {
  if (name == nullptr) {
    px::set_last_error(px::ERROR_INVALID_PARAMETER);
    return 0;
  }
  return px::reg_delete_value(hive, key, name) ? 1 : 0;
}

// The value's command (cut to kRunCommandMax characters, and at its first
// blank unless it begins with '"'); the value is deleted.
int TakeRunValue(px::HKEY hive, const char* key, const char* name, std::string& command) {
  command.clear();
  if (name == nullptr) {
    px::set_last_error(px::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::optional<std::string> value = px::reg_get_string(hive, key, name);
  if (!value) return 0;
  command = value->substr(0, kRunCommandMax);
  px::reg_delete_value(hive, key, name);
  if (command.empty() || command[0] != '"') {
    const std::size_t blank = command.find(' ');
    if (blank != std::string::npos) command.resize(blank);
  }
  return 1;
}

// The entry of service `name`; "" for a name that would reach another key.
std::string ServiceKey(const char* name) {
  if (name == nullptr || *name == '\0' || std::string(name).find('\\') != std::string::npos) return {};
  return std::string(outside::kServicesKey) + "\\" + name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Run keys

int createrun(const char* name, const char* command) {
  return CreateRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunKey, name, command);
}
int createrunservice(const char* name, const char* command) {
  return CreateRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunServicesKey, name, command);
}
int createrunonce(const char* name, const char* command) {
  return CreateRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunOnceKey, name, command);
}

int removerun(const char* name) { return RemoveRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunKey, name); }
int removerun_in_hkcu(const char* name) { return RemoveRunValue(px::HKEY_CURRENT_USER, outside::kRunKey, name); }
int removerunservices(const char* name) {
  return RemoveRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunServicesKey, name);
}
int removerunservices_in_hkcu(const char* name) {
  return RemoveRunValue(px::HKEY_CURRENT_USER, outside::kRunServicesKey, name);
}
int removerunonce(const char* name) { return RemoveRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunOnceKey, name); }

int removerunex(const char* name, std::string& command) {
  return TakeRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunKey, name, command);
}
int removerunex_in_hkcu(const char* name, std::string& command) {
  return TakeRunValue(px::HKEY_CURRENT_USER, outside::kRunKey, name, command);
}
int removerunservicesex(const char* name, std::string& command) {
  return TakeRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunServicesKey, name, command);
}
int removerunonceex(const char* name, std::string& command) {
  return TakeRunValue(px::HKEY_LOCAL_MACHINE, outside::kRunOnceKey, name, command);
}

// ---------------------------------------------------------------------------
// Service entries

int GetStatusOfService(const char* name) {
  const std::string key = ServiceKey(name);
  if (key.empty() || !px::reg_key_exists(px::HKEY_LOCAL_MACHINE, key)) return 0;
  if (!px::reg_get_value(px::HKEY_LOCAL_MACHINE, key, outside::kServiceDisplayName.name) ||
      !px::reg_get_value(px::HKEY_LOCAL_MACHINE, key, outside::kServiceImagePath.name) || CheckIfDeleteFlagSet(name))
    return 0;
  switch (px::reg_get_dword(px::HKEY_LOCAL_MACHINE, key, outside::kServiceStart.name).value_or(0)) {
    case 4:
      return 1;
    case 3:
      return 3;
    case 2:
      return 2;
    default:
      return 0;
  }
}

int CheckIfServicePresent(const char* name) {
  const std::string key = ServiceKey(name);
  if (key.empty() || !px::reg_key_exists(px::HKEY_LOCAL_MACHINE, key)) return 0;
  const bool marked = CheckIfDeleteFlagSet(name);
  // An entry whose values cannot be read is neither kept for present nor
  // removed for broken: the answer is that of a missing one, with
  // reg_read_failed() saying why, and the entry stays as it is.
  if (!marked && px::reg_read_failed()) return 0;
  if (!marked) {
    if (px::reg_get_value(px::HKEY_LOCAL_MACHINE, key, outside::kServiceImagePath.name)) return 1;
    if (px::reg_read_failed()) return 0;
  }
  remove_all_servicesx(name);
  return 0;
}

bool CheckIfDeleteFlagSet(const char* name) {
  const std::string key = ServiceKey(name);
  if (key.empty()) return false;
  return px::reg_get_dword(px::HKEY_LOCAL_MACHINE, key, outside::kServiceDeleteFlag.name) == px::DWORD{1};
}

bool CheckIfAVKWCTLServicePresent() {
  return px::reg_key_exists(px::HKEY_LOCAL_MACHINE, ServiceKey("avkwctl")) && !CheckIfDeleteFlagSet("avkwctl");
}

void remove_all_servicesx(const char* name) {
  const std::string key = ServiceKey(name);
  if (key.empty()) return;
  px::HKEY entry = nullptr;
  if (px::RegOpenKeyEx(px::HKEY_LOCAL_MACHINE, key.c_str(), 0, px::KEY_ALL_ACCESS, &entry) != px::ERROR_SUCCESS) return;
  for (const char* sub : {"Parameters", "Enum", "Security"}) px::RegDeleteKey(entry, sub);
  px::RegCloseKey(entry);
  px::RegDeleteKey(px::HKEY_LOCAL_MACHINE, key.c_str());
}

}  // namespace px
