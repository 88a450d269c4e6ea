// The catalogue against itself and against the sources that read settings.
#include "utility/setting_catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path_case.h"

namespace px {

namespace {

namespace fs = std::filesystem;
using px::ReadAs;
using px::SectionKind;
using px::SettingFile;
using px::SettingKey;

// Binary mode keeps the bytes as stored, with no newline translation. A file that cannot be opened
// yields an empty string and no error, so callers need their own check that something was read.
std::string ReadSource(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for a negative char, which a byte above 127 can
  // be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Items are not trimmed, and an empty text gives an empty list. "a,b" gives "a" and "b", "a,,b"
// keeps the empty middle item, and a trailing separator adds no item.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::stringstream s(text);
  while (std::getline(s, item, sep)) out.push_back(item);
  return out;
}

// ---------------------------------------------------------------------------
// The catalogue itself

TEST(SettingCatalogue, EveryKeyDeclaredOnce) {
  std::map<std::string, std::string> seen;
  for (const SettingKey* k : px::keys::AllSettingKeys()) {
    // File, scope, section and name together identify a key, so one name may appear again under
    // another section or in another file. Section and name are lowered first, so two spellings
    // that differ just in letter case collide. emplace leaves the map alone and returns false when
    // the id is already there, which is what the check reports.
    const std::string id = std::to_string(static_cast<int>(k->file)) + "/" +
                           std::to_string(static_cast<int>(k->scope)) + "/" + Lower(k->section) + "/" + Lower(k->name);
    EXPECT_TRUE(seen.emplace(id, k->name).second) << "declared twice: [" << k->section << "] " << k->name;
  }
}

TEST(SettingCatalogue, AliasesDifferOnlyInLetterCase) {
  for (const SettingKey* k : px::keys::AllSettingKeys()) {
    // A null alias means the key has no other spelling. Otherwise the field is a comma-separated
    // list without blanks, since Split keeps any blank as part of the item and iequals would then
    // fail.
    if (!k->alias) continue;
    for (const std::string& a : Split(k->alias, ','))
      EXPECT_TRUE(px::iequals(a, k->name)) << a << " is not another spelling of " << k->name;
  }
}

TEST(SettingCatalogue, DeclarationsAreConsistent) {
  for (const SettingKey* k : px::keys::AllSettingKeys()) {
    // The trace puts section and name into the message of any check that fails below, as the
    // checks themselves show just the field values.
    SCOPED_TRACE(std::string("[") + k->section + "] " + k->name);
    const bool registry = k->file == SettingFile::kRegistry || k->file == SettingFile::kUserRegistry;
    // Subkeys exist in the registry alone, so an ini or data file key with this scope is a
    // declaration mistake.
    if (k->scope == SectionKind::kSubkey) {
      EXPECT_TRUE(registry);
    }
    // These scopes take their section text from the catalogue, so an empty one would leave nothing
    // to look up or to prefix.
    if (k->scope == SectionKind::kFixed || k->scope == SectionKind::kSubkey || k->scope == SectionKind::kPrefixed) {
      EXPECT_STRNE(k->section, "");
    }
    if (k->scope == SectionKind::kPopHost || k->scope == SectionKind::kPrefixed) {
      EXPECT_EQ(k->file, SettingFile::kPopServDat);
    }
    if (k->scope == SectionKind::kPopAccount) {
      EXPECT_EQ(k->file, SettingFile::kPopAcctDat);
    }
    // These two shapes stand for whatever names a section or registry key holds, so they carry no
    // name of their own. Each other shape must have one.
    if (k->shape == px::KeyShape::kKeyNames || k->shape == px::KeyShape::kSubkeys) {
      EXPECT_STREQ(k->name, "");
    } else {
      EXPECT_STRNE(k->name, "");
    }
    // An ini file holds nothing but text, so a stored type other than a string makes sense in the
    // registry alone.
    if (k->stored != px::Stored::kString) {
      EXPECT_TRUE(registry);
    }
    // A key marked for a new installation needs the value to write there; a null fresh would leave
    // the mark without one.
    if (k->fresh_in_install) {
      EXPECT_NE(k->fresh, nullptr);
    }
    // The default-settings writer makes the main ini, smtp.ini and Sorbek.ini only.
    if (k->fresh) {
      EXPECT_TRUE(k->file == SettingFile::kMainIni || k->file == SettingFile::kSmtpIni ||
                  k->file == SettingFile::kSorbekIni);
    }
    EXPECT_LE(k->lo, k->hi);
  }
}

// Every key the header declares is in the list the programs walk.
TEST(SettingCatalogue, ListHoldsEveryDeclaredKey) {
  const fs::path dir = fs::path(PX_SOURCE_DIR) / "utility";
  const std::string header = ReadSource(dir / "setting_catalogue.h");
  const std::string list = ReadSource(dir / "setting_catalogue.cpp");
  // Open namespaces, outermost first. They are tracked from the text of the header, so the parsing
  // depends on its layout: "namespace x {" on one line, "}  // namespace" at the close, and each
  // key's declaration beginning on one line up to its identifier.
  std::vector<std::string> scopes;
  std::istringstream lines(header);
  std::string line;
  std::set<std::string> declared;
  while (std::getline(lines, line)) {
    if (line.starts_with("namespace ") && line.ends_with("{")) {
      // 10 is the length of "namespace ", so "namespace general {" pushes "general".
      scopes.push_back(line.substr(10, line.find(' ', 10) - 10));
    } else if (line.starts_with("}  // namespace") && !scopes.empty()) {
      scopes.pop_back();
    } else if (auto at = line.find("inline constexpr SettingKey "); at != std::string::npos) {
      // 28 is the length of "inline constexpr SettingKey ". The identifier starts there and runs
      // to the next space or "=".
      const std::size_t from = at + 28;
      const std::string id = line.substr(from, line.find_first_of(" =", from) - from);
      std::string qualified;
      // Starting at 1 drops the outermost namespace, because the list names keys relative to it.
      // With scopes {"px::keys", "general"} the prefix is "general::".
      for (std::size_t i = 1; i < scopes.size(); ++i) qualified += scopes[i] + "::";  // below px::keys
      declared.insert(qualified + id);
    }
  }
  // Without this an unreadable header, or one laid out in another way, would give an empty set and
  // the loop below would pass with nothing checked.
  ASSERT_FALSE(declared.empty());
  // The "&" in front and the ",\n" behind pin the whole name, so an entry for a longer identifier
  // does not count as this one. It also means each entry of the list must end its line with its
  // comma, the last one included.
  for (const std::string& id : declared) EXPECT_NE(list.find("&" + id + ",\n"), std::string::npos) << id;
}

// ---------------------------------------------------------------------------
// Agreement with the sources: every key spelt as a literal at a read (or a
// write) in the engine, the scanning service, the utility library, the
// launchers, the POP3 programs, the console, the tray monitor and the tools
// is in the catalogue; where the call is followed by a comparison, the
// catalogue reads missing, empty, "0", "1" and odd values as that
// comparison does.

// The source with comments blanked, string and character literals kept.
std::string WithoutComments(const std::string& src) {
  // Comments are overwritten with spaces in a copy, not removed. Length and line breaks stay as
  // they were, and the words on either side of a comment do not run together.
  std::string out = src;
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '"' || c == '\'') {
      for (++i; i < out.size() && out[i] != c; ++i)
        if (out[i] == '\\') ++i;
      ++i;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      const std::size_t end = out.find("*/", i + 2);
      // A block comment with no end is blanked to the end of the text.
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The arguments of the call whose "(" is at `open`, split at top-level
// commas, and the index just past its ")".
std::vector<std::string> Arguments(const std::string& src, std::size_t open, std::size_t* end) {
  std::vector<std::string> args;
  std::string cur;
  // Bracket nesting: 1 inside the call itself, more inside nested brackets. For `(a, f(b, c))` the
  // comma after `a` is met at depth 1 and splits, while the one after `b` is met at depth 2 and
  // stays, giving "a" and " f(b, c)".
  int depth = 0;
  for (std::size_t i = open; i < src.size(); ++i) {
    const char c = src[i];
    // A literal is copied in one piece with its quotes, so commas and brackets inside it neither
    // split nor change the depth, and Literal can still recognise it.
    if (c == '"' || c == '\'') {
      const std::size_t from = i;
      for (++i; i < src.size() && src[i] != c; ++i)
        if (src[i] == '\\') ++i;
      cur += src.substr(from, i - from + 1);
      continue;
    }
    if (c == '(' || c == '{' || c == '[') {
      // The bracket that opens the call is dropped; nested ones fall through and are kept as part
      // of the argument.
      if (depth++ == 0) continue;
    } else if (c == ')' || c == '}' || c == ']') {
      if (--depth == 0) {
        // The last argument has no comma after it and is added here. A call with empty brackets
        // therefore gives one empty argument, not an empty list.
        args.push_back(cur);
        *end = i + 1;
        return args;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  *end = src.size();
  // The text ended before the call closed. The empty list makes the caller pass over the call, as
  // no argument index fits it.
  return {};
}

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The value of an argument made only of string literals.
std::optional<std::string> Literal(const std::string& arg) {
  // Adjacent literals are joined as the compiler would join them, so `"Mail" "Box"` gives MailBox.
  // Anything else between or after them, such as a name or a "+", gives no value, because the text
  // is then not known from the source alone.
  const std::string a = Trim(arg);
  if (a.empty() || a[0] != '"') return std::nullopt;
  std::string value;
  std::size_t i = 0;
  while (i < a.size()) {
    if (a[i] != '"') {
      if (a[i] == ' ' || a[i] == '\n' || a[i] == '\t') {
        ++i;
        continue;
      }
      return std::nullopt;
    }
    for (++i; i < a.size() && a[i] != '"'; ++i) {
      // The backslash is dropped and the next character taken as it stands, so a registry path
      // written with doubled backslashes comes out with single ones, as the catalogue's strings
      // hold them.
      if (a[i] == '\\' && i + 1 < a.size()) ++i;
      value += a[i];
    }
    ++i;
  }
  return value;
}

// A literal at the start of a concatenation with a number ("Name" + n).
std::optional<std::string> NumberedLiteral(const std::string& arg) {
  // Leading brackets are peeled off so that `("Name" + std::to_string(n)).c_str()` still yields
  // "Name". A "+" must follow the closing quote; a literal without one is left to Literal.
  std::string a = Trim(arg);
  while (!a.empty() && a[0] == '(') a = Trim(a.substr(1));
  if (a.empty() || a[0] != '"') return std::nullopt;
  const std::size_t close = a.find('"', 1);
  if (close == std::string::npos || a.find('+', close) == std::string::npos) return std::nullopt;
  return a.substr(1, close - 1);
}

constexpr int kNoFill = -2;  // the function writes nothing
// Both markers are negative so that they cannot be mistaken for an argument index, which starts at
// 0.
constexpr int kAlways = -1;

// One row describes how a function that reads or writes settings takes its arguments, counted from
// 0. The scan picks key, section and default out of a call by these positions, so a function whose
// parameters change needs its row changed with it.
struct Reader {
  const char* function;
  int key;                          // argument holding the key name
  int section;                      // argument holding the section (-1: none)
  const char* fixed_section;        // the section when no argument gives it
  // When set, just the catalogue keys of this file can match the call. When empty, keys of any
  // file may, which is a looser check.
  std::optional<SettingFile> file;  // the file, when the function reads one
  int def;                          // argument holding the default (-1: none)
  const char* fixed_def;            // the default when no argument gives it
  // When set, it replaces the search for a comparison in the text around the call, for functions
  // that return the decision instead of the value.
  std::optional<ReadAs> reads;      // the function's own comparison
  // Path from the source root with forward slashes, compared whole. It keeps a common helper name
  // from being taken for another function elsewhere.
  const char* only_in = nullptr;    // a helper local to one file
  int fills = kNoFill;              // writes the default into a missing value: kAlways, or the argument saying so
};

constexpr std::optional<SettingFile> kAny = std::nullopt;
// Rows that stop early get the field defaults: no file restriction and nothing written back. In
// the row for GetMainIniValue the key is argument 0, the section is General, and the default is
// argument 1, or "" when the call leaves it out. Names match as whole identifiers, so each variant
// with a suffix needs a row of its own.
const Reader kReaders[] = {
    // The engine's settings access.
    {"GetMainIniValue", 0, -1, "General", SettingFile::kMainIni, 1, "", {}},
    {"GetMainIniSectionValue", 1, 0, nullptr, SettingFile::kMainIni, 2, nullptr, {}},
    {"GetPrivateProfileStringReg", 1, 0, nullptr, kAny, 2, nullptr, {}},
    {"GetSmtpConfigValue", 0, -1, "Config", SettingFile::kSmtpIni, -1, "", {}},
    {"GetRouterValue", 1, 0, nullptr, SettingFile::kRegistry, 2, nullptr, {}, nullptr, 5},
    {"SwitchOn", 0, -1, "General", SettingFile::kMainIni, -1, "", ReadAs::kEmptyOr1, "engine/policy/attach_policy.cpp"},
    {"ScriptList", 0, -1, "General", SettingFile::kMainIni, -1, nullptr, {}, "engine/policy/scan_control.cpp"},
    {"profile_flag", 0, -1, "General", SettingFile::kMainIni, 1, nullptr, ReadAs::kBegins1,
     "engine/notices/smtp_send.cpp"},
    {"ReadIni", 2, 1, nullptr, kAny, 3, nullptr, {}, "engine/notices/smtp_send.cpp"},
    // WIN.INI.
    {"GetProfileStringx", 1, 0, nullptr, SettingFile::kWinIni, 2, nullptr, {}},
    {"ReadWinIniString", 1, 0, nullptr, SettingFile::kWinIni, 2, nullptr, {}},
    {"ReadWinIniValue", 1, 0, nullptr, SettingFile::kWinIni, 2, nullptr, {}},
    {"ReadWinIniDirect", 1, 0, nullptr, SettingFile::kWinIni, 2, nullptr, {}},
    {"GetProfileString", 1, 0, nullptr, SettingFile::kWinIni, 2, nullptr, {}},
    {"GetProfileInt", 1, 0, nullptr, SettingFile::kWinIni, -1, nullptr, {}},
    {"WriteProfileStringx", 1, 0, nullptr, SettingFile::kWinIni, -1, nullptr, {}},
    {"WriteProfileString", 1, 0, nullptr, SettingFile::kWinIni, -1, nullptr, {}},
    {"WriteWinIniString", 1, 0, nullptr, SettingFile::kWinIni, -1, nullptr, {}},
    // The scanning service's helpers.
    {"GetPrivateProfileStringX", 1, 0, nullptr, kAny, 2, nullptr, {}},
    {"WriteIniFileValue", 1, 0, nullptr, kAny, -1, nullptr, {}},
    {"GetRegValue", 1, -1, nullptr, kAny, -1, nullptr, {}},
    // Profile functions.
    {"profile_get_string", 2, 1, nullptr, kAny, 3, "", {}},
    {"profile_find", 2, 1, nullptr, kAny, -1, nullptr, {}},
    {"profile_get_int", 2, 1, nullptr, kAny, -1, nullptr, {}},
    {"profile_write_string", 2, 1, nullptr, kAny, -1, nullptr, {}},
    {"profile_delete_key", 2, 1, nullptr, kAny, -1, nullptr, {}},
    {"profile_keys", -1, 1, nullptr, kAny, -1, nullptr, {}},
    {"GetPrivateProfileString", 1, 0, nullptr, kAny, 2, nullptr, {}},
    {"GetPrivateProfileInt", 1, 0, nullptr, kAny, -1, nullptr, {}},
    {"WritePrivateProfileString", 1, 0, nullptr, kAny, -1, nullptr, {}},
    {"WritePrivateProfileStringx", 1, 0, nullptr, kAny, -1, nullptr, {}},
    {"WritePrivateProfileStringxx", 1, 0, nullptr, kAny, -1, nullptr, {}},
    // Registry values.
    {"reg_get_string", 2, -1, nullptr, kAny, -1, nullptr, {}},
    {"reg_get_dword", 2, -1, nullptr, kAny, -1, nullptr, {}},
    {"reg_get_value", 2, -1, nullptr, kAny, -1, nullptr, {}},
    {"reg_lookup", 2, -1, nullptr, kAny, -1, nullptr, {}},
    {"reg_set_string", 2, -1, nullptr, kAny, -1, nullptr, {}},
    {"reg_set_dword", 2, -1, nullptr, kAny, -1, nullptr, {}},
    {"RegQueryValueEx", 1, -1, nullptr, kAny, -1, nullptr, {}},
    {"RegSetValueEx", 1, -1, nullptr, kAny, -1, nullptr, {}},
    {"read_bounded", 1, -1, nullptr, kAny, -1, nullptr, {}, "utility/mail_info.cpp"},
    {"GetValueFromTarnbridge", 0, -1, "SOFTWARE\\Tarnbridge", SettingFile::kRegistry, -1, nullptr, {}},
    {"ReadAntiVirenKitValue", 0, -1, "SOFTWARE\\G DATA\\AntiVirenKit", SettingFile::kRegistry, -1, nullptr, {}},
};

// The engine and the POP3 programs read and write every key through the
// catalogue (engine/base/settings.h, utility/setting_keys.h): a key they
// spell themselves at a read or a write is a second spelling. Reads that
// stay spelt, each for a reason:
const std::set<std::string> kEngineSpells = {
    // Another product's value read as raw bytes, whatever its type.
    "engine/policy/alerts.cpp ReadAntiVirenKitValue",
};

// Values a source may read that are facts of the platform, not settings.
const std::set<std::string> kNotSettings = {
    "productsuite",  // the system's edition, for the Terminal Server test
};

// The comparison that follows (or wraps) a call, as a reading of the text.
struct Comparison {
  std::function<bool(const std::string&)> on;  // switch comparisons
  bool number = false;                         // the C library's number
};

std::optional<Comparison> TrailingComparison(const std::string& src, std::size_t start, std::size_t end) {
  // Wrappers: Name(call ...
  std::size_t b = start;
  while (b > 0 && (IsIdent(src[b - 1]) || src[b - 1] == ':')) --b;  // qualifiers of the call itself
  // From the start of the qualified name, step back over blanks to see whether the call is itself
  // the first argument of another call. In `BeginsWith1(px::GetMainIniValue(...))` this lands on
  // the bracket after BeginsWith1. In `if (GetMainIniValue(...) == "1")` the name before the
  // bracket is empty, and the text after the call decides.
  std::size_t p = b;
  while (p > 0 && std::isspace(static_cast<unsigned char>(src[p - 1]))) --p;
  if (p > 0 && src[p - 1] == '(') {
    std::size_t q = p - 1;
    std::size_t w = q;
    while (w > 0 && (IsIdent(src[w - 1]) || src[w - 1] == ':')) --w;
    const std::string wrapper = src.substr(w, q - w);
    const std::string rest = src.substr(end, 12);
    if (wrapper == "BeginsWith1") return Comparison{[](const std::string& t) { return t.starts_with('1'); }};
    if (wrapper == "Blank") return Comparison{[](const std::string& t) { return t.empty() || t == "0"; }};
    if (wrapper == "OnOrSet") return Comparison{[](const std::string& t) { return !t.empty() && t != "0"; }};
    if ((wrapper == "std::atol" || wrapper == "std::atoi" || wrapper == "std::strtoul" || wrapper == "atoi" ||
         wrapper == "atol") &&
        rest.starts_with(".c_str()"))
      return Comparison{nullptr, true};
  }
  // A window of 40 characters after the call is enough for the short forms below, and Trim lets
  // the comparison start on the next line. A literal that does not close inside the window is not
  // recognised.
  std::string rest = src.substr(end, 40);
  rest = Trim(rest);
  // Reads a literal that starts exactly at `from`, so `== name + "x"` is not mistaken for a
  // comparison with "x".
  auto quoted = [&](std::size_t from) -> std::optional<std::string> {
    const std::size_t open = rest.find('"', from);
    if (open != from) return std::nullopt;
    const std::size_t close = rest.find('"', open + 1);
    if (close == std::string::npos) return std::nullopt;
    return rest.substr(open + 1, close - open - 1);
  };
  for (const char* op : {"==", "!="}) {
    if (!rest.starts_with(op)) continue;
    std::size_t at = 2;
    while (at < rest.size() && rest[at] == ' ') ++at;
    if (auto v = quoted(at)) {
      const bool equal = std::string(op) == "==";
      const std::string want = *v;
      // Captures are by value because the function outlives this scope. The "!=" form gives the
      // negated result through `equal`.
      return Comparison{[want, equal](const std::string& t) { return (t == want) == equal; }};
    }
  }
  for (const char* form : {".rfind('0', 0)", ".rfind('1', 0)"}) {
    if (!rest.starts_with(form)) continue;
    // Position 8 is the character between the quotes: ".rfind('" takes up 0 to 7. rfind with
    // position 0 can match at the start alone, so "== 0" means the text begins with that character
    // and "!= 0" that it does not.
    const char c = form[8];
    std::string tail = Trim(rest.substr(std::string(form).size()));
    const bool begins = tail.starts_with("== 0");
    if (!begins && !tail.starts_with("!= 0")) continue;
    return Comparison{[c, begins](const std::string& t) { return t.starts_with(c) == begins; }};
  }
  if (rest.starts_with(".starts_with(\"") || rest.starts_with(".starts_with('")) {
    // ".starts_with(" fills positions 0 to 12 and the quote is 13, so the character looked for is
    // at 14. A "!" before the call is not seen here; AgreesWith accepts the opposite answer as
    // well.
    const char c = rest[14];
    return Comparison{[c](const std::string& t) { return t.starts_with(c); }};
  }
  // No known comparison. The call is then checked for being in the catalogue, but not for how it
  // reads the value.
  return std::nullopt;
}

bool SectionMatches(const SettingKey& k, const std::string& section) {
  // A call may name just the tail of a registry path, when the rest was opened earlier. With
  // `SOFTWARE\Acme` in the catalogue, "Acme" matches because the character before it, at 13 - 4 -
  // 1 = 8, is a backslash. That test keeps "Acme" from matching `SOFTWARE\NotAcme`.
  if (px::iequals(k.section, section)) return true;
  const std::string s = k.section;
  return s.size() > section.size() && s[s.size() - section.size() - 1] == '\\' &&
         px::iequals(s.substr(s.size() - section.size()), section);
}

bool NameMatches(const SettingKey& k, const std::string& name, bool numbered) {
  // A name built with a number must belong to a key declared as numbered. The catalogue holds the
  // part before the number, so "Name" + n is compared as "Name".
  if (numbered) return k.shape == px::KeyShape::kNumbered && px::iequals(k.name, name);
  return px::iequals(k.name, name);
}

// The raw values the comparisons are tried on.
const std::vector<std::optional<std::string>> kRaws = {std::nullopt, "", "0", "1", "10", "01", "2", "x", "-1"};

// Does the catalogue entry read the value as the call site does?
bool AgreesWith(const SettingKey& k, const Comparison& cmp, const std::string& call_default) {
  // The call's default stands in for a missing value alone; a value that is present but empty
  // stays empty. That is why kRaws holds both nullopt and "".
  auto engine_text = [&](const std::optional<std::string>& raw) { return raw ? *raw : call_default; };
  // For numbers the values themselves are compared, not on and off. With a call default of "5", a
  // missing value must give 5 in the catalogue too, while an empty one must give 0, as atoll makes
  // of empty text.
  if (cmp.number) {
    if (k.read != ReadAs::kNumber) return false;
    for (const auto& raw : kRaws)
      if (std::atoll(engine_text(raw).c_str()) != std::atoll(px::SettingText(k, raw).c_str())) return false;
    return true;
  }
  // A key may declare a second reading in `also`, for places that test it in another way. Each
  // reading is tried alone over all raw values, so a call cannot match one for some values and the
  // other for the rest.
  std::vector<ReadAs> readings{k.read};
  if (k.also) readings.push_back(*k.also);
  for (ReadAs how : readings) {
    // Both stay true just as long as each raw value so far gave the same, or the reverse, answer.
    // `!= "0"` with default "1" is on for all nine values but "0", and `== "0"` turns every answer
    // round, so both fit one catalogue reading. One value out of step clears both flags.
    bool same = true, opposite = true;
    for (const auto& raw : kRaws) {
      const bool engine = cmp.on(engine_text(raw));
      const bool catalogue = px::SettingOnAs(k, how, raw);
      same &= engine == catalogue;
      opposite &= engine != catalogue;
    }
    if (same || opposite) return true;
  }
  return false;
}

TEST(SettingCatalogue, AgreesWithEveryReadInTheSources) {
  const fs::path root(PX_SOURCE_DIR);
  // Findings are collected and reported at the end, so one run lists every call that needs
  // attention instead of stopping at the first.
  std::vector<std::string> missing, disagreeing, spelt;
  std::set<std::string> seen_keys;
  std::map<std::string, int> sources;  // files read, by folder
  for (const char* dir : {"engine", "scanservice", "utility", "launchers", "pop3", "console", "tray", "tools"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const fs::path& p = entry.path();
      const std::string name = p.filename().string();
      const std::string ext = p.extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      // Tests, benchmarks and their helpers may use made-up keys, and the catalogue's own sources
      // spell every key by design, so none of them count as readers.
      if (name.find("_test") != std::string::npos || name.find("_fuzz") != std::string::npos ||
          name.find("_bench") != std::string::npos || name.find("test_support") != std::string::npos ||
          name.find("test_util") != std::string::npos || name.find("_fixture") != std::string::npos ||
          name.find("bench_util") != std::string::npos || name.starts_with("setting_catalogue") ||
          name.starts_with("setting_keys"))
        continue;
      // The generic form has forward slashes on every platform, which only_in, kEngineSpells and
      // the folder prefixes below rely on.
      const std::string rel = fs::relative(p, root).generic_string();
      const std::string src = WithoutComments(ReadSource(p));
      ++sources[dir];
      for (const Reader& r : kReaders) {
        if (r.only_in && rel != r.only_in) continue;
        const std::string fn = r.function;
        // The search goes on one character after each hit, not after the whole call, so a call
        // nested in the arguments of another is found as well.
        for (std::size_t at = src.find(fn); at != std::string::npos; at = src.find(fn, at + 1)) {
          // A hit inside a longer identifier is passed over here, and the bracket test below does
          // the same for a longer ending. A qualifier such as `px::` is allowed, as ":" is no
          // identifier character.
          if (at > 0 && IsIdent(src[at - 1])) continue;
          std::size_t open = at + fn.size();
          while (open < src.size() && src[open] == ' ') ++open;
          if (open >= src.size() || src[open] != '(') continue;
          std::size_t end = 0;
          const auto args = Arguments(src, open, &end);
          const std::string where = rel + " " + fn + "(" + (args.empty() ? "" : Trim(args[0])) + ", ...)";

          // The section the call names.
          std::optional<std::string> section;
          bool section_from_code = false;
          if (r.section >= 0 && r.section < static_cast<int>(args.size())) {
            section = Literal(args[r.section]);
            // The section is an argument but not a literal, so it is worked out while the program
            // runs. Keys with a fixed section are then ruled out as candidates below.
            section_from_code = !section;
          } else if (r.fixed_section) {
            section = r.fixed_section;
          }

          if (r.key < 0) {  // the key names of a section
            // A section known just while the program runs cannot be looked up, so such a call is
            // not checked.
            if (!section) continue;
            bool found = false;
            for (const SettingKey* k : px::keys::AllSettingKeys())
              found |= k->shape == px::KeyShape::kKeyNames && SectionMatches(*k, *section);
            if (!found) missing.push_back(where + ": key names of [" + *section + "]");
            continue;
          }
          if (r.key >= static_cast<int>(args.size())) continue;
          bool numbered = false;
          std::optional<std::string> key = Literal(args[r.key]);
          // A plain literal is tried first; a name built with a number is the fallback and matches
          // numbered keys alone.
          if (!key && (key = NumberedLiteral(args[r.key]))) numbered = true;
          // This also drops declarations and definitions of the reader functions, whose parameters
          // are not literals, and calls that pass a catalogue key.
          if (!key || key->empty() || kNotSettings.count(Lower(*key))) continue;  // "": a key's unnamed value
          seen_keys.insert(*key);
          // Exceptions are listed as "path function", so one entry covers each call of that
          // function in that file, whatever key it reads.
          if ((rel.starts_with("engine/") || rel.starts_with("pop3/")) && !kEngineSpells.count(rel + " " + fn))
            spelt.push_back(where);

          std::vector<const SettingKey*> candidates;
          for (const SettingKey* k : px::keys::AllSettingKeys()) {
            if (!NameMatches(*k, *key, numbered)) continue;
            if (r.file && k->file != *r.file) continue;
            // Without a known section, the name alone decides, together with the file where the
            // function has one. Several keys can remain, and from here on one that agrees is
            // enough.
            if (section && !SectionMatches(*k, *section)) continue;
            if (section_from_code && k->scope == SectionKind::kFixed) continue;
            candidates.push_back(k);
          }
          if (candidates.empty()) {
            missing.push_back(where + ": [" + section.value_or("?") + "] " + *key);
            continue;
          }

          // A missing value written back with the default.
          if (r.fills != kNoFill) {
            // Where the row gives an argument index, the default is written back when that
            // argument is exactly `1`. GetRouterValue has index 5, so a call with five arguments
            // or fewer writes nothing.
            const bool fills =
                r.fills == kAlways || (r.fills < static_cast<int>(args.size()) && Trim(args[r.fills]) == "1");
            const std::optional<std::string> def =
                r.def < static_cast<int>(args.size()) ? Literal(args[r.def]) : std::nullopt;
            bool agrees = false;
            // When the call writes back, a candidate must fill with the same text, so a default
            // that is not a literal cannot agree. When it does not, a candidate must have no fill
            // at all.
            for (const SettingKey* k : candidates) agrees |= fills ? (k->fills && def && *def == k->fills) : !k->fills;
            if (!agrees) disagreeing.push_back(where + ": " + *key + " (default written back)");
          }

          // The comparison made of the value.
          std::optional<Comparison> cmp;
          if (r.reads == ReadAs::kNumber) {
            cmp = Comparison{nullptr, true};
          } else if (r.reads) {
            const ReadAs how = *r.reads;
            cmp = Comparison{[how](const std::string& t) { return px::SwitchReads(how, t); }};
          } else {
            cmp = TrailingComparison(src, at, end);
          }
          if (!cmp) continue;
          std::optional<std::string> call_default;
          // A default passed in the call comes first. One that is passed but is not a literal
          // leaves call_default empty, and the comparison is skipped, because the result for a
          // missing value is unknown. fixed_def serves when the argument was left out or the
          // function has none.
          if (r.def >= 0 && r.def < static_cast<int>(args.size()))
            call_default = Literal(args[r.def]);
          else if (r.def >= 0 || r.fixed_def)
            call_default = r.fixed_def ? std::optional<std::string>(r.fixed_def) : std::nullopt;
          if (!call_default) continue;
          bool agrees = false;
          for (const SettingKey* k : candidates) {
            if (k->read == ReadAs::kText || k->read == ReadAs::kList) agrees = true;  // read by the caller's own rules
            agrees = agrees || AgreesWith(*k, *cmp, *call_default);
          }
          if (!agrees) disagreeing.push_back(where + ": " + *key);
        }
      }
    }
  }
  // The scan sees the engine, the scanning service and the utility library.
  for (const char* sentinel :
       {"InfectAutomatic", "ExternalInterfaceDLL", "PerformLocalScan", "ConnectViaProxy", "AllowMSB"})
    EXPECT_TRUE(seen_keys.count(sentinel)) << "the scan no longer finds " << sentinel;
  // The folders whose reads all go through the catalogue are read all the same.
  for (const char* dir : {"pop3", "console", "tray", "tools"}) EXPECT_GT(sources[dir], 10) << dir;
  for (const auto& m : missing) ADD_FAILURE() << "not in the catalogue: " << m;
  for (const auto& d : disagreeing) ADD_FAILURE() << "read otherwise than the catalogue says: " << d;
  for (const auto& w : spelt)
    ADD_FAILURE() << "spelt in the engine or the POP3 programs instead of read or written through the catalogue: " << w;
}

// The checker itself: a wrong catalogue reading is caught.
TEST(SettingCatalogue, CheckerTellsReadingsApart) {
  // On for anything but "0", and with the default "1" also on when the value is missing. The
  // changes below are made to copies, so the catalogue's own key stays as declared.
  const auto engine = [](const std::string& t) { return t != "0"; };
  EXPECT_TRUE(AgreesWith(px::keys::general::kSaveProcessedMail, Comparison{engine}, "1"));
  // Just the answer for a missing value changes: the call gives on from "1" while this key falls
  // back to "0". The other raw values still agree, so the result is neither the same nor the
  // opposite throughout, and the checker must refuse it.
  SettingKey wrong_default = px::keys::general::kSaveProcessedMail.Default("0");
  EXPECT_FALSE(AgreesWith(wrong_default, Comparison{engine}, "1"));
  SettingKey wrong_kind = px::keys::general::kSaveProcessedMail;
  wrong_kind.read = ReadAs::kExact1;
  EXPECT_FALSE(AgreesWith(wrong_kind, Comparison{engine}, "1"));
  // "== 0" is the same reading turned round.
  EXPECT_TRUE(
      AgreesWith(px::keys::general::kRunDownload, Comparison{[](const std::string& t) { return t == "0"; }}, ""));
}

}  // namespace

}  // namespace px
