#pragma once
// Case-insensitive name resolution, as Windows finds files whatever their
// letter case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The ASCII case helpers live in platform/text.h; many callers of the
// resolver take them from here.
#include "platform/text.h"

namespace px {

// Turns "\" into "/" (settings written for Windows may carry either).
std::string to_native_separators(std::string_view path);

// Resolves every component of `path` against the file system: where the
// exact name is missing, an entry of the same name in another letter case
// is taken instead (the first one in byte order when several match).
// Components that do not exist at all are kept as given, so the result is
// also the right name for a file about to be created. Separators are made
// native first.
std::string resolve_case(std::string_view path);

// True when the directories of `path` exist exactly as spelt and its last
// name exists in no letter case: a file made or moved there under `path`
// is the only one of that name, so `path` needs no further resolution
// (see MOVEFILE_TARGET_FREE).
bool name_is_free(std::string_view path);

// True when `path` was found missing in every letter case by an earlier
// look-up and its directory's kept listing still has no entry of that name
// (then nothing but the directory is looked at). False when that is not
// known: the caller looks. A file made there by any program is seen at the
// next look-up.
bool known_missing(std::string_view path);
// Tells known_missing that `path` was just found missing (a look-up made
// outside this file); kept only where the directory's listing is kept.
void remember_missing(std::string_view path);

// Whether `dir` (a native path, letter case resolved) has an entry named as
// one of `names` in any letter case, told by its kept listing (read the
// first time) without a look at any name; false when `dir` does not exist;
// nullopt when that cannot be told (the caller looks itself).
std::optional<bool> any_entry_named(const std::string& dir, const std::vector<std::string>& names);

}  // namespace px
