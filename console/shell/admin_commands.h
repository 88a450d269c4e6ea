#pragma once
// The main window's dialogs of the start-up and its menu commands that are
// no pages: the password prompt, the splash, the first-run dialog, the
// console's own message dialog, the tips, the four log viewers, Flush Log,
// the splash switch, the test-mail sender, help, links, Change Password and
// About. RegisterShellUnits hands them to the console.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "console/shell/console_units.h"

namespace px {

class TAdmin;

void RegisterShellUnits(ConsoleUnits& units);

// The tips of a "Tips.txt" text: its last line cut at each "#" (an empty
// rest after the last "#" ends the list).
QStringList TipsOf(const QString& tipsText);
// How much of the end of "Tips.txt" is read for its last line.
inline constexpr qint64 kTipsBytes = 64 * 1024;
// The tips of the "Tips.txt" at `path`, reading only its end (a last line
// longer than kTipsBytes gives the tips of its end, the first one cut
// dropped); any thread.
QStringList LastTips(const QString& path);
// At the end of an interactive start: asks about a missing "Tips.txt", or
// starts the tips timer and reads the tips on another thread.
void readtips(TAdmin& admin);
// One tick of the tips timer: the next tip in panel 1 of the status bar.
void showNextTip(TAdmin& admin);

// The regular files directly in `directory` (no subdirectories, no links)
// whose names match one of the patterns, ignoring case. `listed` tells
// whether the directory could be listed.
std::vector<std::string> LogFilesIn(const QString& directory, const QStringList& patterns, bool* listed = nullptr);
// Deletes those files; a file that cannot be deleted is skipped. False when
// the directory cannot be listed.
bool removefiles(const QString& directory, const QStringList& patterns);
// Flush Log: the logs of the report directory and of the product family's
// log directory, after the question.
void MenuFLogClick(TAdmin& admin);

}  // namespace px
