// The RFC 822 date of the mails the engine writes, the user's default mail
// account, the one-time proxy import, and the window-message broadcast.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/msg_bus.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "utility/general.h"

namespace px {

namespace {

// Both tables follow the order of struct tm, where tm_wday 0 is Sunday and tm_mon 0 is January.
// Fixed English text keeps the date independent of the process locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr const char* kAccountManager = "Software\\Microsoft\\Internet Account Manager";
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A string value that fits `size` bytes with its terminator, else nullopt
// (the read fails as it would on a too small buffer).
std::optional<std::string> read_bounded(std::string_view key, std::string_view name, std::size_t size) {
  auto v = px::reg_get_string(px::HKEY_CURRENT_USER, key, name);
  // The terminator counts too: a size of 260 takes at most 259 characters, and a size of 0 takes
  // nothing, not even an empty string.
  if (!v || v->size() + 1 > size) return std::nullopt;
  return v;
}

}  // namespace

void format_rfc822_date(std::time_t when, std::string& out) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    out.clear();
    return;
  }
  char date[64];
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d ", kWeekdays[local.tm_wday % 7], local.tm_mday,
                kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  // UTC offset in minutes, east of Greenwich positive; zero is "-0000".
  const long east = local.tm_gmtoff / 60;
  // The sign is printed apart from the digits, so the division must see a positive number: -210
  // minutes gives 3 and 30, printed as "-0330".
  const long magnitude = east < 0 ? -east : east;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02ld%02ld", east > 0 ? '+' : '-', (magnitude / 60) % 100, magnitude % 60);
  out = std::string(date) + zone;
}

void GetDTInfo(std::string& out) { format_rfc822_date(std::time(nullptr), out); }

// Returns 1 once the default account's key exists, even if some of its values do not. Output
// pointers may be null. A server name that is missing or too long leaves *server as the caller set
// it.
int GetDefaultSMTPAddress(std::string* server, std::size_t serverSize, std::string* portText, std::string* email,
                          std::size_t emailSize) {
  // Cleared ahead of every return, so a failed lookup cannot leave an old address behind.
  if (email != nullptr) email->clear();
  const auto account = read_bounded(kAccountManager, "Default Mail Account", 260);
  if (!account || account->empty()) return 0;
  const std::string key = std::string(kAccountManager) + "\\Accounts\\" + *account;
  if (!px::reg_key_exists(px::HKEY_CURRENT_USER, key)) return 0;
  if (server != nullptr) {
    if (auto v = read_bounded(key, "SMTP Server", serverSize)) *server = *v;
  }
  if (email != nullptr) {
    if (auto v = read_bounded(key, "SMTP Email Address", emailSize)) *email = *v;
  }
  if (portText != nullptr) {
    const auto port = px::reg_get_dword(px::HKEY_CURRENT_USER, key, "SMTP Port");
    *portText = std::to_string(port && *port != 0 ? *port : 25);
  }
  return 1;
}

// True means the import is finished or there was nothing to import; false means a registry read or
// an ini write failed.
bool GetProxySettingsFromIE(const std::string& iniPath) {
  const std::string connect = px::profile_get_string(iniPath, "Config", "ConnectViaProxy", "0");
  if (!connect.empty() && connect[0] == '1') return true;
  // A registry that cannot be read is no machine without a proxy: the
  // import fails with the read's error rather than be done without one.
  if (!px::reg_key_exists(px::HKEY_CURRENT_USER, kInternetSettings)) return !px::reg_read_failed();

  const std::optional<std::string> server = read_bounded(kInternetSettings, "ProxyServer", 200);
  if (!server && px::reg_read_failed()) return false;
  std::string proxy = server.value_or("");
  // An absent value, one too long for the read and one under four characters such as "a:1" all end
  // here.
  if (proxy.size() < 4) return true;
  // An "=" marks a list by protocol. In "https=secure:3129;http=web:3128;ftp=f:21" the match is at
  // 18: the text is cut at 31 first, then 23 characters go from the front, leaving "web:3128".
  // Erasing first would make the found semicolon position wrong.
  if (proxy.find('=') != std::string::npos) {
    const int at = ifpresent1(proxy, "http=");
    if (at < 0) return true;
    const std::size_t semicolon = proxy.find(';', static_cast<std::size_t>(at));
    if (semicolon != std::string::npos) proxy.resize(semicolon);
    proxy.erase(0, static_cast<std::size_t>(at) + 5);
  }
  const std::size_t semicolon = proxy.find(';');
  if (semicolon != std::string::npos) proxy.resize(semicolon);
  const std::size_t colon = proxy.rfind(':');
  if (colon == std::string::npos || colon < 1) return true;

  const std::string port = proxy.substr(colon + 1);
  const std::string host = proxy.substr(0, colon);
  if (!px::WritePrivateProfileString("HTTP", "HTTPProxyPort", port.c_str(), iniPath.c_str()) ||
      !px::WritePrivateProfileString("HTTP", "HTTPProxyServer", host.c_str(), iniPath.c_str()))
    return false;
  // Host and port are already stored at this point, so a proxy that is switched off is still
  // remembered; only the value 1 turns its use on.
  const auto enable = px::reg_get_dword(px::HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable");
  if (!enable && px::reg_read_failed()) return false;
  if (enable && *enable == 1) {
    return px::WritePrivateProfileString("Config", "ConnectViaProxy", "1", iniPath.c_str()) &&
           px::WritePrivateProfileString("Config", "DownloadType", "2", iniPath.c_str());
  }
  return true;
}

void sendmessage(const std::string& messageName) {
  const std::uint32_t id = px::register_window_message(messageName);
  // An id of 0 is a failed registration and is not broadcast.
  if (id != 0) px::send_broadcast(id, 0, 0);
}

}  // namespace px
