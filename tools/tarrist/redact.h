#pragma once
// Blanking the secrets of the files the debug-information collector takes
// along. The collector copies each file into its staging folder and hands
// the copy, never the original, through these functions.
//
//  - ini-form files (".ini", ".dat"): the value of every key whose name
//    holds "pass" or "pwd" (any letter case) becomes "********";
//  - "mxcache.ini" besides: in [Domains], each route's password (the text
//    after the value's third comma) becomes "********";
//  - registry files (".reg", REGEDIT4 text): the data of every value whose
//    name holds "pass" or "pwd" becomes "********", continuation lines
//    included, whatever its type; in the mirror of an "mxcache.ini" (a key
//    ending in "mxcache.ini\Domains") each route's password likewise.
//
// Everything else stays byte for byte, line ends included.
#include <string>
#include <string_view>

namespace px::tarrist {

inline constexpr std::string_view kBlanked = "********";

enum class RedactKind { kNone, kIni, kMxCacheIni, kRegistryFile };

// How a file is treated, by its name.
RedactKind RedactKindOf(std::string_view fileName);

// The text with its secrets blanked.
std::string Redact(RedactKind kind, std::string_view text);

// True when a key or value name holds "pass" or "pwd" in any letter case.
bool IsSecretName(std::string_view name);

}  // namespace px::tarrist
