// brinmore [SMTPINIPATH]: copies the settings of smtp.ini that the SMTP
// server's registry tree carries into HKEY_LOCAL_MACHINE
// "SOFTWARE\Tarnbridge\Parcelox for SMTP".
//
// Mapping (smtp.ini -> registry, below the root key above):
//   [Config] ThisDomain          -> SmtpServer1\Domains\PrimaryDomain, value
//                                   "Name" (REG_SZ); removed when ThisDomain
//                                   is missing or empty
//   [LocalDomains] key names     -> SmtpServer1\Domains\SubDomain, one empty
//                                   subkey per domain other than the primary
//                                   one (compared ignoring case); the old
//                                   subkeys are replaced as a whole
// These are the values the POP3 downloader reads from the tree (primary
// domain name and the sub-domain subkeys). Everything else in the tree is
// owned by its writers and left alone: the console's lists and switches, the
// authentication users under Domains\PrimaryDomain\Users, the "Router" values
// the engine creates with their defaults, SmtpServer1 "BindIP", the DNS
// cache. The whole change is one transaction.
//
// After a successful conversion it posts the registered window message
// "TBNESMTP_CONFIGURE" to every program, so the SMTP server also takes up
// registry values that were saved together with the ini file.
//
// smtp.ini is the argument when given; otherwise "smtp.ini" in the
// directory named by WIN.INI [Parcelox] InstallDirectory, then in the
// directory of this program, then in the working directory.
// Exit 0 on success; 1 with one line on stderr when no smtp.ini is found or
// the one found cannot be read whole (the line names the file and the
// reason in words, as welbrin says it; the registry is then left as it was)
// or the registry cannot be written; 2 for a wrong command line.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/msg_bus.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace {

const char kRoot[] = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP";

// Whether something stands at `path`: the first of the places that has a
// smtp.ini is the one, also when it is no file that can be read (it is then
// named with the reason).
bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string in_dir(std::string dir, const char* name) {
  dir = px::to_native_separators(dir);
  if (dir.empty()) return "";
  if (dir.back() != '/') dir += '/';
  return px::resolve_case(dir + name);
}

std::string program_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string find_smtp_ini() {
  std::vector<std::string> candidates = {
      in_dir(px::profile_get_string("WIN.INI", "Parcelox", "InstallDirectory"), "smtp.ini"),
      in_dir(program_dir(), "smtp.ini"),
      px::resolve_case("smtp.ini"),
  };
  for (const auto& c : candidates)
    if (exists(c)) return c;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: brinmore [SMTPINIPATH]\n");
    return 2;
  }
  std::string ini;
  if (argc == 2 && *argv[1]) {
    ini = px::to_native_separators(argv[1]);
    if (ini.find('/') == std::string::npos) ini = "./" + ini;
  } else {
    ini = find_smtp_ini();
    if (ini.empty()) {
      std::fprintf(stderr,
                   "brinmore: no smtp.ini found (WIN.INI [Parcelox] InstallDirectory, program "
                   "directory, working directory)\n");
      return 1;
    }
  }
  std::string why;
  if (!px::profile_read_text(ini, &why)) {
    std::fprintf(stderr, "brinmore: cannot copy \"%s\" into the SMTP server's settings: %s\n", ini.c_str(),
                 why.c_str());
    return 1;
  }

  std::string primary = px::profile_get_string(ini, "Config", "ThisDomain");
  std::vector<std::string> subdomains;
  std::set<std::string> seen;
  for (const std::string& d : px::profile_keys(ini, "LocalDomains")) {
    if (d.empty() || px::iequals(d, primary)) continue;
    if (d.find('\\') != std::string::npos) {
      // A "\" would make the name a key path; no domain holds one.
      std::fprintf(stderr, "brinmore: skipping local domain \"%s\" (holds \"\\\")\n", d.c_str());
      continue;
    }
    if (seen.insert(px::to_lower_ascii(d)).second) subdomains.push_back(d);
  }

  const std::string domains = std::string(kRoot) + "\\SmtpServer1\\Domains";
  const std::string primary_key = domains + "\\PrimaryDomain";
  const std::string sub_key = domains + "\\SubDomain";
  bool done = px::reg_transaction([&] {
    if (!px::reg_create_key(px::HKEY_LOCAL_MACHINE, primary_key)) return false;
    if (primary.empty()) {
      if (px::reg_get_value(px::HKEY_LOCAL_MACHINE, primary_key, "Name") &&
          !px::reg_delete_value(px::HKEY_LOCAL_MACHINE, primary_key, "Name"))
        return false;
    } else if (!px::reg_set_string(px::HKEY_LOCAL_MACHINE, primary_key, "Name", primary)) {
      return false;
    }
    if (!px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, sub_key)) return false;
    if (!px::reg_create_key(px::HKEY_LOCAL_MACHINE, sub_key)) return false;
    for (const std::string& d : subdomains)
      if (!px::reg_create_key(px::HKEY_LOCAL_MACHINE, sub_key + "\\" + d)) return false;
    return true;
  });
  if (!done) {
    std::string diag = px::registry_diagnostic();
    std::fprintf(stderr, "brinmore: cannot write the SMTP server settings (error %u)%s%s\n", px::last_error(),
                 diag.empty() ? "" : ": ", diag.c_str());
    return 1;
  }
  if (const std::uint32_t id = px::register_window_message("TBNESMTP_CONFIGURE"); id != 0) px::post_broadcast(id);
  return 0;
}
