/*
 * Runs the gateway checks and normalisations over tables of literal inputs with their expected
 * results. Each test loops over its table with EXPECT macros, so one failing row does not hide the
 * later ones, and the streamed input text names the row that failed. Functions that differ only in
 * a rule share a table, with one column of expected results for each. No fixture or shared state
 * is involved, so the tests may run in whatever order.
 */
#include "utility/gateway/validators.h"

#include <gtest/gtest.h>

namespace px::gateway {
namespace {

TEST(Validators, CheckIpNumberBothRanges) {
  struct Case {
    const char* text;
    bool any, page;
  } const cases[] = {
      {"192.168.0.1", true, true},    {"192.168.0.*", true, true},  {"*.*.*.*", true, true},
      {"0.0.0.0", true, true},        {"10.*.*.*", true, true},     {"1.254.10.9", true, true},
      {"1.2.3.010", true, true},  // read as 10
      {"300.1.1.1", true, false},     {"999.1.1.1", true, false},   {"1.2.3.255", true, false},
      {"1.2.3.00", true, false},      {"1.2.3.000", true, false},   {"1.2.3.99999999999", true, false},
      {"192.168.0", false, false},    {"1.2.3", false, false},      {"192.168.0.1.", false, false},
      {"1.2.3.4.5", false, false},    {"192.168..1", false, false}, {"1..2.3", false, false},
      {"192.168.0.1a", false, false}, {"10.1*.1.1", false, false},  {"1.2.3.1*", false, false},
      {"a.b.c.d", false, false},      {"1.2.3. 4", false, false},   {"", false, false},
      {"...", false, false},
  };
  for (const auto& c : cases) {
    // Leaves the range out on purpose of the table's first column: this also pins kAny as the
    // default argument.
    EXPECT_EQ(checkipnumber(c.text), c.any) << c.text;
    EXPECT_EQ(checkipnumber(c.text, IpRange::kPage), c.page) << c.text;
  }
}

TEST(Validators, DomainNamesAndPorts) {
  struct Case {
    const char* text;
    int want;
  } const domains[] = {
      {"example.com", 1},    {"Mail-1_x.EXAMPLE.org", 1},
      {"localhost", 1},      {"", -1},
      {"*.example.com", -1}, {"exa mple.com", -1},
      {" example.com", -1},  {"a@b.com", -1},
      {"a=b", -1},           {"a;b", -1},
      {"b\xC3\xBC.de", -1},  {"a\tb", -1},
  };
  // The row with bytes 0xC3 0xBC shows that letters outside ASCII are refused, whatever the
  // signedness of char.
  for (const auto& c : domains) EXPECT_EQ(checkdomainname(c.text), c.want) << c.text;

  struct Port {
    const char* text;
    // Expected text after setmyport, which trims and translates but does not judge: "25a" comes
    // back unchanged and only the next column marks it as invalid.
    const char* normal;
    bool valid;
  } const ports[] = {
      {"smtp", "25", true}, {" SMTP ", "25", true},  {"Http", "80", true}, {"2525", "2525", true},
      {" 25 ", "25", true}, {"0", "0", false},       {"", "", false},      {"25a", "25a", false},
      {"-1", "-1", false},  {"pop3", "pop3", false}, {"007", "007", true},
  };
  for (const auto& p : ports) {
    EXPECT_EQ(setmyport(p.text), p.normal) << p.text;
    // The check gets the normalised text, since IsPortNumber accepts digits only: "smtp" passes
    // here because it has become "25" first.
    EXPECT_EQ(IsPortNumber(setmyport(p.text)), p.valid) << p.text;
  }
}

// Sets the two normalisers side by side. They agree on bare names and on texts with "@", and part
// where a dot decides: "example.com" stays a host for getaddress1 but becomes "*@example.com" for
// getaddress.
TEST(Validators, GetAddressAndGetAddress1) {
  struct Case {
    const char* text;
    const char* restriction;  // getaddress1
    const char* forwarding;   // getaddress
  } const cases[] = {
      {"postmaster", "postmaster@*", "postmaster@*"},
      {"example.com", "example.com", "*@example.com"},
      {"mail.example.com.", "mail.example.com", "*@mail.example.com."},
      {"@example.com", "*@example.com", "*@example.com"},
      {"bob@", "bob@*", "bob@*"},
      {"@", "*@*", "*@*"},
      {"bob@example.com", "bob@example.com", "bob@example.com"},
      {"a@b@c", "a@b@c", "a@b@c"},
      {"192.168.1.*", "192.168.1.*", "*@192.168.1.*"},
      {"*.*.*.*", "*.*.*.*", "*@*.*.*.*"},
      {"bob.", "bob@*", "*@bob."},
      {".", "", "*@."},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Only this form drops a trailing dot, and does so before it looks for other dots: "bob."
    // turns into "bob" and then "bob@*", while getaddress sees the dot and gives "*@bob.".
    EXPECT_EQ(getaddress1(c.text), c.restriction) << c.text;
    EXPECT_EQ(getaddress(c.text), c.forwarding) << c.text;
  }
}

TEST(Validators, SameNameAndIsFound) {
  struct Case {
    const char* item;
    const char* entry;
    bool covers;
  } const cases[] = {
      {"192.168.1.*", "192.168.1.20", true},
      {"192.168.1.20", "192.168.1.*", false},
      {"10.*", "10.1.2.3", true},
      {"*@example.com", "bob@example.com", true},
      {"bob@example.com", "*@example.com", false},
      {"*@example.com", "bob@example.org", false},
      {"*x", "axbx", false},  // no backtracking
      {"*x", "ax", true},
      {"a*", "a", true},  // a trailing star covers an empty rest
      {"a**", "a", true},
      {"a*", "abc", true},
      {"*", "", true},
      {"", "", true},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"Bob@example.com", "bob@example.com", false},  // letter case counts
      {"*@*", "x@y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameName(c.item, c.entry), c.covers) << c.item << " / " << c.entry;

  // One address pattern, one IP pattern and one plain host, so that both kinds of item are present
  // for each lookup.
  const std::vector<std::string> list = {"*@example.com", "192.168.*.*", "mail.test"};
  EXPECT_TRUE(isfound("bob@example.com", list));
  // The first star absorbs "4" and ends at the dot; the second absorbs "5" up to the end.
  EXPECT_TRUE(isfound("192.168.4.5", list));
  EXPECT_FALSE(isfound("bob@mail.test", list));  // an address is never covered by a host item
  EXPECT_FALSE(isfound("example.com", list));    // nor a host by an address item
  // Fails on letter case at "E" against "e", before the differing endings are reached.
  EXPECT_FALSE(isfound("BOB@EXAMPLE.ORG", list));
}

TEST(Validators, RouteFields) {
  struct Case {
    const char* address;
    const char* user;
    const char* password;
    // The first field that breaks a rule, in the order address, user, password; each failing row
    // has just one bad field. The same characters are judged by field: "," is refused in "u,v" as
    // a user but accepted in the password "a,b;c=d:e f".
    RouteField bad;
  } const cases[] = {
      {"10.1.1.5", "", "", RouteField::kNone},
      {"mail.example.com", "gw", "a,b;c=d:e f", RouteField::kNone},
      {"10.1.1.5:25", "", "", RouteField::kAddress},
      {"10.1.1.5,1", "", "", RouteField::kAddress},
      {"10.1.1.5;x", "", "", RouteField::kAddress},
      {"a b", "", "", RouteField::kAddress},
      {"a=b", "", "", RouteField::kAddress},
      {"host", "u,v", "", RouteField::kUser},
      {"host", "u:v", "", RouteField::kUser},
      {"host", "u\tv", "", RouteField::kUser},
      {"host", "u", "line\r\nbreak", RouteField::kPassword},
      {"host", "u", "nul\x01", RouteField::kPassword},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckRouteFields(c.address, c.user, c.password), c.bad) << c.address << " " << c.user;
}

}  // namespace
}  // namespace px::gateway
