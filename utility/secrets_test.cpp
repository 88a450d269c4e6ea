#include "utility/secrets.h"

#include <gtest/gtest.h>

#include "utility/setting_catalogue.h"

namespace px {
namespace {

// The place of a value, or null.
const SecretPlace* PlaceFor(SecretStore store, std::string_view file, std::string_view section, std::string_view name) {
  for (const SecretPlace& p : SecretPlaces())
    if (p.store == store && p.file == file && PlaceHolds(p, section, name)) return &p;
  return nullptr;
}

TEST(Secrets, ThePlacesOfTheProduct) {
  struct Case {
    SecretStore store;
    const char* file;
    std::string section;
    const char* name;
    SecretForm form;  // kNone: no secret there
  } cases[] = {
      {SecretStore::kIniFile, "Parcelox.ini", "Config", "Password", SecretForm::kValue},
      {SecretStore::kIniFile, "Parcelox.ini", "config", "PASSWORD", SecretForm::kValue},
      {SecretStore::kIniFile, "Parcelox.ini", "FTP", "FTPProxyPassword", SecretForm::kValue},
      {SecretStore::kIniFile, "Parcelox.ini", "FTP", "SocksPassword", SecretForm::kValue},
      {SecretStore::kIniFile, "Parcelox.ini", "HTTP", "HTTPProxyPassword", SecretForm::kValue},
      {SecretStore::kIniFile, "Parcelox.ini", "General", "UserPassword", SecretForm::kValue},
      {SecretStore::kIniFile, "Parcelox.ini", "smtpsend", "PeerProofKey", SecretForm::kValue},
      {SecretStore::kIniFile, "Parcelox.ini", "Config", "SourceURL", SecretForm::kAddressLogin},
      {SecretStore::kIniFile, "Parcelox.ini", "Config", "HTTPHost", SecretForm::kAddressLogin},
      {SecretStore::kIniFile, "Parcelox.ini", "HTTP", "HTTPProxyServer", SecretForm::kAddressLogin},
      {SecretStore::kIniFile, "mxcache.ini", "Domains", "any.example", SecretForm::kRoutePassword},
      {SecretStore::kIniFile, "popacct.dat", "ID7", "Password", SecretForm::kValue},
      {SecretStore::kTextFile, "ftpsites.txt", "", "", SecretForm::kSitePassword},
      {SecretStore::kTextFile, "httpsite.txt", "", "", SecretForm::kAddressLogin},
      {SecretStore::kRegistry, "", std::string(keys::smtp_server::kUsers) + "\\bob", "Pass", SecretForm::kValue},
      {SecretStore::kSystemFile, kUserDataKeyFile, "", "", SecretForm::kWholeFile},
      // Not secrets: user names, the old password form's mixing value, a
      // key two levels below the users'.
      {SecretStore::kIniFile, "Parcelox.ini", "Config", "UserName", SecretForm::kNone},
      {SecretStore::kIniFile, "Parcelox.ini", "General", "PasswordMixValue", SecretForm::kNone},
      {SecretStore::kIniFile, "Parcelox.ini", "Other", "Password", SecretForm::kNone},
      {SecretStore::kIniFile, "popacct.dat", "ID7", "USR", SecretForm::kNone},
      {SecretStore::kRegistry, "", std::string(keys::smtp_server::kUsers) + "\\bob\\x", "Pass", SecretForm::kNone},
  };
  for (const Case& c : cases) {
    const SecretPlace* place = PlaceFor(c.store, c.file, c.section, c.name);
    if (c.form == SecretForm::kNone) {
      EXPECT_EQ(place, nullptr) << c.file << " [" << c.section << "] " << c.name;
    } else {
      ASSERT_NE(place, nullptr) << c.file << " [" << c.section << "] " << c.name;
      EXPECT_EQ(place->form, c.form) << c.file << " [" << c.section << "] " << c.name;
    }
  }
}

TEST(Secrets, FilesThatHoldSecrets) {
  for (const char* name : {"Parcelox.ini", "PARCELOX.INI", "mxcache.ini", "popacct.dat", "ftpsites.txt", "httpsite.txt",
                           "userdata.key", "UserData.reg"})
    EXPECT_TRUE(FileHoldsSecrets(name)) << name;
  for (const char* name : {"smtp.ini", "popserv.dat", "Tips.txt", "Sorbek.ini", "REPORT.LOG"})
    EXPECT_FALSE(FileHoldsSecrets(name)) << name;
}

TEST(Secrets, AddressLogins) {
  struct Case {
    const char* in;
    const char* address;  // MaskAddressLogin
    const char* text;     // MaskAddressLogins
  } cases[] = {
      {"http://web:UrlS3cret@host/upd", "http://web:****@host/upd", "http://web:****@host/upd"},
      {"ftp://u:p@ss@ftp.example:21/pub", "ftp://u:****@ftp.example:21/pub", "ftp://u:****@ftp.example:21/pub"},
      {"web:S3cret@proxy.example:8080", "web:****@proxy.example:8080", "web:S3cret@proxy.example:8080"},
      {"http://host/upd?x=a:b@c", "http://host/upd?x=a:b@c", "http://host/upd?x=a:b@c"},
      {"http://user@host/", "http://user@host/", "http://user@host/"},
      {"http://user:@host/", "http://user:@host/", "http://user:@host/"},
      {"https://host:8443/a", "https://host:8443/a", "https://host:8443/a"},
      {"", "", ""},
      {"Started http://a:one@h1/x and \"http://b:two@h2\" then ftp://c:three@h3",
       "Started http://a:****@h1/x and \"http://b:two@h2\" then ftp://c:three@h3",
       "Started http://a:****@h1/x and \"http://b:****@h2\" then ftp://c:****@h3"},
      {"Session 01/02/2026 http://web:pw@host/upd\r\nnext://x:y@z",
       "Session 01/02/2026 http://web:****@host/upd\r\nnext://x:y@z",
       "Session 01/02/2026 http://web:****@host/upd\r\nnext://x:****@z"},
      {"a :// b:c@d", "a :// b:c@d", "a :// b:c@d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskAddressLogin(c.in), c.address) << c.in;
    EXPECT_EQ(MaskAddressLogins(c.in), c.text) << c.in;
  }
}

}  // namespace
}  // namespace px
