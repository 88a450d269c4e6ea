#pragma once
// A route of mxcache.ini [Domains] as every reader takes it apart (the
// console's gateway page, the debug-information collector's blanking).
//
// The route is the text after the first ";" of the value (the whole value
// without one); the address runs to its first ":". After the ":", up to
// three commas split off port, authentication flag and user name, and the
// text after the last comma taken is the password, commas and all: with
// fewer commas the fields without text of their own stay missing. Without
// a comma after the ":" the rest is the port; without ":" there is no more
// than the address.
#include <optional>
#include <string_view>

namespace px {

struct RouteText {
  std::string_view address;
  std::optional<std::string_view> port;
  std::optional<std::string_view> auth;
  std::optional<std::string_view> user;
  std::optional<std::string_view> password;
};

// The fields of `value`, each a view into it.
RouteText SplitRoute(std::string_view value);

}  // namespace px
