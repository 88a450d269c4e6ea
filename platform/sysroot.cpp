#include "platform/sysroot.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"

namespace px {

namespace {

std::mutex g_mu;
std::string g_root;  // guarded by g_mu

std::string compute_root() {
  const char* env = std::getenv("PARCELOX_SYSROOT");
  std::string root = (env && *env) ? env : "/var/lib/parcelox/sys";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The product group's folders (2770), wherever they are missing; a root
  // that cannot be made shows in the first file that cannot be.
  (void)make_group_folders(root + "/windows/system32");
  return root;
}

}  // namespace

std::string sysroot() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_root.empty()) g_root = compute_root();
  return g_root;
}

void set_sysroot(const std::string& dir) {
  ::setenv("PARCELOX_SYSROOT", dir.c_str(), 1);
  std::lock_guard<std::mutex> lock(g_mu);
  g_root = compute_root();
}

std::string sysroot_path(std::string_view rel) {
  std::string out = sysroot();
  out += '/';
  out += rel;
  return out;
}

std::string windows_dir() { return sysroot_path("windows"); }
std::string system_dir() { return sysroot_path("windows/system32"); }

PlatformFacts platform_facts() {
  PlatformFacts facts;
  const std::string file = sysroot_path("platform.conf");
  // A file of a few lines: anything else in its place (a FIFO, a device, a
  // file of any length) is never waited on or read to its end; the
  // defaults hold, and the reason is said once.
  constexpr std::int64_t kMaxBytes = 64 * 1024;
  std::string text;
  if (!read_regular_file(file, &text, kMaxBytes)) {
    const std::uint32_t error = last_error();
    static std::once_flag told;
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      std::call_once(told, [&] {
        std::fprintf(stderr, "%s cannot be read: %s; the default platform facts hold\n", file.c_str(),
                     read_failure(file, error, kMaxBytes).c_str());
      });
    return facts;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    bool on = line.substr(eq + 1) == "1";
    if (key == "NTFamily")
      facts.nt_family = on;
    else if (key == "TerminalServer")
      facts.terminal_server = on;
  }
  return facts;
}

unsigned product_gid() {
  if (const char* g = std::getenv("PARCELOX_GROUP"); g && *g) {
    if (struct group* gr = ::getgrnam(g)) return gr->gr_gid;
  }
  return ::getgid();
}

}  // namespace px
