#include "tools/tarrist/redact.h"

#include <vector>

#include "platform/regfile.h"
#include "platform/text.h"

namespace px::tarrist {

namespace {

struct Line {
  std::string_view body;  // without its line end
  std::string_view end;   // "\r\n", "\n" or "" (the last line)
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back({text, {}});
      break;
    }
    const std::size_t bodyEnd = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back({text.substr(0, bodyEnd), text.substr(bodyEnd, lf + 1 - bodyEnd)});
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view trimBlanks(std::string_view s) { return trim_view(s, " \t"); }

// The position just after the third comma of `value`, or npos.
std::size_t afterThirdComma(std::string_view value) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    at = value.find(',', at);
    if (at == std::string_view::npos) return at;
    ++at;
  }
  return at;
}

// The name of a "[section]" line, or nullopt-like "" with `isSection` false.
bool sectionName(std::string_view trimmed, std::string_view* name) {
  if (trimmed.empty() || trimmed.front() != '[') return false;
  const std::size_t close = trimmed.find(']');
  *name = trimBlanks(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

std::string redactIni(std::string_view text, bool mxcache) {
  std::string out;
  out.reserve(text.size());
  std::string_view section;
  for (const Line& line : splitLines(text)) {
    std::string_view name;
    if (sectionName(trimBlanks(line.body), &name)) {
      section = name;
    } else if (const std::size_t eq = line.body.find('='); eq != std::string_view::npos) {
      if (IsSecretName(line.body.substr(0, eq))) {
        out.append(line.body.substr(0, eq + 1)).append(kBlanked).append(line.end);
        continue;
      }
      if (mxcache && iequals(section, "Domains")) {
        const std::size_t cut = afterThirdComma(line.body.substr(eq + 1));
        if (cut != std::string_view::npos) {
          out.append(line.body.substr(0, eq + 1 + cut)).append(kBlanked).append(line.end);
          continue;
        }
      }
    }
    out.append(line.body).append(line.end);
  }
  return out;
}

// A value line of a registry file: its name (unescaped) and where "="
// stands. False for any other line.
bool registryValue(std::string_view body, std::string* name, std::size_t* eq) {
  if (!body.empty() && body.front() == '@') {
    name->clear();
    *eq = 1;
    return body.size() > 1 && body[1] == '=';
  }
  if (body.empty() || body.front() != '"') return false;
  name->clear();
  for (std::size_t i = 1; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) {
      *name += body[++i];
    } else if (body[i] == '"') {
      *eq = i + 1;
      return *eq < body.size() && body[*eq] == '=';
    } else {
      *name += body[i];
    }
  }
  return false;
}

bool continues(std::string_view body) {
  body = trimBlanks(body);
  return !body.empty() && body.back() == '\\';
}

std::string redactRegistry(std::string_view bytes) {
  const std::string text = reg_file_text(bytes);
  std::string out;
  out.reserve(text.size());
  bool mxcacheRoutes = false;
  bool skipping = false;    // the continuation lines of a blanked value
  bool continuing = false;  // the continuation lines of a kept value
  for (const Line& line : splitLines(text)) {
    if (skipping || continuing) {
      const bool more = continues(line.body);
      if (continuing) out.append(line.body).append(line.end);
      skipping = skipping && more;
      continuing = continuing && more;
      continue;
    }
    std::string_view key;
    std::string name;
    std::size_t eq = 0;
    if (sectionName(trimBlanks(line.body), &key)) {
      mxcacheRoutes = iends_with(key, "mxcache.ini\\Domains");
    } else if (registryValue(line.body, &name, &eq)) {
      const std::string_view data = line.body.substr(eq + 1);
      if (IsSecretName(name)) {
        out.append(line.body.substr(0, eq + 1)).append("\"").append(kBlanked).append("\"").append(line.end);
        skipping = continues(data);
        continue;
      }
      if (mxcacheRoutes && !data.empty() && data.front() == '"') {
        const std::size_t cut = afterThirdComma(data);
        if (cut != std::string_view::npos) {
          out.append(line.body.substr(0, eq + 1 + cut)).append(kBlanked).append("\"").append(line.end);
          continue;
        }
      }
      continuing = continues(data);
    }
    out.append(line.body).append(line.end);
  }
  return out;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  for (std::size_t i = 0; i + 3 <= name.size(); ++i) {
    if (iequals(name.substr(i, 3), "pwd")) return true;
    if (i + 4 <= name.size() && iequals(name.substr(i, 4), "pass")) return true;
  }
  return false;
}

RedactKind RedactKindOf(std::string_view fileName) {
  if (iequals(fileName, "mxcache.ini")) return RedactKind::kMxCacheIni;
  if (iends_with(fileName, ".ini") || iends_with(fileName, ".dat")) return RedactKind::kIni;
  if (iends_with(fileName, ".reg")) return RedactKind::kRegistryFile;
  return RedactKind::kNone;
}

std::string Redact(RedactKind kind, std::string_view text) {
  switch (kind) {
    case RedactKind::kIni:
      return redactIni(text, false);
    case RedactKind::kMxCacheIni:
      return redactIni(text, true);
    case RedactKind::kRegistryFile:
      return redactRegistry(text);
    case RedactKind::kNone:
      break;
  }
  return std::string(text);
}

}  // namespace px::tarrist
