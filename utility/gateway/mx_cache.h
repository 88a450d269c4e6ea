#pragma once
// mxcache.ini: the SMTP server's inbound routes, section [Domains], one line
// per route: the domain as key, a time stamp, ";" and the route (address,
// ":" port, "," authentication flag, "," user, "," password). A domain may
// stand on several lines (the file is also edited by hand); every line is
// kept and shown. Writes go through the platform profile functions, so each
// change is one atomic rewrite, other lines stay byte for byte, and a new
// file is readable by owner and group only (it holds passwords), and an
// older one others could read is made so before a route is written.
#include <string>
#include <string_view>
#include <vector>

namespace px::gateway {

// The stamp the console writes before every route.
inline constexpr std::string_view kRouteStamp = "2020 1 14 10 10 48";

// One route as the grid shows it.
struct Route {
  std::string address;
  std::string port = "25";
  std::string auth = "0";
  std::string user;
  std::string password;
  bool operator==(const Route&) const = default;
};

// Reads the value of a [Domains] line by the route rule of
// utility/mx_route.h. Without ":" the port is "25" and authentication "0";
// with a port alone authentication is "0"; fields without text of their
// own stay empty.
Route ReadRoute(std::string_view value);

// The full form of a route's value: the stamp, ";", address, ":", the
// trimmed port, ",", authentication, ",", user, ",", password.
std::string RouteValue(const Route& route);

// One line of [Domains]: its key trimmed, and its value.
struct MxLine {
  std::string domain;
  std::string value;
};

// Every key line of the first [Domains] section of `file`, in file order,
// duplicates included (a missing file gives none).
std::vector<MxLine> LoadRoutes(const std::string& file);

// The domains that stand on an earlier line too (compared ignoring case),
// once each, in the order their second line comes.
std::vector<std::string> DuplicateDomains(const std::vector<MxLine>& lines);

// True when [Domains] has a key equal to the domain, ignoring case.
bool HasRoute(const std::string& file, std::string_view domain);

// Writes the route of `domain` (the key exactly as passed) in the full
// form: the first key of that name (ignoring case) gets the new value, or a
// new line is added. False when the file cannot be written.
bool SaveRoute(const std::string& file, std::string_view domain, const Route& route);

// Deletes the route line of the trimmed domain: the first line whose key is
// exactly that domain, or, when none is, the first that equals it ignoring
// case. True also when there is none.
bool RemoveRoute(const std::string& file, std::string_view domain);

}  // namespace px::gateway
