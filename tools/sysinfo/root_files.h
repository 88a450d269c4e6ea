#pragma once
// Small reads of the system's files below a root directory (see
// inventory.h): whole short files, lines, directory entries.
#include <QString>
#include <QStringList>

namespace px::sysinfo {

// The file's text, trimmed; "" when it cannot be read.
QString readText(const QString& root, const QString& path);
// The file's lines (without line ends); empty when it cannot be read.
QStringList readLines(const QString& root, const QString& path);
// The names in the directory, sorted, without "." and ".."; empty when it
// cannot be read.
QStringList listDir(const QString& root, const QString& path);

}  // namespace px::sysinfo
