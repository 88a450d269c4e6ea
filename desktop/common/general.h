#pragma once
// General: the system services of the desktop programs. The running
// program's platform, starting programs and waiting for them, the standard
// directories and the path macros, short and long paths, opening a web
// address, the list, grid and address helpers of the settings pages, and
// the link to the outside file-rights driver.
//
// The WIN.INI store is utility/win_ini.h (ReadWinIniString, WriteWinIniString,
// GetWindowsDir), one store for every program.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

class QAbstractButton;
class QListWidget;
class QPlainTextEdit;
class QTableWidget;
class QTextEdit;
class QWidget;

#include "desktop/common/text_codec.h"

namespace px {

// ---------------------------------------------------------------------------
// Platform, processes, paths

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
int RunAndWaitPumping(const QString& program, const QString& parameters, const QString& startDirectory,
                      int showWindow, bool wait);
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

// ---------------------------------------------------------------------------
// List, grid and address helpers
//
// String grids are QTableWidgets whose fixed row is the horizontal header:
// table row i is the grid's data row i + 1, and column 0 holds the row
// number as text.

// Adds an item that sorts ignoring case in a sorted list box (one with
// sorting enabled), as the original list boxes sort.
void AddListBoxItem(QListWidget* listBox, const QString& text);
// Deletes every selected item, from the last up; then selects the item now
// at the lowest deleted position (the last item when that is past the end)
// and enables `button`, or disables it when the list is empty. With nothing
// selected nothing is deleted and no item is selected.
void DeleteSelectedListItems(QListWidget* listBox, QWidget* button);
// Deletes the selected rows, from the bottom up: every row below moves its
// text (column 1) and its first action mark ("x" in column 2, 3 or 4) up by
// one, column 0 is renumbered. The grid keeps at least one (empty) row.
void DeleteSelectedGridRows(QTableWidget* grid);
// True when some row holds "x" in column 4.
bool GridHasForwardMark(const QTableWidget* grid);
// Sorts the rows by the text of `column` ignoring case (locale-aware),
// ascending when `direction` is not 0 and descending when it is 0, by
// exchanging whole rows; then renumbers column 0.
void SortGrid(QTableWidget* grid, int column, int direction);
// Replaces the file by the control's lines, each ended by CR LF, in the
// given encoding, written beside it and renamed into place (a reader sees
// the old file or the new one). False when it cannot be written.
[[nodiscard]] bool SaveListToFile(const QPlainTextEdit* memo, const QString& fileName,
                                  TextEncoding encoding = TextEncoding::Utf8);
[[nodiscard]] bool SaveListToFile(const QTextEdit* memo, const QString& fileName,
                                  TextEncoding encoding = TextEncoding::Utf8);
// The comma-separated parts of the text in order, trimmed of blanks; empty
// parts between commas stay, a trailing comma adds nothing, no quoting.
QStringList CommaTextToList(const QString& text);
void CommaTextToList(const QString& text, QStringList& list);
// The items of a text read as comma text (a string list's comma text): an
// item ends at a comma or, outside double quotes, at a blank, tab, line
// break or any other character up to " "; a run of those between items
// separates once; blanks after a comma are skipped; two commas in a row
// give an empty item, a trailing comma none; an item that begins with a
// double quote runs to the next lone double quote (two in a row stand for
// one) and may hold blanks and commas, or, without a closing quote, to the
// end of the text, less the last character of what it holds.
QStringList CommaTextItems(const QString& text);
// Clears the list box and adds the parts, untrimmed.
void CommaTextToListBox(const QString& text, QListWidget* listBox);
// The items in displayed order joined with ",".
QString ListBoxToCommaText(const QListWidget* listBox);
// "@" present, no "..", a non-empty part before the first "@", at least
// four characters with a "." after it, and only A-Z, a-z, 0-9, "-", "."
// and "_" in both parts.
bool IsValidEmailAddress(const QString& address);

// ---------------------------------------------------------------------------
// File-rights driver link
//
// The driver's devices ("\\.\IVRELMX" on the NT family, "\\.\IVRELMX.VXD"
// on 95/98) are reached through platform/device.h.

inline constexpr unsigned kSetFileRightsLists = 0x8300002C;
inline constexpr unsigned kSwitchFileRights = 0x83000030;
inline constexpr int kFileRightsSlotUnits = 1024;  // UTF-16 units per list

// The 8,192-byte block of the four lists of "Parcelox.ini" [General]
// ("DoNotAllowModificationoffiles", "DoNotAllowCreationAndModificationoffiles"
// and their "_Exclusion" lists) in the install directory: each expanded
// (ExpandPathMacros), cut to 1,022 UTF-16 units (never inside a surrogate
// pair), followed by "," and a terminator, in its 2,048-byte slot.
QByteArray FileRightsBlock(const QString& installDirectory);
// Sends the block to the driver: 0 done, 1 when the device cannot be
// opened or refuses the request.
int ApplyFileRights(const QString& installDirectory);
// Switches the driver on (1) or off (0): 0 done, 1 failed.
int NotifyFileRightsDriver(int value);
// HKLM "SYSTEM\CurrentControlSet\Services\<name>" exists (false for "").
bool ServiceKeyExists(const QString& name);
// That key exists and its DWORD "DeleteFlag" is 1.
bool ServiceMarkedForDeletion(const QString& name);
// Records the switch in WIN.INI [Ivrel] "IvrelFileRights" and installs,
// starts or removes the driver through its control programs in [Ivrel]
// "InstallDirectory". True when the caller should switch a running driver
// with NotifyFileRightsDriver. When the switch cannot be recorded, the
// driver is left as it is, *recorded (when given) is false and the answer
// false.
bool InstallFileRightsDriver(bool enable, bool* recorded = nullptr);

}  // namespace px
