#pragma once
// Numbered ini keys: a list kept as one key per entry, named by a prefix
// and a running number ("PermittedRelayIP1", "ReplaceDomain2",
// "ClusterInputOutputDirectory3"); and the line edits that let a page make
// several changes of one file as one atomic rewrite (inside profile_edit).
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace px::gateway {

// True when `name` is `prefix` followed by one or more digits, the prefix
// compared ignoring case.
bool IsNumberedKey(std::string_view name, std::string_view prefix);

// The values of every numbered key of the first `section` of `file`, in
// file order, whatever their numbers (gaps and order do not matter).
std::vector<std::string> ReadNumberedKeys(const std::string& file, std::string_view section, std::string_view prefix);

// Replaces the list as one atomic rewrite: every numbered key of the
// section goes (whatever its number or letter case), then the values are
// written as prefix1 to prefixN where the first of the old keys stood (or
// at the end of the section; the section is made when missing). Other
// lines stay byte for byte. False when a value holds a line break or the
// file cannot be written.
bool RewriteNumberedKeys(const std::string& file, std::string_view section, std::string_view prefix,
                         const std::vector<std::string>& values);

// ---- Edits of the lines of one profile_edit ----------------------------------
// Sections and keys are found ignoring case; only the first section of a
// name counts, as for every reader.

// Sets key=value: the first key of that name in the section gets the line
// "key=value" (the value as given, trailing blanks kept), or a new line goes
// after the section's last non-blank line; a missing section is made at the
// end.
void SetLineValue(std::vector<IniLine>& lines, std::string_view section, std::string_view key, std::string_view value);
// Deletes the first key of that name in the section; false when there is none.
bool DeleteLineKey(std::vector<IniLine>& lines, std::string_view section, std::string_view key);
// What RewriteNumberedKeys does, on the lines; false when nothing changed.
bool ReplaceNumberedLines(std::vector<IniLine>& lines, std::string_view section, std::string_view prefix,
                          const std::vector<std::string>& values);

}  // namespace px::gateway
