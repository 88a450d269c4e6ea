#pragma once
// The console's password: one password for the whole console, kept in the
// main ini [General] "Userpassword". Passwords are compared trimmed of
// blanks and in upper case, so they are not case-sensitive.
//
// Stored form: "$pbkdf2-sha256$<iterations>$<salt>$<hash>", PBKDF2 with
// HMAC-SHA256 over the UTF-8 of the compared form, 16 random bytes of salt,
// 32 bytes of hash, both as lower-case hex. An empty value means no
// password. Installations of the older console keep the password in a
// letter form (each byte of the Windows-1252 text, exclusive-or the mixing
// value of [General] "PasswordMixValue", as two letters "A"-"P", high half
// first); such a value is still accepted, and the prompt rewrites it in the
// hashed form as soon as it matched. The console never writes the letter
// form. Any other value matches nothing.
#include <QString>
#include <string>
#include <string_view>

#include "utility/setting_keys.h"

namespace px {

// PBKDF2 rounds of a new hash: one check takes some 20-50 ms.
inline constexpr int kPasswordIterations = 40000;

// Trimmed, upper case: the form a password is hashed and compared in.
QString PasswordForm(const QString& typed);

// The value stored for `typed` ("" for an empty password).
std::string HashPassword(const QString& typed, int iterations = kPasswordIterations);
// The old letter form of `typed` under the mixing value.
std::string LegacyPasswordText(const QString& typed, int mix);

enum class StoredPasswordKind { kNone, kHash, kLegacy, kUnreadable };
StoredPasswordKind KindOfStoredPassword(std::string_view stored);

// Whether `typed` is the password `stored` holds.
bool PasswordMatches(const QString& typed, std::string_view stored, int mix);

// The console's password as its main ini holds it.
struct ConsolePassword {
  std::string stored;
  int mix = 0;

  bool isSet() const { return !stored.empty(); }
  bool matches(const QString& typed) const { return PasswordMatches(typed, stored, mix); }
  bool legacy() const { return KindOfStoredPassword(stored) == StoredPasswordKind::kLegacy; }
};

ConsolePassword ReadConsolePassword(const SettingFiles& files);
// Stores the hashed form of `typed` (an empty password stores an empty
// value: no password). False when it could not be written.
bool WriteConsolePassword(const SettingFiles& files, const QString& typed);

}  // namespace px
