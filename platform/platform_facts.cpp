// Writing the platform facts file "<root>/platform.conf" (platform/sysroot.h)
// whole, through the replace-file routine: a write that fails answers false
// (last error set) and leaves the old file. Apart from sysroot.cpp, on which
// the replace-file routine relies.
#include <string>

#include "platform/group_files.h"
#include "platform/replace_file.h"
#include "platform/sysroot.h"

namespace px {

bool set_platform_facts(const PlatformFacts& facts) {
  const std::string text = std::string("NTFamily=") + (facts.nt_family ? "1" : "0") + "\n" +
                           "TerminalServer=" + (facts.terminal_server ? "1" : "0") + "\n";
  return replace_file(sysroot_path("platform.conf"), text, kGroupFileMode);
}

}  // namespace px
