#include "desktop/common/text_tail.h"

#include <QFile>
#include <algorithm>

#include "desktop/common/file_reading.h"
#include "desktop/common/text_codec.h"

namespace px {

TextSlice ReadTextBefore(const QString& path, qint64 end, qint64 maxBytes) {
  TextSlice slice;
  QFile file;
  if (!openFileToRead(file, path, &slice.why)) return slice;
  const qint64 size = file.size();
  if (end > size) {
    slice.why = QStringLiteral("it is shorter than when it was opened (cut short or replaced)");
    return slice;
  }
  if (end < 0) end = size;
  const qint64 from = std::max<qint64>(0, end - std::max<qint64>(1, maxBytes));
  QByteArray bytes;
  if (file.seek(from)) bytes = file.read(end - from);
  if (bytes.size() != end - from) {
    slice.why = QStringLiteral("it cannot be read to its end");
    return slice;
  }
  qsizetype skip = 0;
  slice.lineStart = from == 0;
  if (from > 0) {
    // The first line start, unless the range holds none but its last byte.
    const qsizetype nl = bytes.indexOf('\n');
    if (nl >= 0 && nl + 1 < bytes.size()) {
      skip = nl + 1;
      slice.lineStart = true;
    } else if (from > 0 && (static_cast<unsigned char>(bytes[0]) & 0xC0) == 0x80) {
      // Inside a long line: begin at a character, the rest of the one cut
      // belongs to the slice before.
      while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
    }
  }
  bytes.remove(0, skip);
  slice.ok = true;
  slice.start = from + skip;
  slice.end = end;
  slice.text = decodeText(bytes).text;
  return slice;
}

}  // namespace px
