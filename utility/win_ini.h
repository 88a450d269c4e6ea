#pragma once
// The WIN.INI store with its Terminal Server mirror.
//
// On a Terminal Server every user has a WIN.INI of their own, so the
// machine-wide settings are also kept under HKEY_LOCAL_MACHINE
// "Software\Tarnbridge\WIN.INI": one subkey per section (spelt as the
// caller spells it), one REG_SZ value per key. A writer writes WIN.INI and,
// on a Terminal Server, the mirror; a reader on a Terminal Server takes the
// mirror whenever the mirror key exists and WIN.INI otherwise.
//
// Two code bases read the store and differ on purpose in the details; both
// run through ReadWinIni with their rule set:
//
//   rule                              engine (kEngineWinIniRules)  desktop (kDesktopWinIniRules)
//   Terminal Server test              TerminalServerTest::Engine   TerminalServerTest::Desktop
//   null section                      WIN.INI read                 mirror root read
//   mirrored value empty              empty result                 default
//   mirrored value too long           default                      cut to size - 1
//   default taken on the mirror path  trimmed                      as given
//
// Sizes keep the Win32 meaning: `size` counts the terminator, so a result
// has at most size - 1 characters. List reads (null section or key on the
// WIN.INI path) return the NUL-separated list as the profile API counts it.
#include <cstddef>
#include <string>

namespace px {

// Version facts the Terminal Server tests branch on. This system reports
// the NT family as version 5.1 and the 95/98 family as 4.10, with the
// terminal-services suite bit taken from the platform facts.
struct OsVersion {
  bool nt_family = true;
  unsigned major = 5;
  unsigned minor = 1;
  bool terminal_services_suite = false;  // suite mask bit 0x10
  bool extended_query_ok = true;         // the 156-byte version record
  bool plain_query_ok = true;            // the 148-byte version record
};
OsVersion current_os_version();

enum class TerminalServerTest {
  // 95/98 never; before 5: ProductSuite must be a multi-string holding
  // "Terminal Server" exactly; from 5: the suite bit (no retry of a failed
  // extended query).
  Engine,
  // Extended query, else the plain one, else no; above 4: the suite bit;
  // otherwise ProductSuite as REG_SZ/REG_EXPAND_SZ (trimmed) or as a list,
  // "Terminal Server" ignoring case.
  Desktop,
};
bool terminal_server_test(const OsVersion& version, TerminalServerTest rule);

struct WinIniReadRules {
  TerminalServerTest terminal_server = TerminalServerTest::Engine;
  bool null_section_reads_file = true;
  bool empty_value_gives_default = false;
  bool too_long_gives_default = true;
  bool trim_default = true;
};
inline constexpr WinIniReadRules kEngineWinIniRules{TerminalServerTest::Engine, true, false, true, true};
inline constexpr WinIniReadRules kDesktopWinIniRules{TerminalServerTest::Desktop, false, true, false, false};

// Reads section/key of the store into out (see the table above). A null
// default reads as "". On a Terminal Server whose mirror cannot be read
// (the key, or a value of a key that opened): false, out empty and
// reg_read_failed() saying why; neither the default nor WIN.INI is taken.
bool ReadWinIni(const WinIniReadRules& rules, const char* section, const char* key, const char* def, std::string& out,
                std::size_t size);

// The desktop programs' store.
// WIN.INI write (null key removes the section, null value the key) plus, on
// a Terminal Server, the mirror. False when the WIN.INI write failed on an
// ordinary machine, or the section key cannot be opened or created on a
// Terminal Server.
[[nodiscard]] bool WriteWinIniString(const char* section, const char* key, const char* value);
// The profile functions' flush of `iniPath` (null: WIN.INI), as the writers
// above make it after each write. There is no cache: it changes nothing.
void FlushProfileCache(const char* iniPath);
bool ReadWinIniString(const char* section, const char* key, const char* def, std::string& out, std::size_t size);
bool IsTerminalServer();
// The Windows directory, at most capacity - 1 characters.
void GetWindowsDir(std::string& out, std::size_t capacity);

}  // namespace px
