#pragma once
// Numbered ini keys: a list kept as one key per entry, named by a prefix
// and a running number ("PermittedRelayIP1", "ReplaceDomain2",
// "ClusterInputOutputDirectory3").
#include <string>
#include <string_view>
#include <vector>

namespace px::gateway {

// True when `name` is `prefix` followed by one or more digits, the prefix
// compared ignoring case.
bool IsNumberedKey(std::string_view name, std::string_view prefix);

// The values of every numbered key of the first `section` of `file`, in
// file order, whatever their numbers (gaps and order do not matter).
std::vector<std::string> ReadNumberedKeys(const std::string& file, std::string_view section,
                                          std::string_view prefix);

// Replaces the list as one atomic rewrite: every numbered key of the
// section goes (whatever its number or letter case), then the values are
// written as prefix1 to prefixN where the first of the old keys stood (or
// at the end of the section; the section is made when missing). Other
// lines stay byte for byte. False when a value holds a line break or the
// file cannot be written.
bool RewriteNumberedKeys(const std::string& file, std::string_view section, std::string_view prefix,
                         const std::vector<std::string>& values);

}  // namespace px::gateway
