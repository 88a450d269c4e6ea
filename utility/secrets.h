#pragma once
// Where the product keeps a secret, and how a secret in an address is kept
// out of a log.
//
// SecretPlaces() is the one list of every place that holds a password, the
// login of a proxy or of an SMTP, POP3 or FTP peer, or a key: the keys of
// the settings catalogue marked Secret (ini keys, whose registry mirrors
// hold the same values, and registry values), the .dat fields and text-file
// fields that are no catalogue key, and the key files. The debug-information
// collector blanks each of them in what it packs, and a writer makes a file
// private before a secret goes into it (platform/files.h make_private).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utility/setting_keys.h"

namespace px {

enum class SecretStore : std::uint8_t {
  kIniFile,     // an ini-form file of the installation; its registry mirror holds the same values
  kRegistry,    // a value under HKEY_LOCAL_MACHINE
  kTextFile,    // a text file of the installation, line by line
  kSystemFile,  // a file of the system root, named by its path there
};

struct SecretPlace {
  SecretStore store;
  std::string file;     // the file's name, or path in the system root; "" for the registry
  std::string section;  // ini section or registry key path; "*", or a last component "*": any
  std::string name;     // key or value name; "*": every key of the section; "": the file's lines or whole file
  SecretForm form;
};

// The key that seals the passwords of the SMTP users' export, in the
// system root.
inline constexpr const char* kUserDataKeyFile = "keys/userdata.key";

const std::vector<SecretPlace>& SecretPlaces();

// True when the list names a file of that name (an ini-form or text file
// of the installation, a file of the system root), ignoring letter case.
bool FileHoldsSecrets(std::string_view fileName);

// True when `section` (a key path for the registry) and the key or value
// `name` stand for the place; letter case is ignored.
bool PlaceHolds(const SecretPlace& place, std::string_view section, std::string_view name);

// What stands for the password of an address in a log.
inline constexpr std::string_view kMaskedPassword = "****";

// `address` ("scheme://user:password@host/...", or the same without a
// scheme) with the password of its login replaced by "****"; as it is
// without a login that has a password.
std::string MaskAddressLogin(std::string_view address);
// `text` with every "scheme://user:password@" in it masked so.
std::string MaskAddressLogins(std::string_view text);

}  // namespace px
