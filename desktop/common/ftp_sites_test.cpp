/*
 * Checks the line splitter against a table of lines, and the list reader against files written to
 * temporary directories. The reader's tests cover what comes back for a good, an empty and a
 * missing list, then the exact words given for each kind of refusal.
 */
#include "desktop/common/ftp_sites.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testsupport.h"

namespace {

// The expected texts spell the defaults out, so a changed default fails here too.
TEST(FtpSites, FieldsAndTheirDefaults) {
  struct Case {
    const char* line;
    const char* fields;  // host|directory|user|password|port
  } cases[] = {
      {"ftp.a /upd", "ftp.a|/upd|Anonymous|Quillfen|21"},
      {"ftp.b", "|/Pub/Update|Anonymous|Quillfen|21"},
      {"ftp.c /x user", "ftp.c|/x|user|Quillfen|21"},
      {"ftp.d /x user pw 2121 and more", "ftp.d|/x|user|pw|2121 and more"},
      {"ftp.e  user", "ftp.e|/Pub/Update|user|Quillfen|21"},
      {"ftp.f /x  pw", "ftp.f|/x|Anonymous|pw|21"},
      {"ftp.g ", "ftp.g|/Pub/Update|Anonymous|Quillfen|21"},
      {"", "|/Pub/Update|Anonymous|Quillfen|21"},
  };
  for (const auto& c : cases) {
    const px::FtpSite s = px::SplitFtpSiteLine(QString::fromLatin1(c.line));
    EXPECT_EQ(QString::fromLatin1(c.fields), QStringList({s.host, s.directory, s.user, s.password, s.port}).join(u'|'))
        << c.line;
  }
}

TEST(FtpSites, LinesOfTheFile) {
  px::test::TempDir dir("ftpsites");
  // Written in capitals and read in small letters, so the read must find the name ignoring case.
  // The empty line in the middle stays as an entry, while the closing CR LF adds none.
  px::test::write_file(dir.sub("FTPSITES.TXT"), "  ftp.a /upd \r\nftp.b\n\nftp.c /x user\r\n");
  EXPECT_EQ(QStringList({"ftp.a /upd", "ftp.b", "", "ftp.c /x user"}),
            px::ReadFtpSiteLines(QString::fromStdString(dir.sub("ftpsites.txt"))));
  EXPECT_TRUE(px::ReadFtpSiteLines(QString::fromStdString(dir.sub("missing.txt"))).isEmpty());
  // A missing list and an empty one are told apart.
  EXPECT_FALSE(px::ReadSiteListLines(QString::fromStdString(dir.sub("missing.txt"))).has_value());
  px::test::write_file(dir.sub("httpsite.txt"), "");
  // An optional without a value does not equal an empty list, so this also shows that the empty
  // file was read.
  EXPECT_EQ(QStringList(), px::ReadSiteListLines(QString::fromStdString(dir.sub("httpsite.txt"))));
}

// A list that cannot be read whole gives no lines, and says why.
TEST(FtpSites, AListNotReadWholeSaysWhy) {
  px::test::TempDir dir("ftpsites-bad");
  // The NUL case passes its length, 20, because a plain literal would be cut at the NUL; 10
  // characters, CR LF and "ftp.b" put it at offset 17. "\x7F" is a literal of its own, since the
  // "E" after it would be taken as another hex digit.
  struct Case {
    const char* what;
    std::string bytes;  // "" puts a directory in the file's place
    const char* why;
  } cases[] = {
      {"a NUL", std::string("ftp.a /upd\r\nftp.b\0\r\n", 20), "it holds a NUL byte at offset 17"},
      {"binary",
       "\x7F"
       "ELF\x02\x01\x01",
       "it holds binary data (a control character at offset 0)"},
      {"a form feed", "ftp.a /upd\r\n\f", "it holds binary data (a control character at offset 12)"},
      {"a directory", "", "it is a directory, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.sub(std::string("ftpsites-") + c.what + ".txt");
    if (c.bytes.empty()) {
      std::filesystem::create_directory(path);
    } else {
      ASSERT_TRUE(px::test::write_file(path, c.bytes));
    }
    QString why;
    EXPECT_FALSE(px::ReadSiteListLines(QString::fromStdString(path), &why).has_value());
    EXPECT_EQ(why, QString::fromLatin1(c.why));
  }
  QString why;
  EXPECT_FALSE(px::ReadSiteListLines(QString::fromStdString(dir.sub("missing.txt")), &why).has_value());
  EXPECT_EQ(why, QStringLiteral("it does not exist"));
}

}  // namespace
