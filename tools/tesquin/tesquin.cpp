#include "tools/tesquin/tesquin.h"

#include <QDir>
#include <QFile>
#include <exception>
#include <optional>

#include "desktop/common/clock.h"
#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "desktop/common/text_codec.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "tools/sysinfo/report.h"
#include "tools/sysinfo/ulog.h"
#include "utility/setting_catalogue.h"

namespace px::tesquin {

namespace {

// WIN.INI reads here take at most 1,023 characters.
constexpr int kValueMax = 1023;

// The value of the key in its file, or "KeyNotFound" when it is missing.
QString readKey(const std::string& file, const SettingKey& key) {
  const std::optional<std::string> v = profile_find(file, key.section, key.name);
  if (!v) return QString::fromLatin1(kKeyNotFound);
  return fromLocalPath(*v).left(kValueMax);
}

QString reportPath(const QString& directory) {
  return resolvedPath(QDir(directory).filePath(QStringLiteral("Vantaro.txt")));
}

// Logs and swallows a failure of the log itself.
void quietLog(const QString& message, const QString& programDirectory) {
  try {
    sysinfo::Log(message, programDirectory);
  } catch (const sysinfo::LogError&) {
  }
}

bool isOurReport(const QString& path) {
  QFile f;
  if (!openFileToRead(f, path)) return false;
  const QString first = decodeText(f.readLine(4096)).text.trimmed();
  return first.compare(sysinfo::reportBanner(), Qt::CaseInsensitive) == 0;
}

// Writes every "key=value" line into [Ivrel] of the report; the rest of
// the file stays as it is. A line that cannot be written is logged.
void updateIvrel(const QString& path, const QStringList& lines, const QString& programDirectory) {
  const std::string file = toLocalPath(path);
  for (const QString& line : lines) {
    const int eq = line.indexOf(u'=');
    if (eq < 0) continue;
    if (!profile_write_string(file, "Ivrel", toLocalPath(line.left(eq)), toLocalPath(line.mid(eq + 1)))) {
      quietLog(QStringLiteral("Cannot write ") + path, programDirectory);
      return;
    }
  }
}

// The whole report: the inventory, then the [Ivrel] lines collected.
void regenerate(const IvrelSection& ivrel, const QString& programDirectory, const QString& root,
                const std::function<sysinfo::Facts()>& facts) {
  QStringList lines;
  try {
    lines = sysinfo::reportLines(sysinfo::collectInventory(root, facts()), now());
  } catch (const std::exception& e) {
    quietLog(QStringLiteral("Exception : while trying to retreive vantaro : ") + QString::fromLocal8Bit(e.what()),
             programDirectory);
  }
  lines += ivrel.lines;
  if (lines.isEmpty() || ivrel.outputDirectory.isEmpty()) return;
  if (!writeTextFile(reportPath(ivrel.outputDirectory), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"),
                     TextEncoding::Utf8)) {
    quietLog(QStringLiteral("Cannot write ") + reportPath(ivrel.outputDirectory), programDirectory);
  }
}

}  // namespace

IvrelSection CollectIvrel(const QString& programDirectory) {
  IvrelSection s;
  s.lines << QStringLiteral("[Ivrel]");
  try {
    const std::string winIni = win_ini_path();
    QString installDirectory;
    for (const SettingKey* key : {&keys::win_ini::kIvrelAppName, &keys::win_ini::kIvrelVersion,
                                  &keys::win_ini::kIvrelServicePack, &keys::win_ini::kIvrelInstallDirectory}) {
      const QString value = readKey(winIni, *key);
      if (!value.isEmpty()) s.lines << QString::fromLatin1(key->name) + u'=' + value;
      if (key == &keys::win_ini::kIvrelInstallDirectory) installDirectory = value;
    }
    if (installDirectory == QLatin1String(kKeyNotFound)) {
      s.outputDirectory = programDirectory;
      sysinfo::Log(
          QStringLiteral("InstallDirectory= KeyNotFound in Win.ini [Ivrel] Section, assuming cur-path as apppath"),
          programDirectory);
    } else {
      s.outputDirectory = installDirectory;
    }
    if (!s.outputDirectory.isEmpty()) {
      const QString value = readKey(toLocalPath(QDir(s.outputDirectory).filePath(QStringLiteral("eupdate.ini"))),
                                    keys::family::kLastUpdate);
      if (!value.isEmpty()) s.lines << QStringLiteral("LastUpdateDate=") + value;
    }
  } catch (const std::exception& e) {
    quietLog(
        QStringLiteral("Exception while reading [Ivrel] Section from WIN.INI : ") + QString::fromLocal8Bit(e.what()),
        programDirectory);
  }
  return s;
}

int Run(const QStringList& arguments, const QString& programDirectory, const QString& root,
        const std::function<sysinfo::Facts()>& facts) {
  const QString mode = arguments.isEmpty() ? QString() : arguments.first().toUpper();
  if (mode != u"/E" && mode != u"E") return 0;
  const IvrelSection ivrel = CollectIvrel(programDirectory);
  if (ivrel.outputDirectory.isEmpty() || !directory_exists(toLocalPath(ivrel.outputDirectory))) return 0;
  const QString report = reportPath(ivrel.outputDirectory);
  if (isOurReport(report)) {
    updateIvrel(report, ivrel.lines, programDirectory);
  } else {
    regenerate(ivrel, programDirectory, root, facts);
  }
  return 0;
}

}  // namespace px::tesquin
