#include "tools/sysinfo/root_files.h"

#include <QDir>
#include <QFile>

#include "tools/sysinfo/inventory.h"

namespace px::sysinfo {

namespace {

// Files of /proc and /sys report a size of 0 or 4,096 whatever they hold:
// read until the end, never by the size.
QByteArray readAll(const QString& root, const QString& path) {
  QFile f(underRoot(root, path));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
  QByteArray data;
  char buf[4096];
  for (;;) {
    const qint64 n = f.read(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<qsizetype>(n));
  }
  return data;
}

}  // namespace

QString readText(const QString& root, const QString& path) { return QString::fromUtf8(readAll(root, path)).trimmed(); }

QStringList readLines(const QString& root, const QString& path) {
  QString text = QString::fromUtf8(readAll(root, path));
  if (text.endsWith(u'\n')) text.chop(1);
  if (text.isEmpty()) return {};
  return text.split(u'\n');
}

QStringList listDir(const QString& root, const QString& path) {
  QDir dir(underRoot(root, path));
  return dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace px::sysinfo
