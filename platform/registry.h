#pragma once
// The registry: a machine-wide store of keys and values with the meaning of
// the Win32 registry, kept in an SQLite database in the system root
// (sysroot_path("registry.db")) so that every process of the product sees the
// same keys.
//
// - Hives: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT (one
//   machine-wide store each; HKEY_CURRENT_USER is not per Linux user).
// - Key paths use "\" between names ("SOFTWARE\Tarnbridge\X"); "/" is an
//   ordinary character of a key name. Doubled and trailing "\" are skipped.
//   The Win32-shaped calls refuse a path that starts with "\"
//   (ERROR_BAD_PATHNAME) and a key name longer than 255 characters
//   (ERROR_INVALID_PARAMETER); the C++ helpers skip a leading "\".
// - Writers refuse a control character other than TAB (NUL, CR, LF, ...)
//   in a key name they create, in a value name and in the text of a string
//   value (each string of a multi-string; the NULs that end them aside)
//   with ERROR_INVALID_PARAMETER: such a name would make new lines in a
//   registry file, such a value would be cut or split by its readers.
// - Key and value names compare ignoring (ASCII) letter case and keep the
//   spelling they were first written with. The default value has the empty
//   name (a null or "" value name).
// - Values are raw bytes plus a type. A string value (REG_SZ, REG_EXPAND_SZ,
//   REG_MULTI_SZ) that RegSetValueEx is handed counted one short of its NUL
//   (the byte after the data is 0) is stored with the NUL on the NT family
//   (platform_facts()); any other string is stored as given, and so is every
//   string on Windows 95/98; an empty one stays empty. Reading a string value
//   that has no NUL at its end into a buffer with room after the data puts
//   one there (the size reported stays the stored one). The C++ helpers
//   below store strings with their NUL and return them without it.
// - Values are listed in creation order (overwriting keeps a value's place);
//   subkeys are listed by name ignoring case, as Windows lists them.
// - Safe for several processes and threads at once: every call is one SQLite
//   transaction (WAL journal, busy timeout); reg_transaction() groups several
//   calls into one.
//
// Every call that fails also records its code with set_last_error().
//
// Absent is not unreadable. A value or key that is not there is
// ERROR_FILE_NOT_FOUND, and only that; a store that cannot be read (a
// damaged file, one this account may not read, a folder or a link in its
// place) answers with another code (ERROR_BADDB, ERROR_ACCESS_DENIED, ...),
// from the Win32-shaped calls as their result and from the C++ helpers as
// the last error after their "missing" answer (nullopt, false, an empty
// list): reg_read_failed() tells the two apart. A store file renamed,
// removed or replaced while a program runs is opened afresh at its next
// call, as a program started then would open it; a handle opened on the
// file that went names no key of the new one (ERROR_KEY_DELETED).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace px {

using DWORD = std::uint32_t;
using BYTE = unsigned char;
using REGSAM = std::uint32_t;
// Win32 LONG result of the Reg* calls: ERROR_SUCCESS or a Win32 error code.
using LSTATUS = long;

// Codes the registry returns besides those of platform/error.h.
enum : std::uint32_t {
  ERROR_BAD_PATHNAME = 161,  // a subkey path that starts with "\"
  ERROR_BADDB = 1009,        // the store cannot be opened or is damaged
  ERROR_KEY_DELETED = 1018,  // the key behind an open handle was deleted (or its store replaced)
};

// An open key. Predefined hive handles never need closing; every handle that
// RegOpenKeyEx/RegCreateKeyEx return must be given to RegCloseKey.
struct RegKeyHandle;
using HKEY = RegKeyHandle*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

// Value types (Win32 numbers).
enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

// Access masks. A handle opened without write access (KEY_SET_VALUE,
// KEY_CREATE_SUB_KEY, DELETE, ...) refuses RegSetValueEx, RegDeleteValue and
// RegDeleteTree with ERROR_ACCESS_DENIED; as on Windows, creating a key below
// it (RegCreateKeyEx) and deleting a key through it (RegDeleteKey) do not
// depend on the rights of the handle. A store opened read-only (no write
// permission on registry.db) refuses every change with ERROR_ACCESS_DENIED.
enum : REGSAM {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_CREATE_LINK = 0x0020,
  KEY_WOW64_64KEY = 0x0100,
  KEY_WOW64_32KEY = 0x0200,
  KEY_READ = 0x20019,
  KEY_EXECUTE = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

// RegCreateKeyEx options and dispositions.
enum : DWORD {
  REG_OPTION_NON_VOLATILE = 0,
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// ---- Win32-shaped calls --------------------------------------------------
// Parameters the store has no use for (reserved, class, options, security,
// last-write time) are accepted and ignored.

// Opens `sub_key` (null or "" = a new handle on `key` itself; a hive opened
// so is the hive handle itself). ERROR_FILE_NOT_FOUND when a component is
// missing. A null `key` is ERROR_INVALID_HANDLE with *result untouched.
LSTATUS RegOpenKeyEx(HKEY key, const char* sub_key, DWORD options, REGSAM sam, HKEY* result);
// As RegOpenKeyEx with full access, except that a null or "" `sub_key`
// gives back `key` itself (a hive handle stays the hive handle, a null key
// gives null and ERROR_SUCCESS).
LSTATUS RegOpenKey(HKEY key, const char* sub_key, HKEY* result);

// Opens `sub_key`, creating every missing component. `disposition` (may be
// null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyEx(HKEY key, const char* sub_key, DWORD reserved, const char* cls, DWORD options, REGSAM sam,
                       const void* security, HKEY* result, DWORD* disposition);
LSTATUS RegCreateKey(HKEY key, const char* sub_key, HKEY* result);

// Releases a handle (predefined hives: no-op). ERROR_INVALID_HANDLE for null.
LSTATUS RegCloseKey(HKEY key);

// Reads value `name` (null or "" = default value). `type` and `data` may be
// null; `type` may point at the same DWORD as `size` (the size is read
// first). With `data` null and `size` given, *size receives the byte count.
// When *size is smaller than the value: ERROR_MORE_DATA, *size = the needed
// count, the buffer is left as it was. Missing value: ERROR_FILE_NOT_FOUND
// (with `data` null, *size becomes 0).
LSTATUS RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// Writes value `name` with `type` and the `size` bytes at `data`; an existing
// value (any letter case) is overwritten in place, keeping its name spelling
// and its position in the listing.
LSTATUS RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Subkey number `index` (0-based, by name ignoring case). `name_len` holds the
// buffer size in characters including the NUL on input and the name length
// without the NUL on output. ERROR_MORE_DATA when the name does not fit;
// ERROR_NO_MORE_ITEMS past the end.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* reserved, char* cls, DWORD* cls_len,
                     void* last_write_time);

// Value number `index` in creation order. `name`/`name_len` as RegEnumKeyEx,
// `type`/`data`/`size` as RegQueryValueEx (all three may be null).
// ERROR_MORE_DATA when the name or the data does not fit: the type and the
// data size are reported, and neither buffer nor *name_len is touched.
// ERROR_NO_MORE_ITEMS past the end.
LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* size);

// Counts and longest lengths (names in characters without NUL, data in
// bytes, a string's data counted as the UTF-16 bytes Windows keeps it in).
// Every out parameter may be null.
LSTATUS RegQueryInfoKey(HKEY key, DWORD* subkeys, DWORD* max_subkey_len, DWORD* values, DWORD* max_value_name_len,
                        DWORD* max_value_len);

// Deletes one value. ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS RegDeleteValue(HKEY key, const char* name);

// Deletes `sub_key` and its values. As on Windows NT, a key that still has
// subkeys is refused with ERROR_ACCESS_DENIED; hives cannot be deleted.
LSTATUS RegDeleteKey(HKEY key, const char* sub_key);

// Deletes `sub_key` with all its subkeys and values; with `sub_key` null or
// "" deletes everything below `key` but keeps `key` itself (as Win32).
LSTATUS RegDeleteTree(HKEY key, const char* sub_key);

// ---- C++ helpers ---------------------------------------------------------
// `root` is a hive handle or an open key; `path` a "\"-separated subkey path.

// "HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU",
// "HKEY_CLASSES_ROOT", "HKCR" (any letter case) -> hive; null when unknown.
HKEY hive_from_name(std::string_view name);
// Canonical long hive name ("HKEY_LOCAL_MACHINE"), "" for other handles.
std::string hive_name(HKEY hive);

// Splits "HKLM\SOFTWARE\X" into hive and subkey path. False when the first
// component is not a hive name.
bool parse_reg_path(std::string_view full, HKEY* hive, std::string* subkey);

struct RegValue {
  std::string name;  // as first written
  DWORD type = REG_NONE;
  std::string data;  // raw bytes
};

bool reg_key_exists(HKEY root, std::string_view path);

// One read of value `name` of key `path`, key and value taken from one
// snapshot of the store: whether the key exists, and the value when both
// exist. last_error(): ERROR_SUCCESS when the value was found,
// ERROR_FILE_NOT_FOUND when the key or the value is missing, another code
// when the store cannot be read (key_found false, reg_read_failed()).
struct RegLookup {
  bool key_found = false;
  std::optional<RegValue> value;
};
RegLookup reg_lookup(HKEY root, std::string_view path, std::string_view name);
// Creates the key and every missing parent. True on success.
bool reg_create_key(HKEY root, std::string_view path);

// Whole value (raw bytes) or nullopt when the key or value is missing, or
// the store cannot be read (reg_read_failed()).
std::optional<RegValue> reg_get_value(HKEY root, std::string_view path, std::string_view name);

// String value (any type) with trailing NULs removed; nullopt when missing.
std::optional<std::string> reg_get_string(HKEY root, std::string_view path, std::string_view name);
// REG_DWORD value (also a REG_BINARY/REG_NONE of 4 bytes); nullopt when
// missing or of another type.
std::optional<DWORD> reg_get_dword(HKEY root, std::string_view path, std::string_view name);
// REG_MULTI_SZ value split into its strings.
std::optional<std::vector<std::string>> reg_get_multi_string(HKEY root, std::string_view path, std::string_view name);

// Setters create the key as needed. Strings are stored with their NUL.
bool reg_set_string(HKEY root, std::string_view path, std::string_view name, std::string_view value,
                    DWORD type = REG_SZ);
bool reg_set_dword(HKEY root, std::string_view path, std::string_view name, DWORD value);
bool reg_set_multi_string(HKEY root, std::string_view path, std::string_view name,
                          const std::vector<std::string>& values);
bool reg_set_value(HKEY root, std::string_view path, std::string_view name, DWORD type, std::string_view raw);

bool reg_delete_value(HKEY root, std::string_view path, std::string_view name);
// Deletes the key with its whole subtree. True also when it was missing.
bool reg_delete_tree(HKEY root, std::string_view path);

// Subkey names (listing order) / values (creation order); empty when the
// key is missing, and when the store cannot be read (reg_read_failed()).
std::vector<std::string> reg_subkeys(HKEY root, std::string_view path);
std::vector<RegValue> reg_values(HKEY root, std::string_view path);

// Runs `body` as one transaction of the store: every registry call made by
// this thread inside it commits together when `body` returns true and is
// rolled back when it returns false (or throws). Other processes see either
// all of it or none. Returns true when committed.
bool reg_transaction(const std::function<bool()>& body);

// Readable text of the last store failure of this thread (for tools and
// logs): the SQLite message and the database path.
std::string registry_diagnostic();

// Whether the "missing" answer a reader above just gave (nullopt, false or
// an empty list, with the last error it left) means the store could not be
// read, rather than that the key or value is absent: the last error is
// neither ERROR_SUCCESS nor ERROR_FILE_NOT_FOUND (nor ERROR_KEY_DELETED).
// A value of another type than the reader takes counts as absent.
bool reg_read_failed();

// Why the store cannot be read now, in words (registry_diagnostic's);
// nullopt when it can. Opens the store and reads it; the last error is
// left as it was.
std::optional<std::string> registry_unreadable();

// Type names for tools: REG_SZ -> "REG_SZ"; unknown numbers as decimal text.
std::string reg_type_name(DWORD type);
DWORD reg_type_from_name(std::string_view name);  // "REG_SZ" etc.; REG_NONE when unknown

}  // namespace px
