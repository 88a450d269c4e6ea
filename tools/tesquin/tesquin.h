#pragma once
// Tesquin: the system-information report writer. "tesquin /E" writes the
// inventory report "Vantaro.txt" (tools/sysinfo/report.h) followed by the
// section [Ivrel] (the product family's name, version, service pack,
// install directory and last update date) into the output directory; a
// report of ours that is already there gets only its [Ivrel] section
// rewritten. Without "/E" nothing is written.
#include <QString>
#include <QStringList>
#include <functional>

#include "tools/sysinfo/inventory.h"

namespace px::tesquin {

// What a missing key reads as in the [Ivrel] lines.
inline constexpr const char* kKeyNotFound = "KeyNotFound";

struct IvrelSection {
  QStringList lines;  // "[Ivrel]", then "key=value" lines
  // "" when WIN.INI names an empty install directory: nothing is written.
  QString outputDirectory;
};

// The [Ivrel] lines from WIN.INI (read directly, never through a mirror)
// and "eupdate.ini" of the output directory. `programDirectory` ends
// with "/".
IvrelSection CollectIvrel(const QString& programDirectory);

// The report run. `arguments` without the program; the inventory comes
// from `root` and `facts`. Returns the program's exit status (0).
int Run(const QStringList& arguments, const QString& programDirectory, const QString& root,
        const std::function<sysinfo::Facts()>& facts);

}  // namespace px::tesquin
