#pragma once
// The checks and normalisations of the gateway settings: the address and IP
// patterns of the relay list and of the Advanced Options lists, domain
// names, ports and the fields of an inbound route. Pure functions; the
// pages and dialogs show their own messages.
#include <string>
#include <string_view>
#include <vector>

namespace px::gateway {

// Which numbers an IP pattern may hold.
enum class IpRange {
  kAny,   // the lists of the Advanced Options dialog: any digits (999.1.1.1 passes)
  kPage,  // the gateway page's relay and DNS entries: 1 to 254, or exactly "0"
};

// Four parts separated by exactly three dots, only digits, "." and "*",
// each part (trimmed) non-empty and, when it holds "*", exactly "*"; with
// kPage a numeric part must also lie within the page's range.
bool checkipnumber(std::string_view text, IpRange range = IpRange::kAny);

// 1 when the text is a valid domain name (not empty, no "*" and no blank,
// only letters, digits, ".", "-" and "_"), else -1.
int checkdomainname(std::string_view text);

// The port text trimmed; "SMTP" and "HTTP" (any letter case) become "25"
// and "80"; any other text stays as trimmed.
std::string setmyport(std::string_view text);

// True when the port is a whole number above 0 (digits only).
bool IsPortNumber(std::string_view port);

// Normalises an entry of the restriction lists: a trailing "." goes; a bare
// user name gains "@*"; a host name or IP pattern stays; an empty side of
// an address becomes "*".
std::string getaddress1(std::string_view text);

// Normalises an entry of the relay, forwarding, routing and acknowledgement
// lists: an empty side of an address becomes "*", a name with a "." becomes
// "*@" + name (a whole domain), one without becomes name + "@*".
std::string getaddress(std::string_view text);

// Wildcard match of `entry` against the pattern `item`: a "*" absorbs
// characters until the next pattern character appears (no backtracking:
// "*x" does not cover "axbx"); the whole entry must be taken and the
// pattern used up, stars at its end also matching an empty rest ("a*"
// covers "a"). Letter case counts unless `ignore_case`.
bool SameName(std::string_view item, std::string_view entry, bool ignore_case = false);

// True when an item of the same kind (both hold "@" or neither does)
// covers the entry by SameName.
bool isfound(std::string_view entry, const std::vector<std::string>& items);

// The field of an inbound route that fails the route rules, if any.
enum class RouteField { kNone, kAddress, kUser, kPassword };
// Address and user must be non-empty where given and may not hold ";",
// ":", ",", "=", blanks or control characters (they are fields of the
// route's value); the password may hold "," (it is the last field) but no
// line break or other control character. An empty user is fine (no login).
RouteField CheckRouteFields(std::string_view address, std::string_view user, std::string_view password);

}  // namespace px::gateway
