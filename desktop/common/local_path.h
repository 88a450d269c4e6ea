#pragma once
// File names between Qt and the platform layer: the platform speaks the
// file system's bytes, Qt QStrings.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

#include "platform/path_case.h"

namespace px {

inline std::string toLocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
inline QString fromLocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
// The path with every component found whatever its letter case.
inline QString resolvedPath(const QString& path) { return fromLocalPath(resolve_case(toLocalPath(path))); }

}  // namespace px
