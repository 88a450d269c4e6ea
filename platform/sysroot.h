#pragma once
// The system root: one directory that holds what Windows keeps machine-wide
// (the Windows directory with WIN.INI, the registry store, the named-object
// namespace and the window-message bus). Named by PARCELOX_SYSROOT, default
// /var/lib/parcelox/sys. Tests give each test a root of its own.
#include <string>
#include <string_view>

namespace px {

// The root directory, without a trailing "/". Created (with its usual
// subdirectories) on first use.
std::string sysroot();

// "<root>/<rel>".
std::string sysroot_path(std::string_view rel);

// The Windows directory ("<root>/windows"); WIN.INI, CPERROR.LOG,
// NETWORK.LOG and CALDERBY.LOG live here.
std::string windows_dir();

// The Windows system directory ("<root>/windows/system32").
std::string system_dir();

// Platform facts the ported code branches on, from "<root>/platform.conf"
// (lines "NTFamily=1", "TerminalServer=0"). Defaults: NT family, no
// Terminal Server; they also hold when the file cannot be read (a FIFO or a
// device in its place, over 64 KB), which standard error is told once.
struct PlatformFacts {
  bool nt_family = true;
  bool terminal_server = false;
};
PlatformFacts platform_facts();
bool set_platform_facts(const PlatformFacts& facts);

// The product's group: the one PARCELOX_GROUP names, otherwise the caller's
// own. What the programs make is that group's (platform/group_files.h).
unsigned product_gid();

// Points the process at another root (tests). Also sets PARCELOX_SYSROOT so
// child processes follow.
void set_sysroot(const std::string& dir);

}  // namespace px
