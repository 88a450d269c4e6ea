#pragma once
// Settings access: the main ini and the catalogue through their registry
// mirror, smtp.ini straight from disk, and the SMTP server's Router values.
#include <cstddef>
#include <cstdint>
#include <string>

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
std::int32_t GetRouterValue(const char* subkey, const char* name, const char* def, std::string& out,
                            std::size_t size, int write_back);
