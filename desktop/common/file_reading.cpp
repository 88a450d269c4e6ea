/*
 * Resolves a path, opens or reads what stands there, and turns a failure into words for the
 * caller.
 */
#include "desktop/common/file_reading.h"

#include <unistd.h>

#include <string>

#include "desktop/common/local_path.h"
#include "platform/error.h"

namespace px {

namespace {

// The descriptor of `local` opened to be read, or -1 with the reason.
int openLocal(const std::string& local, QString* why) {
  const int fd = open_to_read(local);
  if (fd < 0 && why) {
    // The code is kept before the text is built and put back afterwards, so the calls in between
    // cannot leave the caller another one.
    const std::uint32_t error = last_error();
    *why = fromLocalPath(read_failure(local, error));
    set_last_error(error);
  }
  return fd;
}

}  // namespace

bool openFileToRead(QFile& file, const QString& path, QString* why) {
  const std::string local = toLocalPath(resolvedPath(path));
  const int fd = openLocal(local, why);
  if (fd < 0) return false;
  // Once this succeeds the QFile owns the descriptor and closes it; on failure it still belongs to
  // this function.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (why) *why = QStringLiteral("it cannot be read: ") + file.errorString();
    ::close(fd);
    return false;
  }
  return true;
}

std::optional<QByteArray> readWholeFile(const QString& path, QString* why, qint64 maxBytes) {
  const std::string local = toLocalPath(resolvedPath(path));
  std::string bytes;
  if (!read_regular_file(local, &bytes, maxBytes)) {
    // Taken first for the same reason as in openLocal: the caller may still ask for it.
    const std::uint32_t error = last_error();
    if (why) *why = fromLocalPath(read_failure(local, error, maxBytes));
    set_last_error(error);
    return std::nullopt;
  }
  return QByteArray::fromStdString(bytes);
}

}  // namespace px
