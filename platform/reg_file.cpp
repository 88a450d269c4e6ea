/*
 * Turns registry subtrees into REGEDIT4 text, and such text back into changes to the store. On the
 * way out, export_key walks the store depth first and appends to one string, which its callers
 * drop if a part fails. On the way in, bytes pass through reg_file_text, then reg_parse_text,
 * which writes nothing to the store, and last reg_apply, which writes the parsed keys in one
 * transaction. reg_quoted and read_quoted are inverses and must change together. Export failures
 * are told apart by the last error, so nothing may reset it between a read and its
 * reg_read_failed() check.
 */
#include "platform/reg_file.h"

#include <cctype>
#include <cstdio>

#include "platform/text.h"

namespace px {

namespace {

// Bytes from 0x80 up pass, so UTF-8 text keeps the quoted form. TAB fails here although name_fits
// allows it in a name; a string holding one is written as hex bytes.
bool printable(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string hex_bytes(std::string_view data) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Without the cast to unsigned char, a byte such as 0xDE could be sign-extended and print as
    // more than two digits.
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(data[i]));
    if (i) out += ',';
    out += b;
  }
  return out;
}

// Builds the number from the low byte up, whatever the host's byte order: 2a 00 00 00 gives 0x2a,
// exported as 0000002a.
DWORD dword_of(std::string_view d) {
  DWORD v = 0;
  for (std::size_t i = 0; i < 4 && i < d.size(); ++i)
    v |= static_cast<DWORD>(static_cast<unsigned char>(d[i])) << (8 * i);
  return v;
}

// A name with a control character other than TAB (left by a store that took
// one) has no form in a registry file: a line break would start new lines.
bool name_fits(std::string_view name) { return !has_control_character(name); }

// `path` names the key for the store and `shown` names it in the bracketed line; both grow by the
// same subkey at each recursion. On false, `out` still holds the part already written.
bool export_key(HKEY hive, const std::string& path, const std::string& shown, std::string_view eol, std::string& out) {
  if (!name_fits(shown)) return false;
  out += eol;
  out += "[" + shown + "]";
  out += eol;
  // A key whose values or subkeys cannot be read is no empty key.
  const std::vector<RegValue> values = reg_values(hive, path);
  if (values.empty() && reg_read_failed()) return false;
  for (const RegValue& v : values) {
    if (!name_fits(v.name)) return false;
    const std::string name = v.name.empty() ? "@" : reg_quoted(v.name);
    // Takes the text up to the first NUL, or all of it when there is none. For the bytes a, NUL,
    // b, NUL that is one byte of four, so the size test fails and the value goes out as hex(1)
    // with nothing cut off.
    const std::string text = v.data.substr(0, v.data.find('\0'));
    const bool plain_sz =
        v.type == REG_SZ && printable(text) && (v.data.size() == text.size() + 1 || v.data.size() == text.size());
    char dword[16];
    if (plain_sz) {
      out += name + "=" + reg_quoted(text);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      std::snprintf(dword, sizeof dword, "%08x", dword_of(v.data));
      out += name + "=dword:" + dword;
    } else if (v.type == REG_BINARY) {
      out += name + "=hex:" + hex_bytes(v.data);
    } else {
      // A REG_DWORD that is not four bytes long also lands here, since the dword form could not
      // give its length back.
      std::snprintf(dword, sizeof dword, "%x", v.type);
      out += name + "=hex(" + dword + "):" + hex_bytes(v.data);
    }
    out += eol;
  }
  const std::vector<std::string> subkeys = reg_subkeys(hive, path);
  if (subkeys.empty() && reg_read_failed()) return false;
  for (const std::string& sub : subkeys)
    if (!export_key(hive, path.empty() ? sub : path + "\\" + sub, shown + "\\" + sub, eol, out)) return false;
  return true;
}

// Blanks and tabs around a piece of a line.
std::string trim_blanks(std::string_view s) { return px::trim(s, " \t"); }

// A quoted string at `pos` (on the opening quote); advances past the
// closing quote. False when it does not close.
bool read_quoted(std::string_view line, std::size_t& pos, std::string& out) {
  ++pos;
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    // Only a backslash or a quote can be escaped. Before any other character a backslash is plain
    // text, so "a\z" reads as a\z. A quote taken here does not close the string.
    if (c == '\\' && pos < line.size() && (line[pos] == '\\' || line[pos] == '"')) c = line[pos++];
    out += c;
  }
  return false;
}

// Two digits make a byte at once, so "de,ad" and "dead" both read as DE AD, and a separator with
// no digit pending is skipped. Empty text gives empty data; a single digit left at the end fails
// the list.
bool parse_hex_list(std::string_view text, std::string& out) {
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (digits.empty()) continue;
    } else {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
      digits += c;
      if (digits.size() < 2) continue;
    }
    if (digits.size() > 2) return false;
    out += static_cast<char>(std::stoi(digits, nullptr, 16));
    digits.clear();
  }
  if (digits.size() == 1) return false;
  if (digits.size() == 2) out += static_cast<char>(std::stoi(digits, nullptr, 16));
  return true;
}

bool parse_data(std::string_view data, RegFileValue& v) {
  if (data == "-") {
    v.remove = true;
    return true;
  }
  if (!data.empty() && data[0] == '"') {
    std::size_t pos = 0;
    std::string text;
    if (!read_quoted(data, pos, text) || !trim_blanks(data.substr(pos)).empty()) return false;
    v.type = REG_SZ;
    // A stored string ends in a NUL that the quoted form leaves out. It is added as a char,
    // because a "\0" literal would append nothing.
    v.data = text + '\0';
    return true;
  }
  if (data.substr(0, 6) == "dword:") {
    const std::string digits = trim_blanks(data.substr(6));
    // Eight hex digits fill a DWORD; fewer are accepted, so dword:2a reads as 42. With this and
    // the digit check, stoul below has nothing to throw on.
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const DWORD n = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
    v.type = REG_DWORD;
    v.data.assign(4, '\0');
    // Low byte first, the order dword_of reads: 0x0000000A is stored as 0a 00 00 00.
    for (std::size_t i = 0; i < 4; ++i) v.data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return true;
  }
  if (data.substr(0, 4) == "hex:") {
    v.type = REG_BINARY;
    return parse_hex_list(data.substr(4), v.data);
  }
  if (data.substr(0, 4) == "hex(") {
    const std::size_t close = data.find("):");
    // Index 4 is right after "hex(", so a match there means the type has no digits.
    if (close == std::string_view::npos || close == 4) return false;
    const std::string digits(data.substr(4, close - 4));
    for (char c : digits)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    if (digits.size() > 8) return false;
    v.type = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
    // The bytes are taken as listed: unlike the quoted form, a string type gets no NUL added here.
    return parse_hex_list(data.substr(close + 2), v.data);
  }
  return false;
}

}  // namespace

std::optional<std::string> reg_export_text(HKEY hive, std::string_view path, std::string_view eol) {
  std::string p(path);
  while (!p.empty() && p.front() == '\\') p.erase(0, 1);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  if (!p.empty() && !reg_key_exists(hive, p)) {
    // A failed read keeps the store's own error code, so callers can tell it from an absent key.
    if (!reg_read_failed()) set_last_error(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::string out = "REGEDIT4";
  out += eol;
  if (!export_key(hive, p, hive_name(hive) + (p.empty() ? "" : "\\" + p), eol, out)) {
    // If the reads went well, the refusal came from a name that no line can carry.
    if (!reg_read_failed()) set_last_error(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> reg_export_all_text(std::string_view eol) {
  std::string out = "REGEDIT4";
  out += eol;
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
    if (!export_key(hive, "", hive_name(hive), eol, out)) {
      if (!reg_read_failed()) set_last_error(ERROR_INVALID_DATA);
      return std::nullopt;
    }
  }
  return out;
}

std::string reg_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> reg_unquoted(std::string_view data) {
  const std::string trimmed = trim_blanks(data);
  std::size_t pos = 0;
  std::string text;
  // The closing quote must be the last character, so "a" b is refused rather than cut to a.
  if (trimmed.empty() || trimmed.front() != '"' || !read_quoted(trimmed, pos, text) || pos != trimmed.size())
    return std::nullopt;
  return text;
}

std::string reg_file_text(std::string_view bytes) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return std::string(bytes);
  }
  return utf16le_to_utf8(bytes.substr(2));
}

std::optional<std::vector<RegFileKey>> reg_parse_text(std::string_view text, std::string* error) {
  auto fail = [&](std::size_t line, const std::string& why) -> std::optional<std::vector<RegFileKey>> {
    if (error) *error = (line ? "line " + std::to_string(line) + ": " : std::string()) + why;
    return std::nullopt;
  };
  // A UTF-8 byte-order mark left in place would make the header comparison fail.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  // Physical lines, then logical ones (hex data continued with "\").
  std::vector<std::pair<std::size_t, std::string>> lines;
  std::size_t number = 0;
  bool continued = false;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    std::string t = trim_blanks(text.substr(from, end - from));
    ++number;
    // CR LF counts as one line end, which keeps the reported line numbers right; a lone CR or LF
    // ends a line too.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    from = end + 1;
    // The first piece must contain "=hex", so a trailing backslash on other lines stays part of
    // them; later pieces need only the backslash. `"a"=hex:01,02,\` followed by `  03,04` becomes
    // `"a"=hex:01,02,03,04`.
    const bool more = !t.empty() && t.back() == '\\' && (continued || t.find("=hex") != std::string::npos);
    if (more) t.pop_back();
    if (continued) {
      lines.back().second += t;
    } else {
      // A joined line keeps the number of its first physical line, and that is the one errors
      // name.
      lines.emplace_back(number, std::move(t));
    }
    continued = more;
  }

  std::size_t i = 0;
  while (i < lines.size() && lines[i].second.empty()) ++i;
  if (i == lines.size() ||
      (lines[i].second != "REGEDIT4" && lines[i].second != "Windows Registry Editor Version 5.00")) {
    return fail(0, "not a registry file (no REGEDIT4 header)");
  }
  std::vector<RegFileKey> keys;
  for (++i; i < lines.size(); ++i) {
    const std::size_t at = lines[i].first;
    const std::string& t = lines[i].second;
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      // Searching from the end lets a key name contain "]" itself.
      const std::size_t close = t.rfind(']');
      if (close == std::string::npos || close < 2) return fail(at, "unreadable key line");
      RegFileKey key;
      std::string name = t.substr(1, close - 1);
      if (!name.empty() && name[0] == '-') {
        key.remove = true;
        name.erase(0, 1);
      }
      if (!parse_reg_path(name, &key.hive, &key.path) || (key.remove && key.path.empty()))
        return fail(at, "no hive or key in \"" + name + "\"");
      keys.push_back(std::move(key));
      continue;
    }
    // Values attach to the last key read, so there must be one, and a deleted key cannot take any.
    if (keys.empty() || keys.back().remove) return fail(at, "a value outside a key");
    RegFileValue v;
    std::size_t pos = 0;
    if (t[0] == '@') {
      pos = 1;
    } else if (t[0] == '"') {
      if (!read_quoted(t, pos, v.name)) return fail(at, "unclosed value name");
    } else {
      return fail(at, "unreadable line");
    }
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
    if (pos >= t.size() || t[pos] != '=') return fail(at, "no \"=\" after the value name");
    if (!parse_data(trim_blanks(std::string_view(t).substr(pos + 1)), v)) return fail(at, "unreadable value data");
    keys.back().values.push_back(std::move(v));
  }
  return keys;
}

bool reg_apply(const std::vector<RegFileKey>& keys, std::string* error) {
  std::string failed;
  // Returning false from the body rolls back what was applied so far. If the caller already runs a
  // transaction, the rollback is left to that outer one.
  const bool ok = reg_transaction([&] {
    for (const RegFileKey& k : keys) {
      if (k.remove) {
        if (!reg_delete_tree(k.hive, k.path)) {
          failed = "cannot delete " + hive_name(k.hive) + "\\" + k.path;
          return false;
        }
        continue;
      }
      // Creating the key first makes a key line without values count, and gives the deletions
      // below a key to open.
      if (!reg_create_key(k.hive, k.path)) {
        failed = "cannot create " + hive_name(k.hive) + "\\" + k.path;
        return false;
      }
      for (const RegFileValue& v : k.values) {
        // A value that is already absent counts as deleted, so the same file can be applied twice.
        const bool done = v.remove ? (reg_delete_value(k.hive, k.path, v.name) || last_error() == ERROR_FILE_NOT_FOUND)
                                   : reg_set_value(k.hive, k.path, v.name, v.type, v.data);
        if (!done) {
          failed = "cannot write " + hive_name(k.hive) + "\\" + k.path + " \"" + v.name + "\"";
          return false;
        }
      }
    }
    return true;
  });
  // `failed` stays empty when the transaction itself could not begin or commit; the store's
  // diagnostic then gives the reason.
  if (!ok && error) *error = failed.empty() ? registry_diagnostic() : failed;
  return ok;
}

}  // namespace px
