// libFuzzer target: "ftpsites.txt" and "httpsite.txt" as the update packages
// bring them, read as the downloader and the console read them. The input is
// the file; its first line is also split as one site line.
//
// A list read whole holds trimmed lines with no line end in them; a line's
// fields stand in it in order, the host and the three fields after it hold
// no blank, and the site takes each field as it stands or its default.
#include <cstdint>
#include <string_view>

#include "desktop/common/ftp_sites.h"
#include "platform/fuzz_check.h"
#include "platform/testsupport.h"

using px::fuzz::check;

namespace {

void CheckLine(const QString& line) {
  const px::FtpSiteFields fields = px::SplitFtpSiteFields(line);
  const QStringView in[] = {fields.host, fields.directory, fields.user, fields.password, fields.port};
  const QChar* from = line.constData();
  for (const QStringView field : in) {
    if (field.isEmpty()) continue;
    check(field.data() >= from && field.data() + field.size() <= line.constData() + line.size());
    from = field.data() + field.size();
  }
  for (const QStringView field : {fields.host, fields.directory, fields.user, fields.password})
    check(!field.contains(u' '));
  check(fields.host.isEmpty() || line.contains(u' '));
  const px::FtpSite site = px::SplitFtpSiteLine(line);
  check(site.host == fields.host);
  const QString got[] = {site.directory, site.user, site.password, site.port};
  for (int i = 0; i < 4; ++i) check(!got[i].isEmpty() || in[i + 1].isEmpty());
  for (int i = 0; i < 4; ++i) check(in[i + 1].isEmpty() || got[i] == in[i + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("ftp-sites-fuzz");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckLine(QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size())).section(u'\n', 0, 0));

  const std::string path = tmp.str() + "/ftpsites.txt";
  check(px::test::write_file(path, input));
  QString why;
  const std::optional<QStringList> lines = px::ReadSiteListLines(QString::fromStdString(path), &why);
  // A refused file says why, and reads as no site at all.
  check(lines.has_value() == why.isEmpty());
  if (!lines) {
    check(px::ReadFtpSiteLines(QString::fromStdString(path)).isEmpty());
    return 0;
  }
  for (const QString& line : *lines) {
    check(!line.contains(u'\n') && !line.contains(u'\r') && line == line.trimmed());
    CheckLine(line);
  }
  return 0;
}
