#pragma once
// "ftpsites.txt": the update FTP sites, one a line, as the update packages
// bring them. The downloader takes the next line when a site fails; the
// console's update page offers the hosts and fills in a picked site's
// login. Both split a line by the one rule here.
//
// A line holds host, directory, user name, password and port, separated by
// single blanks: the host runs to the first blank (a line without a blank
// has no host), the directory, user name and password each to the next
// blank, and the port is the rest of the line. Two blanks in a row give an
// empty field; an empty or missing field takes its default.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace px {

struct FtpSite {
  QString host;  // "" for a line without a blank
  QString directory;
  QString user;
  QString password;
  QString port;
};

// The defaults of the fields after the host.
inline constexpr const char* kFtpSiteDirectory = "/Pub/Update";

FtpSite SplitFtpSiteLine(const QString& line);

// The fields of a line as they stand in it, before defaults: host,
// directory, user name, password, port (an empty view for a field the line
// does not have). The debug-information collector blanks the password here.
struct FtpSiteFields {
  QStringView host, directory, user, password, port;
};
FtpSiteFields SplitFtpSiteFields(QStringView line);

// The lines of a site list ("ftpsites.txt", "httpsite.txt"), each trimmed
// of blanks at both ends (decoded by the rule of the shared text files);
// nullopt for a missing file and for one that cannot be read whole: a
// directory in its place, a file that cannot be opened, or one holding a
// NUL or another control character than TAB, CR and LF (binary data is no
// list of sites). Then `why` (when given) says which, in words for a log
// line ("it does not exist", "it holds a NUL byte at offset 12").
std::optional<QStringList> ReadSiteListLines(const QString& path, QString* why = nullptr);
// The same, empty for a missing or unreadable file.
QStringList ReadFtpSiteLines(const QString& path);

}  // namespace px
