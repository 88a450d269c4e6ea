/*
 * Checks the mail date, the default account lookup and the proxy import. The date tests pin the
 * time zone through the environment for as long as a guard object lives. The table tests set up a
 * temporary root, fill the registry from a row, make the call and compare both the result and what
 * was left alone, partly with marker texts put into the outputs beforehand. The last test runs the
 * same calls with the registry unreadable and with the keys merely absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/general.h"

namespace px {

namespace {

// Sets TZ for one scope and puts the former state back at the end. The environment belongs to the
// whole process, so two guards must not overlap unless they are nested.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    // Copied into a string, since setenv may invalidate the pointer getenv returned.
    if (old) old_ = old;
    setenv("TZ", tz, 1);
    // localtime_r need not read TZ by itself, so the change is made known with tzset.
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // An unset TZ is restored by removing it; an empty TZ would be a different setting.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// POSIX zone texts count west as positive, so "IST-5:30" lies east and must print "+0530": 20:00
// UTC becomes 01:30 on the next day, which moves weekday and date too.
TEST(MailDate, ZonesTable) {
  const std::time_t winter = 1797105600;  // 2026-12-12 20:00:00 UTC
  const std::time_t summer = 1783166400;  // 2026-07-04 12:00:00 UTC
  const std::time_t early = 1775372405;   // 2026-04-05 07:00:05 UTC
  struct C {
    const char* tz;
    std::time_t t;
    const char* want;
  };
  for (const C& c : std::vector<C>{
           {"UTC0", winter, "Sat, 12 Dec 2026 20:00:00 -0000"},
           {"IST-5:30", winter, "Sun, 13 Dec 2026 01:30:00 +0530"},
           {"EST5EDT,M3.2.0,M11.1.0", summer, "Sat, 04 Jul 2026 08:00:00 -0400"},  // daylight offset
           {"EST5EDT,M3.2.0,M11.1.0", winter, "Sat, 12 Dec 2026 15:00:00 -0500"},
           {"NPT-5:45", early, "Sun, 05 Apr 2026 12:45:05 +0545"},
       }) {
    ZoneGuard zone(c.tz);
    std::string out;
    format_rfc822_date(c.t, out);
    EXPECT_EQ(out, c.want) << c.tz;
  }
}

TEST(MailDate, Now) {
  ZoneGuard zone("UTC0");
  std::string out;
  GetDTInfo(out);
  // 26 characters up to the space after the seconds plus 5 for the zone. The assertion stops the
  // test before substr could be given a start beyond a shorter text.
  ASSERT_EQ(out.size(), 31u) << out;
  EXPECT_EQ(out.substr(3, 2), ", ");
  EXPECT_EQ(out.substr(out.size() - 6), " -0000");
}

constexpr const char* kIam = "Software\\Microsoft\\Internet Account Manager";
constexpr const char* kAccount = "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001";

// The rows with rc 0 each fail at a different step: no default name, an empty one, and a name
// whose key is missing because only account 00000001 is written.
TEST(DefaultMailAccount, Table) {
  struct C {
    const char* what;
    std::optional<std::string> default_name;
    bool account_key;
    std::optional<std::uint32_t> port;
    int rc;
    std::string server, port_text, email;
  };
  const std::vector<C> cases = {
      {"no account manager", std::nullopt, false, std::nullopt, 0, "keep", "keep", ""},
      {"empty default name", "", true, std::nullopt, 0, "keep", "keep", ""},
      {"account key missing", "00000002", true, std::nullopt, 0, "keep", "keep", ""},
      {"no port stored", "00000001", true, std::nullopt, 1, "smtp.example.org", "25", "me@example.org"},
      {"port 0", "00000001", true, 0u, 1, "smtp.example.org", "25", "me@example.org"},
      {"port 587", "00000001", true, 587u, 1, "smtp.example.org", "587", "me@example.org"},
      {"port 1024", "00000001", true, 1024u, 1, "smtp.example.org", "1024", "me@example.org"},
  };
  for (const auto& c : cases) {
    px::test::TempRoot root;
    if (c.default_name) {
      ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, kIam, "Default Mail Account", *c.default_name));
    }
    if (c.account_key) {
      ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, kAccount, "SMTP Server", "smtp.example.org"));
      ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, kAccount, "SMTP Email Address", "me@example.org"));
    }
    if (c.port) {
      ASSERT_TRUE(px::reg_set_dword(px::HKEY_CURRENT_USER, kAccount, "SMTP Port", *c.port));
    }
    // server and port must keep the marker on failure, while email starts as junk to show that it
    // is cleared.
    std::string server = "keep", port = "keep", email = "junk";
    EXPECT_EQ(GetDefaultSMTPAddress(&server, 260, &port, &email, 260), c.rc) << c.what;
    EXPECT_EQ(server, c.server) << c.what;
    EXPECT_EQ(port, c.port_text) << c.what;
    EXPECT_EQ(email, c.email) << c.what;
  }
}

TEST(DefaultMailAccount, OptionalAndBoundedOutputs) {
  px::test::TempRoot root;
  ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, kIam, "Default Mail Account", "00000001"));
  ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, kAccount, "SMTP Server", "smtp.example.org"));
  // Null outputs are skipped, so this is a plain test whether a default account exists.
  EXPECT_EQ(GetDefaultSMTPAddress(nullptr, 0, nullptr, nullptr, 0), 1);
  std::string server = "keep", email = "junk";
  // "smtp.example.org" needs 17 bytes with its terminator, so 10 is too small.
  EXPECT_EQ(GetDefaultSMTPAddress(&server, 10, nullptr, &email, 260), 1);
  EXPECT_EQ(server, "keep");  // does not fit: the read fails and leaves it
  EXPECT_EQ(email, "");       // missing: cleared first
}

constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

TEST(ProxyImport, Table) {
  struct C {
    const char* what;
    std::string ini;  // the main ini before the import
    std::optional<std::string> proxy_server;
    std::optional<std::uint32_t> enable;
    std::optional<std::string> host, port;  // [HTTP] afterwards (nullopt: missing)
    bool switched_on;                       // [Config] ConnectViaProxy=1, DownloadType=2
  };
  const std::string plain = "[Config]\r\nConnectViaProxy=0\r\n";
  // The overlong row has 203 characters where 199 and a terminator would fit. The row with
  // ConnectViaProxy=1 returns before the registry is looked at, so its stored server stays "mine".
  const std::vector<C> cases = {
      {"host and port, enabled", plain, "proxy.example.com:8080", 1u, "proxy.example.com", "8080", true},
      {"host and port, not enabled", plain, "proxy.example.com:8080", 0u, "proxy.example.com", "8080", false},
      {"only an ftp entry", plain, "ftp=ftp.example.com:21", 1u, std::nullopt, std::nullopt, false},
      {"http among others", plain, "https=secure:3129;http=web:3128;ftp=f:21", 1u, "web", "3128", true},
      {"http entry last, any case", plain, "ftp=f:21;HTTP=Web:80", 1u, "Web", "80", true},
      {"no port", plain, "proxyhost", 1u, std::nullopt, std::nullopt, false},
      {"too short", plain, "a:1", 1u, std::nullopt, std::nullopt, false},
      {"cut at ';'", plain, "host:80;bypass", std::nullopt, "host", "80", false},
      {"administrator's proxy kept", "[Config]\r\nConnectViaProxy=1\r\n[HTTP]\r\nHTTPProxyServer=mine\r\n", "other:1",
       1u, "mine", std::nullopt, false},
      {"no Internet Settings key", plain, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"too long for the read", plain, std::string(200, 'h') + ":80", 1u, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A root per row: the row without a registry key holds only if what earlier rows stored is
    // gone.
    px::test::TempRoot root;
    const std::string ini = root.work("Parcelox.ini");
    px::test::write_file(ini, c.ini);
    if (c.proxy_server) {
      ASSERT_TRUE(px::reg_set_string(px::HKEY_CURRENT_USER, kInternetSettings, "ProxyServer", *c.proxy_server));
    }
    if (c.enable) {
      ASSERT_TRUE(px::reg_set_dword(px::HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable", *c.enable));
    }
    EXPECT_TRUE(GetProxySettingsFromIE(ini)) << c.what;
    EXPECT_EQ(px::profile_find(ini, "HTTP", "HTTPProxyServer"), c.host) << c.what;
    EXPECT_EQ(px::profile_find(ini, "HTTP", "HTTPProxyPort"), c.port) << c.what;
    if (c.switched_on) {
      EXPECT_EQ(px::profile_find(ini, "Config", "ConnectViaProxy"), "1") << c.what;
      EXPECT_EQ(px::profile_find(ini, "Config", "DownloadType"), "2") << c.what;
    } else {
      // DownloadType is the witness here, because ConnectViaProxy is already in the ini of every
      // row, with 0 or 1.
      EXPECT_FALSE(px::profile_find(ini, "Config", "DownloadType")) << c.what;
    }
    if (!c.host) {  // untouched
      EXPECT_EQ(px::test::read_file(ini), c.ini) << c.what;
    }
  }
}

// A registry that cannot be read is no machine without an account or a
// proxy: the readers' "none" answer leaves reg_read_failed() saying so, the
// proxy import fails instead of being done, and the ini is left alone.
TEST(ProxyImport, RegistryThatCannotBeReadIsNoMissingProxy) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "cannot be read" : "absent");
    px::test::TempRoot root;
    const std::string ini = root.work("Parcelox.ini");
    const std::string before = "[Config]\r\nConnectViaProxy=0\r\n";
    px::test::write_file(ini, before);
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, "Software\\Other", "Value", "x"));  // a store there
    // Declared after root, so it is destroyed first; in the absent pass it stays empty and the
    // registry works.
    std::optional<px::test::BrokenRegistryStore> store;
    if (broken) store.emplace();
    std::string server = "keep";
    // The result is 0 in both passes; only reg_read_failed() tells a missing account from an
    // unreadable registry.
    EXPECT_EQ(GetDefaultSMTPAddress(&server, 260, nullptr, nullptr, 0), 0);
    EXPECT_EQ(px::reg_read_failed(), broken);
    EXPECT_EQ(server, "keep");
    EXPECT_EQ(GetProxySettingsFromIE(ini), !broken);
    EXPECT_EQ(px::reg_read_failed(), broken);
    EXPECT_EQ(px::test::read_file(ini), before);
  }
}

}  // namespace

}  // namespace px
