#pragma once
// Blanking the secrets of the files the debug-information collector takes
// along, by the product's one list of where it keeps them (SecretPlaces of
// utility/secrets.h). The collector copies each file into its staging
// folder and hands the copy, never the original, through these functions.
//
//  - every file: the password of each "scheme://user:password@" address
//    becomes "****";
//  - ini-form files (".ini", ".dat"): each value the list names for the
//    file (by its name) and section: a whole value becomes "********", the
//    password of a route (the text its reader takes, utility/mx_route.h)
//    "********", the password of an address "****". Besides, in any
//    ini-form file (the other mail servers' files too), the value of every
//    key whose name holds "pass" or "pwd" (any letter case);
//  - registry files (".reg", REGEDIT4 text): each value the list names in
//    the registry, and in the mirror of an ini file (a key
//    "SOFTWARE\Tarnbridge\<path with # for />\<section>") each value the
//    list names for that file and section, blanked as above; besides the
//    data of every value whose name holds "pass" or "pwd", continuation
//    lines included, whatever its type;
//  - the text files the list names: the password field of each line of
//    "ftpsites.txt" becomes "********" (desktop/common/ftp_sites.h), the
//    login of the address on each line of "httpsite.txt" "****";
//  - a file that is a secret as a whole (a key) is never packed.
//
// Everything else stays byte for byte, line ends included.
#include <string>
#include <string_view>

namespace px::tarrist {

inline constexpr std::string_view kBlanked = "********";

enum class RedactKind { kText, kIni, kRegistryFile, kLeaveOut };

// How a file is treated, by its name.
RedactKind RedactKindOf(std::string_view fileName);

// The bytes of the file `fileName` (its name without the directory) with
// its secrets blanked.
std::string Redact(std::string_view fileName, std::string_view bytes);

// True when a key or value name holds "pass" or "pwd" in any letter case.
bool IsSecretName(std::string_view name);

}  // namespace px::tarrist
