#pragma once
// Files the desktop programs read that others may have replaced (logs,
// reports, lists, tips, a file named on the command line): opened without
// waiting, and refused with the reason in words when what stands under the
// name is no regular file (a FIFO, a device behind a link, a directory) or,
// for a whole read, when it is larger than the bound.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

#include "platform/files.h"

namespace px {

// Opens `path` (letter case resolved) in `file` to be read (seek and size
// work as for a file opened by name). False with the reason in `why` when
// it cannot be.
bool openFileToRead(QFile& file, const QString& path, QString* why = nullptr);
// The whole file, at most `maxBytes`; nullopt with the reason in `why`.
std::optional<QByteArray> readWholeFile(const QString& path, QString* why = nullptr,
                                        qint64 maxBytes = kReadFileMaxBytes);

}  // namespace px
