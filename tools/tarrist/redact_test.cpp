#include "tools/tarrist/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tarrist/debug_zip.h"

namespace px::tarrist {
namespace {

TEST(Redact, KindsByFileName) {
  struct {
    const char* name;
    RedactKind kind;
  } cases[] = {{"Parcelox.ini", RedactKind::kIni},       {"POPACCT.DAT", RedactKind::kIni},
               {"MxCache.INI", RedactKind::kIni},        {"Parcelox.reg", RedactKind::kRegistryFile},
               {"GDATA.Reg", RedactKind::kRegistryFile}, {"report.log", RedactKind::kText},
               {"Vantaro.txt", RedactKind::kText},       {"ini", RedactKind::kText},
               {"userdata.key", RedactKind::kLeaveOut},  {"USERDATA.REG", RedactKind::kLeaveOut}};
  for (const auto& c : cases) EXPECT_EQ(RedactKindOf(c.name), c.kind) << c.name;
}

TEST(Redact, Texts) {
  struct {
    const char* what;
    const char* file;
    std::string in, out;
  } cases[] = {
      {"ini: names holding pass or pwd, any case, line ends kept", "Parcelox.ini",
       "[Config]\r\nPassword=Quill fen\r\nUser=bob\r\n[FTP]\r\n FTPProxyPassword = x=y\r\nSmtpPWD=1\nCompass=n",
       "[Config]\r\nPassword=********\r\nUser=bob\r\n[FTP]\r\n FTPProxyPassword =********\r\nSmtpPWD=********\n"
       "Compass=********"},
      {"ini: an empty secret and a key-only line", "Parcelox.ini", "[A]\r\npass=\r\npassword\r\n",
       "[A]\r\npass=********\r\npassword\r\n"},
      {"ini: the peer proof key, and an address's login", "Parcelox.ini",
       "[smtpsend]\r\nsmtp_server=127.0.0.1\r\nPeerProofKey=Pr00fKey\r\n[Config]\r\n"
       "SourceURL=web:UrlS3cret@host/upd\r\nHTTPHost=http://h:HostS3cret@host/x\r\nFtpHost=ftp.example\r\n",
       "[smtpsend]\r\nsmtp_server=127.0.0.1\r\nPeerProofKey=********\r\n[Config]\r\n"
       "SourceURL=web:****@host/upd\r\nHTTPHost=http://h:****@host/x\r\nFtpHost=ftp.example\r\n"},
      {"ini: a key of that name in another section stays", "Parcelox.ini", "[Other]\r\nPeerProofKey=k\r\n",
       "[Other]\r\nPeerProofKey=k\r\n"},
      {"ini: a route password is only blanked in mxcache.ini", "smtp.ini",
       "[Domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,secret\r\n",
       "[Domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,secret\r\n"},
      {"mxcache.ini: routes of [Domains] only, commas in the password", "mxcache.ini",
       "[domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,se,cr,et\r\nb.example=1 2 3 4 5 6;mx:25\r\n"
       "[Other]\r\nx=a,b,c,d\r\n",
       "[domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,********\r\nb.example=1 2 3 4 5 6;mx:25\r\n"
       "[Other]\r\nx=a,b,c,d\r\n"},
      {"mxcache.ini: the short forms, by the reader's rule", "MXCACHE.INI",
       "[Domains]\r\nshort.test=10.0.0.6:25,1,S3cret\r\nshorter.test=10.0.0.7:25,S3cret\r\nbare.test=10.0.0.8\r\n",
       "[Domains]\r\nshort.test=10.0.0.6:25,1,********\r\nshorter.test=10.0.0.7:25,********\r\n"
       "bare.test=10.0.0.8\r\n"},
      {"popacct.dat: every account's password", "popacct.dat",
       "[ID1]\r\nUSR=bob\r\nPassword=AqrsT\r\n[ID2]\r\nPassword=Bxyz\r\n",
       "[ID1]\r\nUSR=bob\r\nPassword=********\r\n[ID2]\r\nPassword=********\r\n"},
      {"reg: string, escaped name, dword and hex data running over lines", "Parcelox.reg",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\Users\\bob]\r\n\"Pass\"=\"s\\\"ecret\"\r\n"
       "\"My \\\"Pwd\\\"\"=dword:00000001\r\n\"Key\"=\"keep\"\r\n\"HTTPProxyPassword\"=hex(1):73,00,65,00,\\\r\n"
       "  63,00,00,00\r\n\"Blob\"=hex:01,02,\\\r\n  03\r\n\"After\"=\"kept\"\r\n",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\Users\\bob]\r\n\"Pass\"=\"********\"\r\n"
       "\"My \\\"Pwd\\\"\"=\"********\"\r\n\"Key\"=\"keep\"\r\n\"HTTPProxyPassword\"=\"********\"\r\n"
       "\"Blob\"=hex:01,02,\\\r\n  03\r\n\"After\"=\"kept\"\r\n"},
      {"reg: the mirror of an mxcache.ini", "Parcelox.reg",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#MXCACHE.INI\\Domains]\r\n"
       "\"a.example\"=\"1 2 3 4 5 6;mx:25,1,bob,secret\"\r\n\"b.example\"=\"mx:25,S3cret\"\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"a\"=\"1,2,3,4\"\r\n",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#MXCACHE.INI\\Domains]\r\n"
       "\"a.example\"=\"1 2 3 4 5 6;mx:25,1,bob,********\"\r\n\"b.example\"=\"mx:25,********\"\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"a\"=\"1,2,3,4\"\r\n"},
      {"reg: the mirror of the main ini", "Parcelox.reg",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#Parcelox.ini\\smtpsend]\r\n\"PeerProofKey\"=\"k\"\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#Parcelox.ini\\Config]\r\n"
       "\"SourceURL\"=\"http://web:UrlS3cret@host/upd\"\r\n\"UserName\"=\"web\"\r\n",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#Parcelox.ini\\smtpsend]\r\n\"PeerProofKey\"=\"********\"\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#Parcelox.ini\\Config]\r\n"
       "\"SourceURL\"=\"http://web:****@host/upd\"\r\n\"UserName\"=\"web\"\r\n"},
      {"ftpsites.txt: the password field of each line, blanks around kept", "ftpsites.txt",
       "ftp.example.test /upd siteuser S3cretSite 21\r\n  two.test /d u pw2 \r\nthree.test /d u pw3\r\n"
       "four.test /d u  21\r\nnoblank\r\n",
       "ftp.example.test /upd siteuser ******** 21\r\n  two.test /d u ******** \r\nthree.test /d u ********\r\n"
       "four.test /d u  21\r\nnoblank\r\n"},
      {"httpsite.txt: the login of each address", "httpsite.txt",
       "http://web:S3cret@host/upd\nweb:Other@host2/upd\nhttp://host3/upd\n",
       "http://web:****@host/upd\nweb:****@host2/upd\nhttp://host3/upd\n"},
      {"httpsite.txt: a zero-width no-break space opening an address stays", "httpsite.txt",
       " \xEF\xBB\xBFhttp://web:S3cret@host/upd\n\xEF\xBB\xBF \xEF\xBB\xBF\n",
       " \xEF\xBB\xBFhttp://web:****@host/upd\n\xEF\xBB\xBF \xEF\xBB\xBF\n"},
      {"a log keeps its text, an address loses its password", "Download.log",
       "Password=secret\r\n01/02/2026 Session http://web:UrlS3cret@host/upd started\r\n",
       "Password=secret\r\n01/02/2026 Session http://web:****@host/upd started\r\n"},
      {"a key is never packed", "userdata.key", "0123456789abcdef", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.file, c.in), c.out) << c.what;
}

TEST(Redact, UnicodeRegistryFilesAreReadAsText) {
  const std::string utf16("\xFF\xFE\"\0P\0a\0s\0s\0\"\0=\0\"\0x\0\"\0\r\0\n\0", 26);
  EXPECT_EQ(Redact("GDATA.Reg", utf16), "\"Pass\"=\"********\"\r\n");
}

// A site list in the Windows code page stays in it, byte for byte but
// for the password.
TEST(Redact, SiteListsKeepTheirEncoding) {
  EXPECT_EQ(Redact("ftpsites.txt", "f\xE9te.test /d us\xE9r p\xE4ss 21\r\n"),
            "f\xE9te.test /d us\xE9r ******** 21\r\n");
  EXPECT_EQ(Redact("ftpsites.txt",
                   "\xEF\xBB\xBF"
                   "f\xC3\xA9te.test /d u p\xC3\xA4ss\n"),
            "\xEF\xBB\xBF"
            "f\xC3\xA9te.test /d u ********\n");
}

TEST(DebugZip, EntryNames) {
  const std::vector<std::string> bases{"/srv/px/", "/var/lib/parcelox/sys/"};
  struct {
    const char* path;
    const char* name;
  } cases[] = {{"/srv/px/Parcelox.ini", "Parcelox.ini"},
               {"/srv/px/log/Problem.txt", "log/Problem.txt"},
               {"/var/lib/parcelox/sys/windows/WIN.INI", "windows/WIN.INI"},
               {"/var/lib/parcelox/sys/windows/system32/dmail.ini", "windows/system32/dmail.ini"},
               {"/var/lib/parcelox/system/x.log", "var/lib/parcelox/system/x.log"},
               {"/srv/px2/a.log", "srv/px2/a.log"},
               {"/srv/px/../../etc/./x.ini", "etc/x.ini"},
               {"/../../x", "x"}};
  for (const auto& c : cases) EXPECT_EQ(EntryName(c.path, bases), c.name) << c.path;
}

}  // namespace
}  // namespace px::tarrist
