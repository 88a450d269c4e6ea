#pragma once
// The record files of the test seams (PARCELOX_MSGBOX_LOG,
// PARCELOX_SHELL_LOG): one line per event, fields separated by tabs, each
// field with "\" written "\\", tab "\t", line feed "\n" and carriage return
// "\r", so one event is always one line. Lines end in LF; appends from
// several processes do not mix (one write per line, O_APPEND).
#include <QString>
#include <QStringList>

namespace px {

// The path in the environment variable, "" when it is not set.
QString seamLogPath(const char* variable);
QString escapeSeamField(const QString& field);
// Appends one line to the file; false when it cannot be written.
bool appendSeamLog(const QString& path, const QStringList& fields);

}  // namespace px
