#include "desktop/common/context.h"

#include <QCoreApplication>
#include <QFile>

#include "desktop/common/local_path.h"
#include "platform/files.h"
#include "platform/process.h"

namespace px {

QString programName() {
  if (QCoreApplication::instance() != nullptr && !QCoreApplication::applicationName().isEmpty()) {
    // Qt's default is the name the program was started under, which may be
    // its Windows name ("Quenby.exe"): then the program is the file that runs.
    const QString name = QCoreApplication::applicationName();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.isEmpty() || name != fromLocalPath(base_name(toLocalPath(arguments.first())))) return name;
  }
  return fromLocalPath(base_name(module_path()));
}

QString programDir() {
  QString dir = fromLocalPath(module_dir());
  if (!dir.endsWith(u'/')) dir += u'/';
  return dir;
}

DesktopContext DesktopContext::forRunningProgram() {
  DesktopContext ctx;
  ctx.program = programName();
  ctx.appDir = programDir();
  return ctx;
}

}  // namespace px
