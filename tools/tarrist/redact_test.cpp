#include "tools/tarrist/redact.h"

#include <gtest/gtest.h>

#include "tools/tarrist/debugzip.h"

namespace px::tarrist {
namespace {

TEST(Redact, KindsByFileName) {
  struct {
    const char* name;
    RedactKind kind;
  } cases[] = {{"Parcelox.ini", RedactKind::kIni},        {"POPACCT.DAT", RedactKind::kIni},
               {"MxCache.INI", RedactKind::kMxCacheIni},  {"Parcelox.reg", RedactKind::kRegistryFile},
               {"GDATA.Reg", RedactKind::kRegistryFile},  {"report.log", RedactKind::kNone},
               {"Vantaro.txt", RedactKind::kNone},        {"ini", RedactKind::kNone}};
  for (const auto& c : cases) EXPECT_EQ(RedactKindOf(c.name), c.kind) << c.name;
}

TEST(Redact, Texts) {
  struct {
    const char* what;
    RedactKind kind;
    std::string in, out;
  } cases[] = {
      {"ini: names holding pass or pwd, any case, line ends kept", RedactKind::kIni,
       "[Config]\r\nPassword=Quill fen\r\nUser=bob\r\n[FTP]\r\n FTPProxyPassword = x=y\r\nSmtpPWD=1\nCompass=n",
       "[Config]\r\nPassword=********\r\nUser=bob\r\n[FTP]\r\n FTPProxyPassword =********\r\nSmtpPWD=********\n"
       "Compass=********"},
      {"ini: an empty secret and a key-only line", RedactKind::kIni, "[A]\r\npass=\r\npassword\r\n",
       "[A]\r\npass=********\r\npassword\r\n"},
      {"ini: a route password is only blanked in mxcache.ini", RedactKind::kIni,
       "[Domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,secret\r\n",
       "[Domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,secret\r\n"},
      {"mxcache.ini: routes of [Domains] only, commas in the password", RedactKind::kMxCacheIni,
       "[domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,se,cr,et\r\nb.example=1 2 3 4 5 6;mx:25\r\n"
       "[Other]\r\nx=a,b,c,d\r\n",
       "[domains]\r\na.example=1 2 3 4 5 6;mx:25,1,bob,********\r\nb.example=1 2 3 4 5 6;mx:25\r\n"
       "[Other]\r\nx=a,b,c,d\r\n"},
      {"reg: string, escaped name, dword and hex data running over lines", RedactKind::kRegistryFile,
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\Users\\bob]\r\n\"Pass\"=\"s\\\"ecret\"\r\n"
       "\"My \\\"Pwd\\\"\"=dword:00000001\r\n\"Key\"=\"keep\"\r\n\"HTTPProxyPassword\"=hex(1):73,00,65,00,\\\r\n"
       "  63,00,00,00\r\n\"Blob\"=hex:01,02,\\\r\n  03\r\n\"After\"=\"kept\"\r\n",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\Users\\bob]\r\n\"Pass\"=\"********\"\r\n"
       "\"My \\\"Pwd\\\"\"=\"********\"\r\n\"Key\"=\"keep\"\r\n\"HTTPProxyPassword\"=\"********\"\r\n"
       "\"Blob\"=hex:01,02,\\\r\n  03\r\n\"After\"=\"kept\"\r\n"},
      {"reg: the mirror of an mxcache.ini", RedactKind::kRegistryFile,
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#MXCACHE.INI\\Domains]\r\n"
       "\"a.example\"=\"1 2 3 4 5 6;mx:25,1,bob,secret\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
       "\"a\"=\"1,2,3,4\"\r\n",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\#srv#px#MXCACHE.INI\\Domains]\r\n"
       "\"a.example\"=\"1 2 3 4 5 6;mx:25,1,bob,********\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
       "\"a\"=\"1,2,3,4\"\r\n"},
      {"other files stay as they are", RedactKind::kNone, "Password=secret\r\n", "Password=secret\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.kind, c.in), c.out) << c.what;
}

TEST(Redact, UnicodeRegistryFilesAreReadAsText) {
  const std::string utf16("\xFF\xFE\"\0P\0a\0s\0s\0\"\0=\0\"\0x\0\"\0\r\0\n\0", 26);
  EXPECT_EQ(Redact(RedactKind::kRegistryFile, utf16), "\"Pass\"=\"********\"\r\n");
}

TEST(DebugZip, EntryNames) {
  struct {
    const char* path;
    const char* base;
    const char* name;
  } cases[] = {{"/srv/px/Parcelox.ini", "/srv/px/", "Parcelox.ini"},
               {"/srv/px/log/Problem.txt", "/srv/px/", "log/Problem.txt"},
               {"/var/lib/parcelox/sys/windows/WIN.INI", "/srv/px/", "var/lib/parcelox/sys/windows/WIN.INI"},
               {"/srv/px2/a.log", "/srv/px/", "srv/px2/a.log"},
               {"/srv/px/../../etc/./x.ini", "/srv/px/", "etc/x.ini"},
               {"/../../x", "/srv/px/", "x"}};
  for (const auto& c : cases) EXPECT_EQ(EntryName(c.path, c.base), c.name) << c.path;
}

}  // namespace
}  // namespace px::tarrist
