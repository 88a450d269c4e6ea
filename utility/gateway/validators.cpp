/*
 * Checks and rewrites short settings texts: IP patterns, domain names, ports, addresses and the
 * fields of a route. The functions keep no state and report only through their return value, so no
 * order of calls is needed. The two address normalisers share one split at the "@", and isfound
 * picks the items of the entry's kind before SameName does the wildcard match. Character classes
 * are plain ASCII comparisons, so the locale has no influence.
 */
#include "utility/gateway/validators.h"

#include <cstdint>

namespace px::gateway {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative and count as below
// 0x20.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A numeric part of the page's addresses: 1 to 254, or exactly "0".
bool InPageRange(std::string_view part) {
  if (part == "0") return true;
  std::uint32_t value = 0;
  for (char c : part) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Leaving here bounds the sum: at most 254 * 10 + 9 = 2549 is ever computed, so a part of any
    // length cannot overflow. "010" gives 10 and passes; "00" gives 0 and fails below.
    if (value > 254) return false;
  }
  return value >= 1;
}

}  // namespace

bool checkipnumber(std::string_view text, IpRange range) {
  int dots = 0;
  for (char c : text) {
    if (!IsDigit(c) && c != '.' && c != '*') return false;
    if (c == '.') ++dots;
  }
  if (dots != 3 || text.empty()) return false;
  std::size_t start = 0;
  for (int n = 0; n < 4; ++n) {
    // Exactly three dots were counted, so find succeeds for the first three parts; the fourth runs
    // to the end of the text.
    const std::size_t dot = n < 3 ? text.find('.', start) : text.size();
    const std::string_view part = TrimBlanks(text.substr(start, dot - start));
    start = dot + 1;
    if (part.empty()) return false;
    if (part.find('*') != std::string_view::npos) {
      if (part != "*") return false;
      // A lone star has no value to test, and InPageRange expects digits only.
      continue;
    }
    if (range == IpRange::kPage && !InPageRange(part)) return false;
  }
  return true;
}

// The failure value -1 also counts as true in a condition, so compare the result with 1.
int checkdomainname(std::string_view text) {
  if (text.empty()) return -1;
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !IsDigit(c) && c != '.' && c != '-' && c != '_') return -1;
  }
  return 1;
}

std::string setmyport(std::string_view text) {
  const std::string_view port = TrimBlanks(text);
  auto is = [&](std::string_view word) {
    if (port.size() != word.size()) return false;
    for (std::size_t i = 0; i < port.size(); ++i) {
      char c = port[i];
      // Only the port text is folded, so the words compared with must be given in upper case.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (is("SMTP")) return "25";
  if (is("HTTP")) return "80";
  return std::string(port);
}

// Never computes the value, so a long text cannot overflow; "007" passes, "0" and "000" do not.
bool IsPortNumber(std::string_view port) {
  if (port.empty()) return false;
  bool above_zero = false;
  for (char c : port) {
    if (!IsDigit(c)) return false;
    above_zero |= c != '0';
  }
  return above_zero;
}

namespace {

// The address part shared by both normalisations: an empty side of
// "local@domain" becomes "*".
std::string NormaliseAddress(std::string_view text) {
  // Both callers have already found an "@". The first one splits, so "a@b@c" keeps "b@c" as its
  // domain.
  const std::size_t at = text.find('@');
  std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  return std::string(local.empty() ? "*" : local) + "@" + std::string(domain.empty() ? "*" : domain);
}

}  // namespace

std::string getaddress1(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // Tested after the dot is dropped, so "." gives an empty result instead of "@*".
  if (text.empty()) return {};
  if (text.find('@') != std::string_view::npos) return NormaliseAddress(text);
  if (text.find('.') != std::string_view::npos) return std::string(text);
  return std::string(text) + "@*";
}

std::string getaddress(std::string_view text) {
  if (text.empty()) return {};
  if (text.find('@') != std::string_view::npos) return NormaliseAddress(text);
  if (text.find('.') != std::string_view::npos) return "*@" + std::string(text);
  return std::string(text) + "@*";
}

bool SameName(std::string_view item, std::string_view entry, bool ignore_case) {
  auto fold = [ignore_case](char c) {
    return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  std::size_t p = 0;
  bool wild = false;
  for (char c : entry) {
    // The star is taken before the comparison, so it may cover nothing: "a*b" covers "ab". With
    // "*x" against "axbx", "a" is absorbed, "x" ends the star, and "b" then finds the pattern used
    // up.
    if (p < item.size() && item[p] == '*') {
      wild = true;
      ++p;
    }
    const bool equal = p < item.size() && fold(item[p]) == fold(c);
    if (!equal && !wild) return false;
    if (equal) {
      wild = false;
      ++p;
    }
  }
  while (p < item.size() && item[p] == '*') ++p;
  return p == item.size();
}

bool isfound(std::string_view entry, const std::vector<std::string>& items) {
  const bool address = entry.find('@') != std::string_view::npos;
  for (const std::string& item : items) {
    if ((item.find('@') != std::string::npos) == address && SameName(item, entry)) return true;
  }
  return false;
}

RouteField CheckRouteFields(std::string_view address, std::string_view user, std::string_view password) {
  auto plain = [](std::string_view field) {
    for (char c : field) {
      if (c == ';' || c == ':' || c == ',' || c == '=' || c == ' ' || IsControl(c)) return false;
    }
    return true;
  };
  if (!plain(address)) return RouteField::kAddress;
  if (!plain(user)) return RouteField::kUser;
  for (char c : password) {
    if (IsControl(c)) return RouteField::kPassword;
  }
  // The route is the value of its ini line, whose readers drop trailing
  // blanks: such a password would not come back as it was typed.
  if (!password.empty() && (password.back() == ' ' || password.back() == '\t')) return RouteField::kPassword;
  return RouteField::kNone;
}

}  // namespace px::gateway
