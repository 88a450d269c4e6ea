/*
 * Builds one timed line per call and appends it to the log, making the directory first if needed.
 * No file or state is kept open between calls, so a LOG directory removed in the meantime is made
 * again by the next call.
 */
#include "tools/sysinfo/ulog.h"

#include <QDir>

#include "desktop/common/clock.h"
#include "desktop/common/context.h"
#include "desktop/common/local_path.h"
#include "platform/group_files.h"
#include "utility/general.h"
#include "utility/text_file.h"

namespace px::sysinfo {

void Log(const QString& message, const QString& programDirectory) {
  const QString base = programDirectory.isEmpty() ? programDir() : programDirectory;
  const QString dir = resolvedPath(base + QStringLiteral("LOG"));
  if (!QDir(dir).exists() && !make_group_folders(toLocalPath(dir))) {
    throw LogError(QStringLiteral("Cannot create %1LOG directory.").arg(base).toStdString());
  }
  // Line breaks inside the message are flattened before the closing one is added, so one call
  // stays one line.
  const QString line = now().toString(QStringLiteral("MM-dd-yyyy | HH:mm:ss.zzz")) + QStringLiteral(" -> ") +
                       fromLocalPath(OneLineText(toLocalPath(message))) + u'\n';
  append_to_endoffile(toLocalPath(dir + QStringLiteral("/Tesquin.LOG")).c_str(), toLocalPath(line).c_str(), 0);
}

}  // namespace px::sysinfo
