#pragma once
// Profile (ini) files with the meaning of the Win32 profile functions, WIN.INI,
// and the key of an ini file's registry mirror.
//
// Reading:
// - A file is read once and kept for the next reads of the process while the
//   file system shows it unchanged (device, inode, size, modification and
//   change times to the nanosecond; a file changed in the last moments is
//   read afresh each time, as its times may not have moved yet). Any write,
//   by this process or another, is seen by the next read. Look-ups in a file
//   kept cost time that does not grow with the file.
// - A file is read whole or not at all. A file that begins with a UTF-16
//   byte-order mark (FF FE or FE FF) is UTF-16 text, as the Windows
//   profile functions read it; its text is handed out as the "A" functions
//   give it, in Windows-1252. Any other file is 8-bit text; a UTF-8
//   byte-order mark is skipped. NULs (NUL characters in UTF-16) at the very
//   end of a text, the terminator some programs save, are no part of it. A
//   file with any other NUL (also one of nothing but NULs), or UTF-16 that
//   is not whole (an odd byte count) or holds a character Windows-1252 has
//   not, cannot be read whole: every read gives what a missing key gives,
//   with the last error ERROR_INVALID_DATA, and profile_unreadable says why.
// - Lines end in CR LF, LF or a lone CR.
// - "[name]" (leading blanks allowed; the name runs to the last "]" and is
//   trimmed of blanks) starts a section. Other lines are keys: the name runs
//   to the first "=" and the value after it, both trimmed of blanks and tabs. A line without "=" is a
//   key without value. Lines before the first section belong to no section.
// - Sections and keys are matched ignoring case, with the looked-up name
//   trimmed; the first match wins (a later duplicate section or key is never
//   seen by a single-value read).
// - A key without "=" reads as missing (the default); it is listed by the
//   whole-section read as the bare name but not by the key list.
// - Single-value reads drop one matching pair of surrounding quotes (" or ').
//   Whole-section reads give "key=value" exactly as trimmed, quotes kept.
//   Blank lines and lines starting with ";" are not listed.
// - A missing file reads as an empty one.
//
// Writing keeps every other line of the file byte for byte, whatever its
// line end; lines it writes end in CR LF. A file keeps its form: 8-bit
// stays 8-bit, UTF-16 stays UTF-16 with its byte-order mark and byte order
// (every byte written is one Windows-1252 character there), the NULs that
// end a text stay. A file that cannot be
// read whole is never rewritten: every write fails with ERROR_INVALID_DATA
// and every byte of it stays. Each write replaces the file whole through
// px::replace_file (platform/replace_file.h: on disk before it counts as
// done, atomic for readers in other processes) and writers are
// serialised by an exclusive lock that does not depend on the file itself
// (px::sysroot()/locks/, keyed by the resolved path ignoring case; made the
// product group's, so that every member and the services take the same
// lock), so concurrent writers of different keys lose nothing. A writer
// that cannot take that lock writes nothing and fails (the Win32 code of
// the reason; profile_lock_problem says it in words). A file that does not
// exist is created (its directory must exist). Section, key and value texts
// that hold a control character other than TAB (a line break would change
// other lines of the file, a NUL would end its text for every reader), and
// key names that hold "=", are refused with ERROR_INVALID_PARAMETER.
// Deleting a key or section of a missing file creates the file empty, as
// Win32 does.
//
// File names: "\" counts as "/". A name without "/" is a file of the Windows
// directory (px::windows_dir()), as Win32 does; other relative names are
// relative to the working directory. Every component is found ignoring case
// (px::resolve_case).
//
// Failures set px::set_last_error with Win32 codes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px {

using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;

// ---- C++ API ---------------------------------------------------------------

// The path the profile functions use for `file` (rules above).
std::string profile_path(std::string_view file);

// Value of section/key (trimmed, one pair of quotes dropped), or nullopt when
// the section, the key or its "=" is missing.
std::optional<std::string> profile_find(std::string_view file, std::string_view section, std::string_view key);
// One reading of `file`, for a caller that looks up several of its values
// as they stood at one moment: the file is looked at once, when the
// snapshot is taken, not at each look-up. A later change of the file shows
// in the next snapshot.
struct ProfileSnapshotData;  // the file as read (profile.cpp)
class ProfileSnapshot {
 public:
  ProfileSnapshot() = default;
  explicit ProfileSnapshot(std::shared_ptr<const ProfileSnapshotData> read) : read_(std::move(read)) {}
  const std::shared_ptr<const ProfileSnapshotData>& read() const { return read_; }

 private:
  std::shared_ptr<const ProfileSnapshotData> read_;
};
ProfileSnapshot profile_snapshot(std::string_view file);
// profile_find in a snapshot: the same answer, and the same last error, as
// profile_find gave at the moment the snapshot was taken.
std::optional<std::string> profile_find(const ProfileSnapshot& snapshot, std::string_view section,
                                        std::string_view key);
// profile_find or `def` with its trailing blanks removed (as Win32 trims the
// default).
std::string profile_get_string(std::string_view file, std::string_view section, std::string_view key,
                               std::string_view def = {});
// GetPrivateProfileInt meaning: leading blanks, optional sign, decimal digits
// (or "0x" hex); `def` when the key is missing or empty, 0 when it holds no
// number. Negative values come back as negative ints.
int profile_get_int(std::string_view file, std::string_view section, std::string_view key, int def);
// Section names in file order (duplicates listed once each time they occur,
// as Win32 does; the nameless part before the first section is not listed).
std::vector<std::string> profile_sections(std::string_view file);
// Key names of the first matching section in file order, keys without "="
// (and ";" lines) left out.
std::vector<std::string> profile_keys(std::string_view file, std::string_view section);
// Whole-section read of the first matching section: "key=value" (or "key"
// for a key without "=") per line.
std::vector<std::string> profile_section_entries(std::string_view file, std::string_view section);

// Writes key=value into the first matching section (created at the end of
// the file when missing); the first matching key is replaced in place, a new
// key goes after the last non-blank line of the section. Leading blanks of
// the value are dropped, as Win32 does. True on success (also when nothing
// had to change).
[[nodiscard]] bool profile_write_string(std::string_view file, std::string_view section, std::string_view key,
                                        std::string_view value);
// Several values of one file in one rewrite, under one lock: each written
// as profile_write_string writes it, in order (a later value of the same
// key wins). When any one of them would be refused, none is written
// (ERROR_INVALID_PARAMETER). True on success.
struct IniValue {
  std::string section;
  std::string key;
  std::string value;
};
[[nodiscard]] bool profile_write_strings(std::string_view file, const std::vector<IniValue>& values);
// Deletes the first matching key. True also when it was missing.
[[nodiscard]] bool profile_delete_key(std::string_view file, std::string_view section, std::string_view key);
// Deletes every section of that name with all its lines. True also when missing.
[[nodiscard]] bool profile_delete_section(std::string_view file, std::string_view section);
// Replaces the lines of the first matching section with `lines` (each written
// as given, e.g. "key=value"); later sections of the same name are removed;
// the section is created at the end when missing.
[[nodiscard]] bool profile_write_section(std::string_view file, std::string_view section,
                                         const std::vector<std::string>& lines);

// The whole file as parsed, for converters that copy every line.
struct IniKey {
  std::string name;                  // trimmed
  std::optional<std::string> value;  // trimmed, quotes kept; nullopt: no "="
};
struct IniSection {
  std::string name;          // trimmed text between the brackets; "" before the first section
  std::vector<IniKey> keys;  // blank lines left out, ";" lines kept
};
// Reads and parses `file` (name rules above). Nullopt with the last error
// set when it cannot be read (missing: ERROR_FILE_NOT_FOUND; not whole:
// ERROR_INVALID_DATA).
std::optional<std::vector<IniSection>> profile_parse_file(std::string_view file);
// The bytes of `file` as stored, for readers of other formats that keep ini
// syntax. Nullopt with the last error set when it cannot be read.
std::optional<std::string> profile_read_file(std::string_view file);
// The text the readers take from `file` (UTF-16 as Windows-1252). Nullopt with the
// last error set as profile_parse_file; `why` (when given) then receives the
// reason in words: profile_unreadable's, or "it does not exist".
std::optional<std::string> profile_read_text(std::string_view file, std::string* why = nullptr);
// Why `file` cannot be read whole, in words for a log line ("it holds a NUL
// byte at offset 24 inside its text", "it is a directory, not a file"); nullopt
// when it can, and when it is missing (a missing file reads as an empty
// one: whether that is allowed is the caller's to say).
std::optional<std::string> profile_unreadable(std::string_view file);
// Why the last write of the calling thread failed when it could not take
// the file's writers' lock (a file of the system root's "locks" folder), in
// words for a message ("open the writers' lock <path>: Permission
// denied"); nullopt when the last write took it. Such a write changes
// nothing.
std::optional<std::string> profile_lock_problem();
// Parses ini text.
std::vector<IniSection> profile_parse(std::string_view text);
// The same without copies, for readers that look up a few values of a large
// file: names and values are views into `text` and live as long as it does.
struct IniKeyView {
  std::string_view name;
  std::optional<std::string_view> value;
};
struct IniSectionView {
  std::string_view name;
  std::vector<IniKeyView> keys;
};
std::vector<IniSectionView> profile_parse_views(std::string_view text);

// One physical line of an ini file, for edits that rewrite a file as a
// whole (keeping duplicate keys, dropping or adding several lines at once).
struct IniLine {
  enum class Kind { kBlank, kSection, kKey };
  Kind kind = Kind::kBlank;
  std::string text;                  // the line as stored, without its line end
  std::string name;                  // section name or key name, trimmed ("" for a blank line)
  std::optional<std::string> value;  // key value, trimmed, quotes kept; nullopt: no "="
  std::string end;                   // the line end as stored; "" for a last line without one
};
// A new line of `text`, parsed as the readers parse it, ending in CR LF.
IniLine profile_line(std::string_view text);
// Runs `edit` on the lines of `file` (none when it is missing) under the
// file's writer lock and, when it returns true, saves the lines as one
// atomic rewrite: each line's text and line end (a line without one gets
// CR LF unless it is the last). A UTF-8 byte-order mark stays. A line whose
// text holds a line break, or a control character other than TAB that the
// file did not already hold in that very line, refuses the write
// (ERROR_INVALID_PARAMETER). A file that cannot be read whole is refused
// before `edit` runs (ERROR_INVALID_DATA). True on success, also when
// `edit` leaves the file alone.
[[nodiscard]] bool profile_edit(std::string_view file, const std::function<bool(std::vector<IniLine>& lines)>& edit);

// ---- Win32-shaped functions ----------------------------------------------

// section null: the section names; key null: the key names of the section;
// both as NUL-separated strings ending with an extra NUL. When the list does
// not fit, the last string is cut, two NULs end the buffer and the result is
// size - 2; a list that fills the buffer exactly also answers size - 2, as
// Win32 does. A single value is cut to size - 1 characters and the result is
// the count copied. The default (null = "") is used when the key is missing.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size,
                              const char* file);
// section or key null: the number is read from the first name of the list
// form above (`def` when the list is empty).
UINT GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);
// "key=value\0...\0\0" of the section; cut as the lists above, but a list
// that fills the buffer exactly answers its length. Last error:
// ERROR_INVALID_PARAMETER for a null section or buffer, ERROR_FILE_NOT_FOUND
// for a missing file and for a null file (this read does not fall back on
// WIN.INI; GetProfileSection reads it), otherwise ERROR_SUCCESS.
DWORD GetPrivateProfileSection(const char* section, char* buf, DWORD size, const char* file);
// The section-name list above; a missing file answers 0 with one NUL in the
// buffer (an existing file without sections: the empty list, two NULs).
DWORD GetPrivateProfileSectionNames(char* buf, DWORD size, const char* file);
// key null: delete the section; value null: delete the key; section, key
// and value all null: flush the (nonexistent) cache and return FALSE, as
// Win32 does after a flush; section null otherwise: FALSE with
// ERROR_FILE_NOT_FOUND, as Win32 answers. Nonzero on success.
[[nodiscard]] BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
// `data` is "line\0line\0\0"; null deletes the section.
[[nodiscard]] BOOL WritePrivateProfileSection(const char* section, const char* data, const char* file);

// The same on "WIN.INI" in the Windows directory.
DWORD GetProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size);
UINT GetProfileInt(const char* section, const char* key, int def);
DWORD GetProfileSection(const char* section, char* buf, DWORD size);
[[nodiscard]] BOOL WriteProfileString(const char* section, const char* key, const char* value);
[[nodiscard]] BOOL WriteProfileSection(const char* section, const char* data);

// "<windows dir>/WIN.INI" (resolved ignoring case).
std::string win_ini_path();

// ---- Registry mirror ---------------------------------------------------------

// Key (under HKEY_LOCAL_MACHINE) of the registry mirror of an ini file:
// "SOFTWARE\Tarnbridge\" followed by the file's absolute path (made absolute
// against the working directory, "." and ".." and doubled "/" removed,
// resolved with resolve_case) with every "/" replaced by "#". Every program
// that writes or reads a mirror uses this one function.
std::string ini_mirror_key(std::string_view ini_path);

}  // namespace px
