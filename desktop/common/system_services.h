#pragma once
// The system services of the desktop programs: the running program's
// platform, starting programs and waiting for them (with the failure log
// "CPERROR.LOG"), the standard directories and the path macros, short and
// long paths, opening a web address, and three small tests (log files
// present, partner edition, product-information edition).
//
// The WIN.INI store is utility/win_ini.h (ReadWinIniString, WriteWinIniString,
// GetWindowsDir), one store for every program.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

class QAbstractButton;

namespace px {

// 1 = Windows 95/98/Me, 2 = NT family other than the two below, 3 = Windows
// 2000, 4 = Windows XP (what this system reports for the NT family).
int GetOSKind();

// What RunAndWait answers when it did not wait or could not start.
inline constexpr int kStillActive = 259;

// Starts the command line `program` + " " + `parameters` (split by the
// Windows rules: quote paths holding blanks) in `startDirectory` and, with
// `wait`, waits for it: the child's exit code; 259 without waiting. A start
// that fails appends one line to "CPERROR.LOG" in the Windows directory
// (this program's path, five blanks, the command line, five blanks, the
// system's text of the failure) and answers 259. `showWindow` is accepted
// for the callers' sake: hidden and shown make no difference here.
int RunAndWait(const QString& program, const QString& parameters, const QString& startDirectory, int showWindow,
               bool wait);
// The same, with the application's event loop running while it waits, so
// the calling window keeps painting and its timers fire.
int RunAndWaitPumping(const QString& program, const QString& parameters, const QString& startDirectory, int showWindow,
                      bool wait);
// The same from an argument vector (no splitting, no quoting), waiting.
int RunAndWaitPumping(const QStringList& arguments, const QString& startDirectory);
// An unnamed private file in the temporary directory, gone when it is
// closed (close-on-exec), for a child's output; -1 when none can be had.
int UnnamedTempFile();
// Runs `argv` (no shell) and waits for it at most `timeoutMs` (then it is
// killed): its exit code, or -1 when it could not be started or did not
// end. `out` and `err` get what it wrote (at most 64 KB of each).
long RunCapturing(const std::vector<std::string>& argv, std::uint32_t timeoutMs, std::string* out, std::string* err);
// The system's text of the last error of a failed start, without trailing
// blanks and full stops, as the start failures in "CPERROR.LOG" give it.
QString StartFailureText(std::uint32_t code);
// Appends "dd-mmm-yyyy hh:mm:ss <message>" (English month names, time from
// clock.h) to "CPERROR.LOG" in the Windows directory; errors are swallowed.
void LogCPError(const QString& message);
// "dd-mmm-yyyy hh:mm:ss" of the clock's now, as the programs' logs begin.
QString LogLineStamp();
// An address as it may stand in a log: the password of its
// "user:password@" login shown as "****" (utility/secrets.h).
QString LogAddress(const QString& address);

// The values of the path macros, without a trailing "/".
QString GetWindowsDirPath();  // %WIN%
QString GetSystemDirPath();   // %SYS%
QString GetTempDirPath();     // %TMP%: WIN.INI [Ivrel] TempDir, else the temp directory
// %SPOOL%: 95/98 "<windows>/spool"; otherwise the parent of HKLM
// "SYSTEM\CurrentControlSet\Control\Print\Printers" "DefaultSpoolDirectory",
// or "<windows>/system32/spool" without that value.
QString GetSpoolDirPath();
// %SD%: WIN.INI [Ivrel] SysDrive, else "" (there are no drives: "%SD%/etc"
// is "/etc").
QString GetSystemDrive();
// Upper-cases the comma list (ASCII letters), trims each item and replaces,
// in each item, the first occurrence of the first macro of "%WIN%", "%SYS%",
// "%TMP%", "%SPOOL%", "%SD%" it holds by its value (which keeps its case).
// Items are joined with ","; empty items stay as empty places, except at
// the very start; a trailing comma adds nothing.
QString ExpandPathMacros(const QString& list);

// The short (8.3) form: on this system the path itself.
QString GetShortPath(const QString& path);
// The path with its directory part in its on-disk spelling (found ignoring
// case) and its file-name part as given; "" when the directory part does
// not exist or the path has none. Both "/" and "\" separate.
QString GetLongPath(const QString& path);

// Sets the button's caption from [Common] "BTNBrowse" of the ini file, or
// "Browse" when the key is missing or empty.
void LoadBrowseCaption(QAbstractButton* control, const QString& iniFileName);
// Opens an http or https address through the shell (shell.h); other
// addresses are ignored.
void OpenUrl(const QString& url);
// True when the directory holds a file matching "*.log", "*.txt", "*.rep"
// or "*.hdr".
bool HasLogFiles(const QString& directory);
// WIN.INI [Parcelox] "Oxbarrow" begins with "1".
bool IsPartnerEdition();
// [General] "ParceloxPInfo" of "Parcelox.ini" in the directory begins with "1".
bool IsProductInfoEditionOne(const QString& directory);

}  // namespace px
