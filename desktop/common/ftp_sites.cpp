/*
 * Turns a site list file into lines and a line into its five fields. ReadSiteListLines gives
 * trimmed lines or refuses the whole file, and ReadFtpSiteLines folds a refusal into an empty
 * list. SplitFtpSiteLine copies the views that SplitFtpSiteFields marks out and puts defaults in
 * the empty ones.
 */
#include "desktop/common/ftp_sites.h"

#include <QFile>
#include <QFileInfo>

#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "desktop/common/text_codec.h"
#include "utility/setting_catalogue.h"

namespace px {

// The views point into the caller's text, so that text must outlive them.
FtpSiteFields SplitFtpSiteFields(QStringView line) {
  FtpSiteFields fields;
  // Fields after the host; the last one present takes the rest of the line.
  QStringView* after[] = {&fields.directory, &fields.user, &fields.password, &fields.port};
  const qsizetype blank = line.indexOf(u' ');
  if (blank < 0) return fields;
  fields.host = line.left(blank);
  qsizetype pos = blank + 1;
  for (int i = 0; i < 4 && pos <= line.size(); ++i) {
    // In "ftp.e  user" the directory starts at 6, where the next blank also stands, so it is empty
    // and the user starts at 7. The port looks for no blank, so "2121 and more" stays whole.
    const qsizetype next = i < 3 ? line.indexOf(u' ', pos) : -1;
    if (next < 0) {
      *after[i] = line.mid(pos);
      break;
    }
    *after[i] = line.mid(pos, next - pos);
    pos = next + 1;
  }
  return fields;
}

FtpSite SplitFtpSiteLine(const QString& line) {
  const FtpSiteFields fields = SplitFtpSiteFields(line);
  FtpSite site{fields.host.toString(), fields.directory.toString(), fields.user.toString(), fields.password.toString(),
               fields.port.toString()};
  auto fill = [](QString& field, const char* def) {
    if (field.isEmpty()) field = QString::fromLatin1(def);
  };
  // The host gets no default: it stays empty for "ftp.b".
  fill(site.directory, kFtpSiteDirectory);
  fill(site.user, keys::config::kUserName.def);
  fill(site.password, keys::config::kPassword.def);
  fill(site.port, keys::config::kFTPPort.def);
  return site;
}

std::optional<QStringList> ReadSiteListLines(const QString& path, QString* why) {
  auto refuse = [why](const QString& reason) -> std::optional<QStringList> {
    if (why) *why = reason;
    return std::nullopt;
  };
  QString reason;
  const std::optional<QByteArray> read = readWholeFile(path, &reason);
  if (!read) return refuse(reason);
  const QByteArray& bytes = *read;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    // Unsigned, since a byte from 0x80 up can be negative as a plain char and would then count as
    // below 0x20.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) return refuse(QStringLiteral("it holds a NUL byte at offset %1").arg(i));
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
      return refuse(QStringLiteral("it holds binary data (a control character at offset %1)").arg(i));
  }
  QString content = decodeText(bytes).text;
  // CR LF goes first: replacing lone CRs before it would make two line ends of one and add empty
  // lines.
  content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  content.replace(u'\r', u'\n');
  QStringList lines = content.split(u'\n');
  // A final line end closes the last line; it does not start another.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& l : lines) l = l.trimmed();
  return lines;
}

QStringList ReadFtpSiteLines(const QString& path) { return ReadSiteListLines(path).value_or(QStringList()); }

}  // namespace px
