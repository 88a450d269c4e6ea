#pragma once
// Installation and maintenance functions of the utility library: WIN.INI and
// registry housekeeping, file removal and copying, string and list helpers,
// processes with a time limit, the component registration and the system
// log. Nothing in the engine or the launchers calls them; the product's
// installation and maintenance tools do. Result codes as in general.h.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/registry.h"

// Progress reports of RegisterServer: a format with up to two "%s"/"%d"
// arguments already filled in.
using InstallReporter = std::function<void(const std::string& text)>;

// ---------------------------------------------------------------------------
// Registry, WIN.INI and files

// WIN.INI write (null key removes the section, null value the key), flushed;
// on a Terminal Server also the mirror under HKLM "Software\Tarnbridge\WIN.INI"
// (section, key and value trimmed): null key and value delete the section's
// key, a null value deletes the value, else a string value.
void WriteProfileStringx(const char* section, const char* key, const char* value);
// WriteProfileStringx only when WIN.INI (engine rule) has no value yet.
void WriteProfileStringxx(const char* section, const char* key, const char* value);
// Writes and flushes only when the ini has no value yet.
void WritePrivateProfileStringxx(const char* section, const char* key, const char* value, const char* iniPath);

// "PATH" of HKLM "Software\Tarnbridge\<name>" (the key is created),
// normalised (gspn, addslash) and written back when that changed it.
// ERROR_SUCCESS when read, else the read's error (out then empty).
long GetProductPath(std::string& out, const char* name);
// Delete the ini registry mirror of the file at `path` (its short form /
// the path as given).
void RemoveRegEntries(const std::string& path);
void RemoveRegEntriesLongPath(const std::string& path);
// Deletes `key` with all its subkeys.
void DeleteRegistryKey(px::HKEY root, const char* key);
// True when `key` has at least one subkey.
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
void copyfiles(const std::string& sourceDir, const std::string& pattern, const std::string& targetDir,
               int overwrite);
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
