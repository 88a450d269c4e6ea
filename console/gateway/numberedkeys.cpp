/*
 * Keeps a list in an ini section as keys made of a prefix and digits. One name test serves both
 * directions, so a rewrite clears the same names that a read looks for. Both work on the first
 * section whose name matches ignoring case; reading parses the file, while rewriting edits its
 * lines inside the callback given to profile_edit.
 */
#include "console/gateway/numberedkeys.h"

#include "platform/pathcase.h"
#include "platform/profile.h"

namespace px::gateway {

bool IsNumberedKey(std::string_view name, std::string_view prefix) {
  // The strict size test refuses the bare prefix: with prefix "ReplaceDomain", "replacedomain12"
  // passes, but "ReplaceDomain" and "ReplaceDomain1a" do not.
  if (name.size() <= prefix.size() || !istarts_with(name, prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> ReadNumberedKeys(const std::string& file, std::string_view section,
                                          std::string_view prefix) {
  std::vector<std::string> out;
  const auto sections = profile_parse_file(file);
  if (!sections) return out;
  for (const IniSection& s : *sections) {
    if (!iequals(s.name, section)) continue;
    for (const IniKey& k : s.keys) {
      if (k.value && IsNumberedKey(k.name, prefix)) out.push_back(*k.value);
    }
    break;
  }
  return out;
}

bool RewriteNumberedKeys(const std::string& file, std::string_view section, std::string_view prefix,
                         const std::vector<std::string>& values) {
  return profile_edit(file, [&](std::vector<IniLine>& lines) {
    // The first section of that name: its header and the end of its body.
    std::size_t header = lines.size(), end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind != IniLine::Kind::kSection) continue;
      // A header index still equal to lines.size() means not found yet; once it is found, the next
      // section header ends the body.
      if (header != lines.size()) {
        end = i;
        break;
      }
      if (iequals(lines[i].name, section)) header = i;
    }
    std::vector<IniLine> fresh;
    for (std::size_t n = 0; n < values.size(); ++n)
      fresh.push_back(profile_line(std::string(prefix) + std::to_string(n + 1) + "=" + values[n]));
    if (header == lines.size()) {
      if (fresh.empty()) return false;
      lines.push_back(profile_line("[" + std::string(section) + "]"));
      lines.insert(lines.end(), fresh.begin(), fresh.end());
      return true;
    }
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t place = kNone;  // where the first old key stood in the body
    std::size_t last = 0;       // just after the body's last non-blank line
    std::vector<IniLine> body;
    for (std::size_t i = header + 1; i < end; ++i) {
      if (lines[i].kind == IniLine::Kind::kKey && IsNumberedKey(lines[i].name, prefix)) {
        // Counted in body, which omits the old keys: from A, P2, B, P1 the place is 1, so the new
        // keys land between A and B.
        if (place == kNone) place = body.size();
        continue;
      }
      body.push_back(lines[i]);
      if (lines[i].kind != IniLine::Kind::kBlank) last = body.size();
    }
    // With no old key, the new ones go above the section's trailing blank lines, which keep
    // separating it from the next.
    if (place == kNone) place = last;
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(place), fresh.begin(), fresh.end());
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header + 1), lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header + 1), body.begin(), body.end());
    return true;
  });
}

}  // namespace px::gateway
