/*
 * Turns lines of mxcache.ini into routes and back, and looks up, saves and removes the routes of a
 * domain. Loading keeps each line's value as raw text; ReadRoute takes it apart when needed, and
 * SaveRoute builds the full form with RouteValue. No state is kept between calls: each function
 * that takes a file name works on the file afresh.
 */
#include "utility/gateway/mx_cache.h"

#include <unordered_set>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "utility/mx_route.h"
#include "utility/setting_keys.h"

namespace px::gateway {

namespace {

constexpr std::string_view kSection = "Domains";

// The result is a view into the text passed in, so it must not outlive that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Route ReadRoute(std::string_view value) {
  const RouteText text = SplitRoute(value);
  Route route;
  route.address = std::string(text.address);
  if (!text.port) return route;
  route.port = std::string(*text.port);
  if (!text.password) return route;  // a port alone: authentication stays "0"
  // Once there is a password, a missing flag reads as empty and no longer as the default "0":
  // "host:2525,1" gives password "1" and an empty flag.
  route.auth = std::string(text.auth.value_or(""));
  route.user = std::string(text.user.value_or(""));
  route.password = std::string(*text.password);
  return route;
}

std::string RouteValue(const Route& route) {
  std::string value(kRouteStamp);
  value += ';';
  value += route.address;
  value += ':';
  value += Trim(route.port);
  value += ',';
  value += route.auth;
  value += ',';
  value += route.user;
  value += ',';
  // The password goes last and is not escaped. Its commas survive because reading gives it the
  // whole rest: "p,w" comes back as "p,w".
  value += route.password;
  return value;
}

std::vector<MxLine> LoadRoutes(const std::string& file) {
  std::vector<MxLine> out;
  const auto sections = profile_parse_file(file);
  if (!sections) return out;
  for (const IniSection& s : *sections) {
    if (!iequals(s.name, kSection)) continue;
    for (const IniKey& k : s.keys) {
      if (!k.name.empty() && k.name[0] == ';') continue;
      // A key without a value still counts as a line, with an empty value.
      out.push_back(MxLine{k.name, k.value.value_or("")});
    }
    break;  // only the first [Domains] section counts, as for every reader
  }
  return out;
}

std::vector<std::string> DuplicateDomains(const std::vector<MxLine>& lines) {
  std::unordered_set<std::string> seen, reported;
  std::vector<std::string> duplicates;
  for (const MxLine& l : lines) {
    std::string key = to_lower_ascii(l.domain);
    // With a.test, A.TEST, a.test the first enters seen, the second enters reported and is listed
    // as "A.TEST", and the third is already in reported. This insert copies the key, so it can be
    // moved from below.
    if (seen.insert(key).second) continue;
    if (reported.insert(std::move(key)).second) duplicates.push_back(l.domain);
  }
  return duplicates;
}

bool HasRoute(const std::string& file, std::string_view domain) {
  for (const MxLine& l : LoadRoutes(file)) {
    if (iequals(l.domain, Trim(domain))) return true;
  }
  return false;
}

bool SaveRoute(const std::string& file, std::string_view domain, const Route& route) {
  // Routes hold passwords: the file is private before one goes in.
  if (path_exists(file) && !make_private(file)) return NotedWrite(false, file);
  return NotedWrite(profile_write_string(file, kSection, domain, RouteValue(route)), file);
}

bool RemoveRoute(const std::string& file, std::string_view domain) {
  const std::string_view want = Trim(domain);
  return NotedWrite(profile_edit(file,
                                 [&](std::vector<IniLine>& lines) {
                                   bool in_section = false;
                                   std::size_t exact = lines.size(), loose = lines.size();
                                   for (std::size_t i = 0; i < lines.size(); ++i) {
                                     const IniLine& l = lines[i];
                                     if (l.kind == IniLine::Kind::kSection) {
                                       if (in_section) break;  // only the first [Domains] section counts
                                       in_section = iequals(l.name, kSection);
                                       continue;
                                     }
                                     if (!in_section || l.kind != IniLine::Kind::kKey || !l.value) continue;
                                     // lines.size() stands for "not found", so each index keeps
                                     // its first match. The scan cannot stop at a loose match,
                                     // since an exact one may follow: for A.TEST with lines
                                     // a.test, A.TEST, loose is the first and exact the second.
                                     if (l.name == want && exact == lines.size()) exact = i;
                                     if (iequals(l.name, want) && loose == lines.size()) loose = i;
                                   }
                                   const std::size_t drop = exact != lines.size() ? exact : loose;
                                   // Nothing to delete, so the callback reports no change.
                                   if (drop == lines.size()) return false;
                                   lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(drop));
                                   return true;
                                 }),
                    file);
}

}  // namespace px::gateway
