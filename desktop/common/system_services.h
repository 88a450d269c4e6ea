#pragma once
// The system services of the desktop programs: the running program's
// platform, starting programs and waiting for them (program_runner.h), the
// standard directories and the path macros, short and
// long paths, opening a web address, and three small tests (log files
// present, partner edition, product-information edition).
//
// The WIN.INI store is utility/win_ini.h (ReadWinIniString, WriteWinIniString,
// GetWindowsDir), one store for every program.
#include <QString>
#include <QStringList>

#include "desktop/common/program_runner.h"

class QAbstractButton;

namespace px {

// 1 = Windows 95/98/Me, 2 = NT family other than the two below, 3 = Windows
// 2000, 4 = Windows XP (what this system reports for the NT family).
int GetOSKind();

// The values of the path macros, without a trailing "/".
QString GetWindowsDirPath();  // %WIN%
QString GetSystemDirPath();   // %SYS%
QString GetTempDirPath();     // %TMP%: WIN.INI [Ivrel] TempDir, else the temp directory
// %SPOOL%: 95/98 "<windows>/spool"; otherwise the parent of HKLM
// "SYSTEM\CurrentControlSet\Control\Print\Printers" "DefaultSpoolDirectory",
// or "<windows>/system32/spool" without that value. When the registry
// cannot be read that default is no answer: *unreadable (when given) gets
// why, unless it already holds a reason.
QString GetSpoolDirPath(QString* unreadable = nullptr);
// %SD%: WIN.INI [Ivrel] SysDrive, else "" (there are no drives: "%SD%/etc"
// is "/etc").
QString GetSystemDrive();
// Upper-cases the comma list (ASCII letters), trims each item and replaces,
// in each item, the first occurrence of the first macro of "%WIN%", "%SYS%",
// "%TMP%", "%SPOOL%", "%SD%" it holds by its value (which keeps its case).
// Items are joined with ","; empty items stay as empty places, except at
// the very start; a trailing comma adds nothing. A value that cannot be
// read (GetSpoolDirPath) puts why into *unreadable (when given), the first
// reason staying.
QString ExpandPathMacros(const QString& list, QString* unreadable = nullptr);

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
