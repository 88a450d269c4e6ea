#pragma once
// Registry files: the REGEDIT4 text of registry subtrees, written from the
// store and read back into it (the registry editor's export and import,
// pxreg's export).
//
// Written form: "REGEDIT4", then for each key of the subtree (the key
// itself, then its subkeys depth first in listing order) an empty line,
// "[HIVE\path]" and its values in creation order:
//   @="text" / "name"="text"   a REG_SZ of printable text ("\" and '"'
//                              escaped with "\")
//   "name"=dword:0000002a      a REG_DWORD of four bytes
//   "name"=hex:de,ad           a REG_BINARY
//   "name"=hex(7):6f,6e,00     any other type, or a string the plain form
//                              cannot carry, as its bytes
// Lines end in the given line end.
//
// Read form: the header "REGEDIT4" or "Windows Registry Editor Version
// 5.00"; "[KEY]" adds or opens a key, "[-KEY]" deletes it with its subtree;
// "name"=- deletes a value; hex data may run over several lines, each but
// the last ending in "\"; blank lines and lines starting with ";" are
// skipped. A file that begins with the UTF-16 byte-order mark FF FE is
// read as UTF-16 little-endian text (reg_file_text).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace px {

// The REGEDIT4 text of the subtree `path` of `hive`; nullopt when the key
// does not exist (last error ERROR_FILE_NOT_FOUND) or when a key or value
// name of the subtree holds a control character other than TAB, which no
// line of the file can carry (ERROR_INVALID_DATA), or when the store cannot
// be read (its code, reg_read_failed()). `path` "" exports the whole hive.
std::optional<std::string> reg_export_text(HKEY hive, std::string_view path, std::string_view eol);
// The REGEDIT4 text of every key of the three hives (nullopt as above).
std::optional<std::string> reg_export_all_text(std::string_view eol);

struct RegFileValue {
  std::string name;     // "" = the default value
  bool remove = false;  // "name"=-
  DWORD type = REG_SZ;
  std::string data;  // raw bytes as stored (a string with its NUL)
};
struct RegFileKey {
  HKEY hive = nullptr;
  std::string path;     // below the hive
  bool remove = false;  // [-KEY]
  std::vector<RegFileValue> values;
};

// The text of a registry file's bytes: UTF-16 little-endian after an FF FE
// mark becomes UTF-8; other bytes stay as they are.
std::string reg_file_text(std::string_view bytes);

// The plain form of a REG_SZ's text: in double quotes, "\" and '"' escaped
// with "\".
std::string reg_quoted(std::string_view text);
// The text of data in that form (blanks around it allowed); nullopt for
// data of another form.
std::optional<std::string> reg_unquoted(std::string_view data);

// Parses registry-file text. nullopt with `error` saying where and why for
// a text that is not a registry file or holds a line it cannot read.
std::optional<std::vector<RegFileKey>> reg_parse_text(std::string_view text, std::string* error);

// Applies parsed keys to the store in one transaction: all of them or,
// when one fails, none. False with `error` set on failure.
bool reg_apply(const std::vector<RegFileKey>& keys, std::string* error);

}  // namespace px
