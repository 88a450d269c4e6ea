#pragma once
// Settings access: the main ini and the catalogue through their registry
// mirror, smtp.ini straight from disk, and the SMTP server's Router values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "utility/setting_catalogue.h"

namespace px::engine {

// The engine spells every key it reads through the catalogue: keys::general::kScanType.
namespace keys = px::keys;

// Buffer limits of the engine's reads (characters, terminator excluded).
inline constexpr std::size_t kMainIniValueMax = 19999;
inline constexpr std::size_t kDirectReadMax = 1999;
inline constexpr std::size_t kSmtpConfigMax = 199;
inline constexpr std::size_t kShortValueMax = 259;

// Registry key (under HKEY_LOCAL_MACHINE) of the SMTP server's settings.
inline constexpr const char* kSmtpServerKey = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP";

// Reads one value of `ini_path` through its registry mirror. When the
// mirror's section key exists, the value comes from it (or the default when
// the value is missing or longer than `size` - 1) and the file is not read:
// returns 0. Otherwise the file is read: returns the character count.
// With `key` null, lists the section as "name=value" / "name" entries, each
// followed by a NUL, then an empty entry; returns the length used, or -2/-4
// when the entries do not fit `size`.
std::int32_t GetPrivateProfileStringReg(const char* section, const char* key, const char* def, std::string& out,
                                        std::size_t size, const std::string& ini_path);

// With `on`, values read through GetPrivateProfileStringReg (from the
// mirror, or from the file where the mirror has no section key) are
// remembered until ForgetMirrorValues, which the mirror refresh calls once
// the converters have run: the engine turns this on for its run, so each
// value costs one read per refresh. Off (the default), every read looks.
void KeepSettingsForTheRun(bool on);
void ForgetMirrorValues();

// Main ini [General] `key` through the mirror (at most 19,999 characters).
std::string GetMainIniValue(const char* key, const char* def = "");

// Main ini [section] `key` through the mirror, at most `max` characters.
std::string GetMainIniSectionValue(const char* section, const char* key, const char* def,
                                   std::size_t max = kDirectReadMax);

// smtp.ini [Config] `key`, read from the file (at most 199 characters).
std::string GetSmtpConfigValue(const char* key);

// Puts the install directory in front of a non-empty relative path.
void MakeInstallRelative(std::string& path);

// Router value `name` under the SMTP server's key + "\" + `subkey`.
// 0 when read; the open error when the key is missing (default given); the
// needed size when the value is larger than `size` - 1 (default given);
// otherwise the default, written back as a string when `write_back` is 1.
std::int32_t GetRouterValue(const char* subkey, const char* name, const char* def, std::string& out, std::size_t size,
                            int write_back);

// ---- Reads through the catalogue of keys (utility/setting_catalogue.h) -----
//
// The stored text of a key as the engine reads it; nullopt when it is
// missing, and then the key's default stands. Main-ini keys come through the
// registry mirror as GetPrivateProfileStringReg reads them, with the key's
// limit as the buffer (a longer value in the mirror reads as missing, one
// read from the file is cut; a comma list is read whole, see
// OverlongPolicyList). WIN.INI is read as GetProfileStringx reads it;
// smtp.ini and the installation's other files straight from the file (cut
// to the key's limit); registry values by their stored type, strings with a
// limit as GetRouterValue reads them (a longer value reads as missing, a
// missing one of a key that `Fills` gets its default written back).
std::optional<std::string> EngineSetting(const px::SettingKey& key, std::string_view section, std::string_view name);
const px::SettingReader& EngineSettingReader();

// A comma list of the main ini that the engine cannot read whole (longer
// than its limit): what is wrong, naming the key, for the report line; the
// mail then waits in the spool until the setting is mended (nothing is
// scanned with part of a list, or none). Nullopt when every list fits.
std::optional<std::string> OverlongPolicyList();

// The key's stored text (nullopt: missing), its text, switch, number and
// list (px::ReadSetting, px::ReadText and their kin with the engine's reader).
std::optional<std::string> KeyValue(const px::SettingKey& key, const px::SettingPlace& place = {});
std::string KeyText(const px::SettingKey& key, const px::SettingPlace& place = {});
bool KeyOn(const px::SettingKey& key, const px::SettingPlace& place = {});
std::int64_t KeyNumber(const px::SettingKey& key, const px::SettingPlace& place = {});
std::vector<std::string> KeyList(const px::SettingKey& key, const px::SettingPlace& place = {});
// A reader of one ini file, straight from the file (not through the
// registry mirror), values whole.
px::SettingReader IniFileReader(std::string path);
// The same over one reading of the file (px::profile_snapshot): every key
// as the file stood when the snapshot was taken.
px::SettingReader IniSnapshotReader(px::ProfileSnapshot snapshot);

// Writes `value` as the key's value into the ini file `ini_path` (the main
// ini when empty), under the key's section and name: the engine's writes
// spell no key either. False (last error set) when the write failed: the
// caller reports it (ReportUnwrittenKey).
[[nodiscard]] bool WriteKey(const px::SettingKey& key, const std::string& value, const std::string& ini_path = "");

// The key's switch reading of a text already read (KeyText) and kept for
// more than the switch.
bool KeyOnText(const px::SettingKey& key, std::string_view text);

// [General] QuarantineDirectory when it names an existing directory, else
// "": there is no quarantine to keep messages in then.
std::string UsableQuarantineDirectory();

}  // namespace px::engine
