#include "desktop/common/ftp_sites.h"

#include "desktop/common/text_codec.h"
#include "utility/setting_catalogue.h"

namespace px {

FtpSiteFields SplitFtpSiteFields(QStringView line) {
  FtpSiteFields fields;
  // Fields after the host; the last one present takes the rest of the line.
  QStringView* after[] = {&fields.directory, &fields.user, &fields.password, &fields.port};
  const qsizetype blank = line.indexOf(u' ');
  if (blank < 0) return fields;
  fields.host = line.left(blank);
  qsizetype pos = blank + 1;
  for (int i = 0; i < 4 && pos <= line.size(); ++i) {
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
  FtpSite site{fields.host.toString(), fields.directory.toString(), fields.user.toString(),
               fields.password.toString(), fields.port.toString()};
  auto fill = [](QString& field, const char* def) {
    if (field.isEmpty()) field = QString::fromLatin1(def);
  };
  fill(site.directory, kFtpSiteDirectory);
  fill(site.user, keys::config::kUserName.def);
  fill(site.password, keys::config::kPassword.def);
  fill(site.port, keys::config::kFTPPort.def);
  return site;
}

std::optional<QStringList> ReadSiteListLines(const QString& path) {
  const std::optional<DecodedText> text = readTextFile(path);
  if (!text) return std::nullopt;
  QString content = text->text;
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
