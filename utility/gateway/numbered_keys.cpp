/*
 * Reads and rewrites lists kept as numbered keys, and edits single keys, on the lines of an ini
 * file. The functions that take lines change them in place and touch no file, so a caller can run
 * several inside one profile_edit. They find their section through FindSection and build new lines
 * through KeyLine. RewriteNumberedKeys wraps one such edit for callers that change only the list.
 */
#include "utility/gateway/numbered_keys.h"

#include "platform/path_case.h"

namespace px::gateway {

namespace {

// The first section of that name: the index of its header and the end of
// its body (the next section's header or the end); header == size when
// the section is missing.
struct SectionSpan {
  std::size_t header, end;
};

SectionSpan FindSection(const std::vector<IniLine>& lines, std::string_view section) {
  // Both start at the size, so a section that is the file's last ends there, and a missing one is
  // known by its header.
  std::size_t header = lines.size(), end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != IniLine::Kind::kSection) continue;
    // With the section already found, the next header of whatever name ends its body.
    if (header != lines.size()) {
      end = i;
      break;
    }
    if (iequals(lines[i].name, section)) header = i;
  }
  return {header, end};
}

IniLine KeyLine(std::string_view key, std::string_view value) {
  std::string text(key);
  text += '=';
  text += value;
  return profile_line(text);
}

}  // namespace

bool IsNumberedKey(std::string_view name, std::string_view prefix) {
  // The bare prefix is no numbered key. For the prefix PermittedRelayIP, "permittedrelayip007"
  // passes and "PermittedRelayIP1a" fails on its last letter.
  if (name.size() <= prefix.size() || !istarts_with(name, prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> ReadNumberedKeys(const std::string& file, std::string_view section, std::string_view prefix) {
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
  // Checked before the file is opened for editing, since a line break in a value would split its
  // entry into two lines.
  for (const std::string& v : values) {
    if (v.find_first_of("\r\n") != std::string::npos) return false;
  }
  return profile_edit(
      file, [&](std::vector<IniLine>& lines) { return ReplaceNumberedLines(lines, section, prefix, values); });
}

void SetLineValue(std::vector<IniLine>& lines, std::string_view section, std::string_view key, std::string_view value) {
  const SectionSpan s = FindSection(lines, section);
  if (s.header == lines.size()) {
    lines.push_back(profile_line("[" + std::string(section) + "]"));
    lines.push_back(KeyLine(key, value));
    return;
  }
  // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, last ends as 2,
  // so a new key goes before the blank line and the gap between the sections stays.
  std::size_t last = s.header + 1;  // just after the body's last non-blank line
  for (std::size_t i = s.header + 1; i < s.end; ++i) {
    if (lines[i].kind == IniLine::Kind::kKey && lines[i].value && iequals(lines[i].name, key)) {
      IniLine line = KeyLine(key, value);
      line.end = lines[i].end;  // the last line stays without one
      lines[i] = std::move(line);
      return;
    }
    if (lines[i].kind != IniLine::Kind::kBlank) last = i + 1;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last), KeyLine(key, value));
}

bool DeleteLineKey(std::vector<IniLine>& lines, std::string_view section, std::string_view key) {
  const SectionSpan s = FindSection(lines, section);
  if (s.header == lines.size()) return false;
  // Unlike in SetLineValue, a key line without a value matches here too.
  for (std::size_t i = s.header + 1; i < s.end; ++i) {
    if (lines[i].kind == IniLine::Kind::kKey && iequals(lines[i].name, key)) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool ReplaceNumberedLines(std::vector<IniLine>& lines, std::string_view section, std::string_view prefix,
                          const std::vector<std::string>& values) {
  const SectionSpan s = FindSection(lines, section);
  std::vector<IniLine> fresh;
  for (std::size_t n = 0; n < values.size(); ++n)
    fresh.push_back(KeyLine(std::string(prefix) + std::to_string(n + 1), values[n]));
  if (s.header == lines.size()) {
    // An empty list does not create a section just to hold nothing.
    if (fresh.empty()) return false;
    lines.push_back(profile_line("[" + std::string(section) + "]"));
    lines.insert(lines.end(), fresh.begin(), fresh.end());
    return true;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t place = kNone;  // where the first old key stood in the body
  std::size_t last = 0;       // just after the body's last non-blank line
  std::vector<IniLine> body;
  for (std::size_t i = s.header + 1; i < s.end; ++i) {
    if (lines[i].kind == IniLine::Kind::kKey && IsNumberedKey(lines[i].name, prefix)) {
      // An index into body, not into lines: old numbered keys are not copied, so the two drift
      // apart. For A, P3, B, P1 and one new value, place is 1, body becomes A, B, and the result
      // is A, P1, B.
      if (place == kNone) place = body.size();
      continue;
    }
    body.push_back(lines[i]);
    if (lines[i].kind != IniLine::Kind::kBlank) last = body.size();
  }
  // Without old keys the list goes after the last non-blank line, or right after the header when
  // there is none.
  if (place == kNone) place = last;
  body.insert(body.begin() + static_cast<std::ptrdiff_t>(place), fresh.begin(), fresh.end());
  // The header itself stays, and as only lines after it are removed, s.header is still right for
  // the insert that follows.
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(s.header + 1),
              lines.begin() + static_cast<std::ptrdiff_t>(s.end));
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(s.header + 1), body.begin(), body.end());
  return true;
}

}  // namespace px::gateway
