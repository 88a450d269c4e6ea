// libFuzzer target: mxcache.ini as people edit it by hand. Every route line
// the console loads is taken apart by the route rule, and the full form it
// writes back for that route reads as the same route (the port trimmed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fuzz_check.h"
#include "platform/testsupport.h"
#include "utility/gateway/mx_cache.h"

namespace {

using px::fuzz::check;

std::string Trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

void CheckRoute(std::string_view value) {
  px::gateway::Route route = px::gateway::ReadRoute(value);
  check(route.address.find(':') == std::string::npos && route.user.find(',') == std::string::npos);
  const px::gateway::Route again = px::gateway::ReadRoute(px::gateway::RouteValue(route));
  route.port = Trimmed(route.port);
  check(again == route);
}

struct Setup {
  px::test::TempRoot tmp{"mxcache-fuzz"};
  std::string file = tmp.str() + "/mxcache.ini";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRoute(text);
  check(px::test::write_file(setup.file, text));
  for (const px::gateway::MxLine& line : px::gateway::LoadRoutes(setup.file)) CheckRoute(line.value);
  return 0;
}
