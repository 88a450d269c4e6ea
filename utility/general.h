#pragma once
// GENERAL: the system utilities library linked by the engine and the two
// service launchers. Plain free functions; every result code is part of the
// interface and callers test exact values:
//
//   isfilepresent                         0 = a file exists, 1 = absent
//   isdirpresent                          1 = exists, 0 = absent
//   RenameFile, myDeleteFile, ChangeAttrib,
//   append_to_endoffile                   0 = done, 1 = not done
//   MoveFilex                             1 = done (also: source absent), 0 = failed
//   makedirectory                         non-zero = created
//   getfn                                 1 = double extension found
//   startprocess, start_hidden_process    0 = started, else the Win32 error code
//
// The engine calls the forms that answer true when done (ReplaceFile,
// RemoveFile, AppendText ...) and asks whether a file is there with
// px::file_exists (px::get_file_stamp when it needs its size and time too);
// the coded forms stay for the launchers and tools.
//
// Strings are std::string edited in place where the function rewrites its
// argument. Paths are native ("/" separated); names taken from settings may
// carry "\" and both count as separators where a name is split off a path.
// Sizes given with an output ("size") keep their Win32 meaning: a result is
// bounded to size - 1 characters.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The text-file append, prepend and line readers.
#include "utility/text_file.h"
#include "utility/win_ini.h"

namespace px {

// ---------------------------------------------------------------------------
// Strings and comma lists

// Trims leading blanks and tabs, trailing tabs, blanks, LF and CR. Returns the
// index of the last character kept, -1 when nothing is left, 0 for an empty
// input. Leading CR or LF stay.
int processmystring1(std::string& s);
// Trims trailing tabs, blanks, LF and CR only; same result convention.
int processmystring2(std::string& s);
// Walks a comma list: `position` 0 to start; each call gives the next
// non-empty trimmed item; after the last item the next call gives an empty
// item and sets position to -1. With position -1 nothing is touched.
void processcommalist(std::string_view list, std::string& item, int& position);
// Every item of a comma list, in order, as processcommalist gives them
// (stops at the first empty item).
std::vector<std::string> CommaListItems(std::string_view list);
// The items joined with "," and nothing around them.
std::string CommaListText(const std::vector<std::string>& items);
// Index of the first case-insensitive (ASCII) occurrence of pattern in text;
// -1 when none; 0 for an empty pattern.
int ifpresent1(std::string_view text, std::string_view pattern);
// Replaces every case-insensitive occurrence of find, left to right, going on
// behind each inserted replacement. An empty replacement changes nothing.
void ReplaceString(std::string& text, std::string_view find, std::string_view replacement);
// Removes every blank and tab.
void RemoveSpaces(std::string& s);
// Empties a string made only of blanks and tabs.
void TruncateIfTabsOrSpaces(std::string& s);
// Text from mail made fit for one line of a log or a header: every control
// character (below 0x20, and DEL), CR and LF included, becomes a blank.
std::string OneLineText(std::string_view text);
// ANSI (Windows-1252) lower-casing in place.
void lowerstring(std::string& s);
// Sets count bytes of buffer to value (nothing for count <= 0).
void resetval(void* buffer, int count, int value);
// Normalises the first count bytes of s for the phrase search (LF . , ; -
// become blanks, blank runs collapse, leading blanks go, letters and digits
// stay, every other byte is dropped); s becomes the result, its length is
// returned.
int removenonalpha(std::string& s, int count);
// Windows-1252 character helpers used by the functions above.
unsigned char ansi_tolower(unsigned char c);
bool ansi_isalnum(unsigned char c);

// ---------------------------------------------------------------------------
// Paths, names and file operations

// The directory part of path with its trailing separator ("/a/b.txt" ->
// "/a/"); "/" for an empty path or a bare name.
void getdirectory(const std::string& path, std::string& out);
// Appends "/" unless the string is empty or already ends in a separator.
void addslash(std::string& path);
// Removes one trailing separator if present.
void removeslash(std::string& path);
// Short (8.3) form of an existing path: on this system the name as stored on
// disk. False when the path does not exist.
bool short_path_name(const std::string& path, std::string& out);
// Removes one trailing separator and replaces an existing path by its short
// form; a path beginning with '"' goes to getshrtpath.
void gspn(std::string& path);
// For '"'-quoted paths: replaces the whole string (quotes included) by the
// short form of the quoted path when it exists; others go to gspn.
void getshrtpath(std::string& path);
// The start directory of a command line: the directory of its first word
// when that exists (in short form, no trailing separator), else "". Quoted
// command lines give "".
void GetWorkingDirectory(const char* commandLine, std::string& out);
// Upper-cases the ASCII letters of path, replaces every dot of its file-name
// part but the last by '_', and returns that file-name part.
std::string getfnptr(std::string& path);
// Normalises an attachment name for the policy checks and returns 1 when it
// carries a double extension ("invoice.pdf.exe"). path is trimmed, stripped
// at its end and has its inner dots replaced in place; name receives the
// lower-cased result. With fullName given, path is a bare file name and
// fullName receives (at most 248 characters of) the name before the dots
// were replaced when a double extension is found. HKLM "Software\Tarnbridge"
// DWORD "AllowMSB" = 1 keeps trailing bytes of 0x80 and above.
int getfn(std::string& path, std::string& name, std::string* fullName = nullptr);
// getfn with the AllowMSB decision given; `ascii_only`: only the ASCII
// letters are lower-cased (a name shown, whatever charset its bytes are in).
int getfn_with(std::string& path, std::string& name, std::string* fullName, bool allow_high, bool ascii_only = false);
// getfn lower-casing only the ASCII letters: the name as a report shows it.
int getfn_shown(std::string& path, std::string& name);
// Reads DWORD `name` under HKLM "Software\Tarnbridge" (value zeroed first);
// true when the read succeeded.
bool GetValueFromTarnbridge(const char* name, std::uint32_t& value);

// 0 when a non-directory entry matches path (DOS wildcards work), else 1.
// size receives the low 32 bits of its size, writeTimeLow/High the halves
// of its last-write FILETIME. A path holding a blank is replaced by its
// short form when a file is found (the const overload leaves it alone).
int isfilepresent(std::string& path, std::uint32_t* size = nullptr, std::uint32_t* writeTimeLow = nullptr,
                  std::uint32_t* writeTimeHigh = nullptr);
int isfilepresent(const std::string& path, std::uint32_t* size = nullptr, std::uint32_t* writeTimeLow = nullptr,
                  std::uint32_t* writeTimeHigh = nullptr);
// 1 when the path exists (files count too), turning it into its short form.
int isdirpresent(std::string& path);
int isdirpresent(const std::string& path);
// Creates directory/name when absent (content kept); used for semaphores.
void createfile(const std::string& directory, const std::string& name);
// Sets attributes to normal: 0 done, 1 failed.
int ChangeAttrib(const std::string& path);
// Replaces target by source: 0 done, 1 not done (also: source absent).
int RenameFile(const std::string& source, const std::string& target);
bool ReplaceFile(const std::string& source, const std::string& target);  // true when done
// Deletes path, read-only or not: 0 deleted, 1 not.
int myDeleteFile(const std::string& path);
bool RemoveFile(const std::string& path);  // true when deleted
// Deletes every file matching directory/pattern; failures ignored.
void myDeleteFiles(const std::string& directory, const std::string& pattern);
// Removes every empty subdirectory of directory.
void myDeleteDirectories(const std::string& directory);
// Copies `source` from its current position to its end onto `target`.
// False on a read or write error.
bool CopyRest(std::FILE* source, std::FILE* target);
// Moves source onto target, retrying about 2 s (replacing the target):
// 1 done or source absent, 0 failed (errorText then gets the error text).
int MoveFilex(const std::string& source, const std::string& target, std::string* errorText = nullptr);
// Creates the directory prefix + path (one level): non-zero when created.
int makedirectory(const std::string& path, const std::string& prefix);

// Appends a pseudo-random name of at most 8 digits to path (from rand();
// nothing is created). An empty path first becomes "/".
void creattemp1(std::string& path, int seed);
// Allocates a copy buffer of 25,000 bytes or, under memory pressure, less
// (down to 1,000 in steps of 1,000, then 1); returns its size (0 when even
// one byte cannot be had).
std::size_t getmemforcopy(std::unique_ptr<char[]>& buffer);

// ---------------------------------------------------------------------------
// Profile and WIN.INI access (the store itself: utility/win_ini.h)

// Writes through the profile API (null key removes the section, null value
// the key), then flushes; visible to every other process at once. False
// (last error set) when the write failed: the file is then as it was.
[[nodiscard]] bool WritePrivateProfileStringx(const char* section, const char* key, const char* value,
                                              const char* iniPath);
// The engine's WIN.INI read (kEngineWinIniRules of utility/win_ini.h); false
// when the Terminal Server mirror cannot be read.
bool GetProfileStringx(const char* section, const char* key, const char* def, std::string& out, std::size_t size);
// 1 on a Terminal Server, else 0 (the engine's test).
int IsTerminalServicesEnabled();
// 1 when HKLM "System\CurrentControlSet\Control\ProductOptions" "ProductSuite"
// is a multi-string holding suiteName exactly (case-sensitive), else 0.
int ValidateProductSuite(const char* suiteName);

// ---------------------------------------------------------------------------
// Processes, platform, error texts and stopping the dispatcher

// Starts a program: 0 when started, else the Win32 error code (2: no such
// program). The start directory is the program's own (GetWorkingDirectory),
// else the caller's. wait == 1 returns once the child has ended. The argv
// forms take every argument as given (never through a shell): use them for
// anything that carries text from mail.
int startprocess(const char* commandLine, int wait);
int start_hidden_process(const char* commandLine, int wait);
int startprocess(const std::vector<std::string>& argv, int wait);
int start_hidden_process(const std::vector<std::string>& argv, int wait);
// Platform flags: isNT required; the others optional (set to 0, then 1 for
// 98 = 4.10, 2000 = NT 5.0, ME = 4.90, XP = NT 5.1).
void IsIt95orNT(int& isNT, int* is98 = nullptr, int* is2000 = nullptr, int* isME = nullptr, int* isXP = nullptr);
// The same for a given version record.
void IsIt95orNT(const OsVersion& version, int& isNT, int* is98, int* is2000, int* isME, int* isXP);
// The machine's Windows directory, at most size - 1 characters.
void GetWindowsDirectoryx(std::string& out, std::size_t size);
// "<system text> (0x<code>)" of the last error / of code; empty when the
// system has no text or size is smaller than the text's length plus 14.
std::string& GetLastErrorText(std::string& out, std::size_t size = 256);
std::string& GetLastErrorTextx(std::string& out, std::size_t size, std::uint32_t code);
// The system's message text of code without its line break ("The system
// cannot find the file specified."); null for a code without a text.
const char* SystemMessageText(std::uint32_t code);
// Broadcasts the registered window message messageName (both parameters 0)
// and waits for every listener (each within the bus timeout).
void sendmessage(const std::string& messageName);
// Asks the dispatcher whose "sorbek.lck" lives in directory to stop: when
// the lock is held, creates "EXITSCAN.SEM", "MAILINIT.SEM", "MAILSYNC.SEM"
// and "SORBEK.SEM" there and waits up to 120 x 200 ms for the lock to go.
// A stale lock is deleted and nothing else happens.
void ExitSorbek(const std::string& directory);

// ---------------------------------------------------------------------------
// Mail date, default mail account and proxy import

// The current local time as an RFC 822 date ("Sun, 13 Dec 2026 01:29:42 +0530").
void GetDTInfo(std::string& out);
// The same for a given time.
void format_rfc822_date(std::time_t when, std::string& out);
// The current user's default mail account: 1 when its key exists, else 0.
// Outputs are optional; email is cleared first; a value missing (or longer
// than its size allows) leaves its output as it was; the port is "25" when
// none (or 0) is stored. 0 also when the registry cannot be read:
// reg_read_failed() then tells it from a machine without an account.
int GetDefaultSMTPAddress(std::string* server, std::size_t serverSize, std::string* portText, std::string* email,
                          std::size_t emailSize);
// Copies the current user's Internet Explorer proxy ("host:port", or the
// "http=" entry of the per-protocol form) into [HTTP] of iniPath and, when
// the proxy is on, sets [Config] ConnectViaProxy=1 and DownloadType=2.
// Nothing happens when [Config] ConnectViaProxy already begins with "1".
// False (last error set) when a write failed, and when the registry cannot
// be read (reg_read_failed()): nothing is then written that was not read.
[[nodiscard]] bool GetProxySettingsFromIE(const std::string& iniPath);

}  // namespace px

#include "utility/install.h"
