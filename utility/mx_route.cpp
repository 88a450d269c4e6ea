/*
 * Cuts one route string into views without copying, so the text behind the argument must outlive
 * the result.
 */
#include "utility/mx_route.h"

namespace px {

RouteText SplitRoute(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  std::string_view rest = semicolon == std::string_view::npos ? value : value.substr(semicolon + 1);
  RouteText route;
  const std::size_t colon = rest.find(':');
  route.address = rest.substr(0, colon);
  if (colon == std::string_view::npos) return route;
  rest.remove_prefix(colon + 1);
  // The order matters: each comma fills the next entry, so "h:25,1,me,a,b" ends with the password
  // "a,b".
  std::optional<std::string_view>* fields[] = {&route.port, &route.auth, &route.user};
  int taken = 0;
  for (; taken < 3; ++taken) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) break;
    *fields[taken] = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  if (taken == 0) {
    route.port = rest;
  } else {
    route.password = rest;
  }
  return route;
}

}  // namespace px
