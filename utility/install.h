#pragma once
// Installation and maintenance functions of the utility library: WIN.INI and
// registry housekeeping, file removal and copying, string and list helpers,
// processes with a time limit, the component registration and the system
// log. Nothing in the engine or the launchers calls them; the product's
// installation and maintenance tools do. Result codes as in utility/general.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/named.h"
#include "platform/registry.h"

namespace px {

// Progress reports of RegisterServer: a format with up to two "%s"/"%d"
// arguments already filled in.
using InstallReporter = std::function<void(const std::string& text)>;

// ---------------------------------------------------------------------------
// Registry, WIN.INI and files

// WIN.INI write (null key removes the section, null value the key), flushed;
// on a Terminal Server also the mirror under HKLM "Software\Tarnbridge\WIN.INI"
// (section, key and value trimmed): null key and value delete the section's
// key, a null value deletes the value, else a string value. False (last
// error set) when the WIN.INI write failed.
[[nodiscard]] bool WriteProfileStringx(const char* section, const char* key, const char* value);
// WriteProfileStringx only when WIN.INI (engine rule) has no value yet
// (true then without a write).
[[nodiscard]] bool WriteProfileStringxx(const char* section, const char* key, const char* value);
// Writes and flushes only when the ini has no value yet (true then without
// a write); false without a file name or when the write failed.
[[nodiscard]] bool WritePrivateProfileStringxx(const char* section, const char* key, const char* value,
                                               const char* iniPath);

// "PATH" of HKLM "Software\Tarnbridge\<name>" (the key is created),
// normalised (gspn, addslash) and written back when that changed it.
// ERROR_SUCCESS when read, else the read's error (out then empty):
// ERROR_FILE_NOT_FOUND when there is no path, another code when the
// registry cannot be read.
long GetProductPath(std::string& out, const char* name);
// Delete the ini registry mirror of the file at `path` (its short form /
// the path as given).
void RemoveRegEntries(const std::string& path);
void RemoveRegEntriesLongPath(const std::string& path);
// Deletes `key` with all its subkeys.
void DeleteRegistryKey(px::HKEY root, const char* key);
// True when `key` has at least one subkey; false also when the registry
// cannot be read (reg_read_failed() tells the two apart).
bool CheckIfSubkeyPresent(px::HKEY root, const char* key);
// Writes the value only when it is absent or, for string and binary values,
// differs ignoring case: 1 written, 0 not.
int RegSetValueExx(px::HKEY key, const char* value, px::DWORD reserved, px::DWORD type, const px::BYTE* data,
                   px::DWORD size);

// Clears the attributes and deletes; retries 20 times 100 ms apart. 1
// deleted, 0 not (errorText then gets the last error's text).
int DeleteFileEx(const std::string& path, std::string* errorText = nullptr);
// When the file exists: clears its attributes and deletes it, retrying
// every 100 ms for `seconds` (one try for 0 or less). 1 deleted or absent.
int DeleteFileX(const std::string& path, int seconds);
void DeleteFilex(const std::string& path);
// Deletes every file and subdirectory below `directory`, then the directory
// itself unless its name ends in a dot. Symbolic links are removed, never
// followed.
void DelTree(const std::string& directory);
// Copies every file of `sourceDir` matching `pattern` (DOS wildcards) into
// `targetDir`; existing targets are replaced only when overwrite is non-zero.
void copyfiles(const std::string& sourceDir, const std::string& pattern, const std::string& targetDir, int overwrite);
// Leaves out every line (1,990-byte pieces, trimmed) that holds one of the
// comma-listed words (ignoring case); with replace 1 the file is replaced
// by the shortened copy. 1 when a line was left out.
int remove_line_from_file(const std::string& file, const std::string& words, int replace);
// The newest last-write time among the directory's files as
// "%d/%d/%d %d:%d:%d" (month, day, year, hour, minute, second, local time)
// and that file's path; both stay empty when there is no file.
void get_latest_filedate_anyfile(const std::string& directory, std::string& dateText, std::string& path);
// The long form of a path: the names as stored on disk.
void GetLFN(const std::string& shortPath, std::string& longPath);
// 1 when the path (its short form) exists, else 0.
int idp(const std::string& path);

// Keeps, of the uninstall entries (HKLM
// "Software\Microsoft\Windows\CurrentVersion\Uninstall") whose names begin with `product` (ignoring
// case), the one whose "DisplayName" is WIN.INI [product] "AppVerName":
// its "UninstallString" goes (its program in short form, the arguments
// kept) into WIN.INI [product]
// "UninstallString" and its "DisplayIcon" becomes "\"<program>\",-0" for the
// first of lanterc, lanters, lanter in the uninstaller's directory (left as
// it is when none is there). The product's other entries are deleted. When
// no entry is the one to keep, nothing is deleted.
void RemoveRedundantUninstallEntries(const char* product);
// Unless WIN.INI [section] "DontRunIVKUPDATE" begins with "1": finds the
// family's updater IVKUPDATE.EXE from WIN.INI [Ivrel] "SetupFilePath" (that
// directory, a directory above it, or its "IVKUPDATE" subdirectory), deletes
// SETUP.EXE and IVKUPD.EXE of the temporary directory, sets WIN.INI
// [IVKUPDATE] "Reload" to "0", keeps the command in [section]
// "IVKUPDATERUN", runs it and waits, waits up to 5 s for those temporary
// files to go, and sets "Reload" to "1". 1 when it ran, else 0.
int RunIvkupdate(const char* section);
// Puts `newFile` in the place of `target` (null or "": deletes `newFile`).
// Windows has to wait for the next start because a file in use cannot be
// replaced; here a running program keeps the file it has open, so the
// replacement is made at once (atomically, replacing the target). False
// with the last error set when it could not be made.
bool ReplaceFileOnReboot(const char* newFile, const char* target);
// The "FileVersion", "ProductVersion" and "FileDescription" texts of the
// first translation of a Windows program's version resource (a PE file's
// RT_VERSION; every output may be null). False, outputs emptied, when the
// file is no PE file or has no such resource.
bool GetVersionInformation(const char* file, std::string* fileVersion, std::string* productVersion,
                           std::string* description);
// The Start menu's programs folder without a trailing separator: on 95/98
// HKCU "Programs", on NT HKLM "Common Programs" of the "Shell Folders" key;
// empty when it is not set, and when the registry cannot be read
// (reg_read_failed()).
void getprofiledirectory(std::string& out);

// ---------------------------------------------------------------------------
// Run keys (HKLM "Software\Microsoft\Windows\CurrentVersion\" + "run",
// "runservices" or "RunOnce"; HKCU for the "_in_hkcu" forms)

// Writes the value name = command as a string: 1 written, 0 not.
int createrun(const char* name, const char* command);
int createrunservice(const char* name, const char* command);
int createrunonce(const char* name, const char* command);
// Deletes the value name: 1 deleted, 0 not (also when it was missing).
int removerun(const char* name);
int removerun_in_hkcu(const char* name);
int removerunservices(const char* name);
int removerunservices_in_hkcu(const char* name);
int removerunonce(const char* name);
// Reads the value name into command (at most 259 characters), deletes it
// and, when the command does not begin with '"', cuts it at its first
// blank: 1 when the value existed, else 0 (command then empty; also when
// the registry cannot be read, reg_read_failed() telling the two apart).
int removerunex(const char* name, std::string& command);
int removerunex_in_hkcu(const char* name, std::string& command);
int removerunservicesex(const char* name, std::string& command);
int removerunonceex(const char* name, std::string& command);

// ---------------------------------------------------------------------------
// Service entries (HKLM "SYSTEM\CurrentControlSet\Services\<name>"). There
// is no service manager here: a service is its registry entry. A registry
// that cannot be read gives the answers of a missing entry (0, false),
// reg_read_failed() telling the two apart.

// 0 when the entry is missing, lacks "DisplayName" or "ImagePath", or has
// "DeleteFlag" 1; else by "Start": 4 (disabled) 1, 3 (on demand) 3,
// 2 (automatic) 2, anything else 0.
int GetStatusOfService(const char* name);
// 1 when the entry exists; an entry marked for deletion or without
// "ImagePath" is removed (remove_all_servicesx) and counts as absent (0).
// An entry whose "DeleteFlag" or "ImagePath" cannot be read is left as it
// is: 0, with reg_read_failed().
int CheckIfServicePresent(const char* name);
// The entry's DWORD "DeleteFlag" is 1.
bool CheckIfDeleteFlagSet(const char* name);
// The G DATA on-access monitor's service "avkwctl" has an entry that is not
// marked for deletion.
bool CheckIfAVKWCTLServicePresent();
// Deletes the entry's "Parameters", "Enum" and "Security" subkeys, then the
// entry (each as RegDeleteKey does: a key that still has subkeys stays).
void remove_all_servicesx(const char* name);

// ---------------------------------------------------------------------------
// Strings and lists

// Trims leading blanks and tabs and trailing tabs, blanks and LF, then
// appends one LF; the new length minus 1.
int processmystring(std::string& s);
// Skips leading blanks and tabs, removes every other blank and tab and cuts
// at the first CR or LF; the length minus 1.
int processmystring1x(std::string& s);
// The first blank-delimited word after leading blanks and tabs.
void CopyStringWithSpace(const std::string& source, std::string& out);
// processcommalist for blank- and tab-separated lists.
void processspacelist(std::string_view list, std::string& item, int& position);
// Sorts a comma list ignoring case (items trimmed, empty ones dropped).
void SortCommaList(std::string& list);
// Appends item unless present (ignoring case): 1 when added.
int AddToCommaList(std::string& list, const std::string& item);
// Removes every item equal to item (ignoring case): 1 when one was removed.
int RemoveFromCommaList(std::string& list, const std::string& item);
// "year month day hour minute second " of the current UTC time less 30
// minutes (left alone between 00:00 and 00:30).
void getdatetime(std::string& out);
void getdatetime_at(std::int64_t unixSeconds, std::string& out);

// ---------------------------------------------------------------------------
// Processes, components and the system log

// start_hidden_process whose wait gives up after `seconds` (no limit for 0
// or less): 0 started, else the Win32 error code.
int start_hidden_process_with_timeout(const char* commandLine, int wait, int seconds);
// startprocess with the window shown normally.
int normal_startprocess(const char* commandLine, int wait);
// 1 when the program runs with administrator rights (root), else 0.
int IsAdminLogin();
// Loads the library and calls its DllRegisterServer, reporting failures.
void RegisterServer(const char* libraryPath, const InstallReporter& report);
// Writes "<source> error: <last error code>" and the message as an error
// event into the system log.
void AddToMessageLog(const char* source, const char* message);
// 0 not the NT family, else by the platform facts: 3 (a server) on a
// Terminal Server, otherwise 2 (a workstation). This system is never a
// domain controller (-1), a datacenter server (4) or a personal edition (1).
int GetSuiteType();
// ERROR_NOT_ALL_ASSIGNED: a privilege the program does not hold.
inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;
// Process privileges are not switched on one by one here: a program has
// every right of root or none of them. True when the program runs as root;
// otherwise false with ERROR_NOT_ALL_ASSIGNED (ERROR_INVALID_PARAMETER for
// a null or empty name).
bool EnablePrivilege(const char* name);
// A named mutex or event (null or "": unnamed) that every program of the
// product can open: named objects are the owner's and the product group's
// (platform/named.h), never open to every account. Null with the last error
// set when it cannot be made; an existing object is opened
// (ERROR_ALREADY_EXISTS).
std::unique_ptr<px::NamedMutex> MyCreateMutex(bool initialOwner, const char* name);
std::unique_ptr<px::NamedEvent> MyCreateEvent(bool manualReset, bool initialState, const char* name);

}  // namespace px
