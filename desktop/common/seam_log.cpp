/*
 * Builds and appends the one-line records of the test seams: each field is escaped, the fields are
 * joined with tabs, and the line goes to the file in a single write.
 */
#include "desktop/common/seam_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cstdlib>

#include "platform/group_files.h"
#include "platform/test_seams.h"

namespace px {

QString seamLogPath(const char* variable) {
  const char* path = seam::Value(variable);
  return path != nullptr ? QString::fromLocal8Bit(path) : QString();
}

QString escapeSeamField(const QString& field) {
  QString out;
  out.reserve(field.size());
  for (QChar c : field) {
    switch (c.unicode()) {
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      case u'\t':
        out += QStringLiteral("\\t");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      case u'\r':
        out += QStringLiteral("\\r");
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool appendSeamLog(const QString& path, const QStringList& fields) {
  QStringList escaped;
  for (const QString& f : fields) escaped << escapeSeamField(f);
  // Fields are escaped before the join, so a real tab in the line can only be a separator:
  // "a<tab>b" and "c" become a\tb, one tab, then c.
  const QByteArray line = escaped.join(u'\t').toUtf8() + '\n';
  const int fd = px::open_group_file(QFile::encodeName(path).toStdString(), O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  // A short write counts as a failure too; the rest is not written later, as another process may
  // have appended meanwhile.
  const bool ok = ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
  ::close(fd);
  return ok;
}

}  // namespace px
