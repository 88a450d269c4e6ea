// welbrin INIPATH: copies one ini file into its registry mirror under
// HKEY_LOCAL_MACHINE ini_mirror_key(INIPATH): one subkey per section, one
// string value per key. The old mirror of that file is replaced as a whole,
// in one transaction, so a reader sees either the old or the new copy.
//
// What goes into the mirror is what the profile functions read from the file:
// - the first section of a name holds (later sections of the same name are
//   invisible to a single-value read, and so are they here);
// - the first key of a name in it holds; keys are stored in file order;
// - a value is stored as the single-value read gives it (trimmed, one pair of
//   surrounding quotes dropped), as REG_SZ with its terminating NUL;
// - a key line without "=" is stored as "#";
// - comment lines (";"), blank lines, lines before the first section, keys
//   with an empty name and sections with an empty name are left out;
// - the file is read as the profile functions read it: UTF-16 with a
//   byte-order mark as its text, and a file they cannot read whole (a NUL
//   inside an 8-bit text, UTF-16 cut short) is refused with the reason.
// Exit 0 on success; 1 with one line on stderr naming the file and the
// reason in words ("it does not exist", "it is a directory, not a file",
// "it holds a NUL byte at offset 24 inside its text") when the file cannot be
// read whole (the mirror is then left as it was) or the registry cannot be
// written; 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace {

std::string strip_quotes(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !*argv[1]) {
    std::fprintf(stderr, "usage: welbrin INIPATH\n");
    return 2;
  }
  std::string file = argv[1];
  // An explicit path: a bare name means the working directory here, not the
  // Windows directory of the profile functions.
  if (px::to_native_separators(file).find('/') == std::string::npos) file = "./" + file;

  std::string why;
  auto text = px::profile_read_text(file, &why);
  if (!text) {
    std::fprintf(stderr, "welbrin: cannot copy \"%s\" into its registry mirror: %s\n", argv[1], why.c_str());
    return 1;
  }
  const std::vector<px::IniSection> sections = px::profile_parse(*text);

  std::string key = px::ini_mirror_key(file);
  bool done = px::reg_transaction([&] {
    if (!px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, key)) return false;
    if (!px::reg_create_key(px::HKEY_LOCAL_MACHINE, key)) return false;
    std::set<std::string> seen_sections;
    for (const auto& s : sections) {
      if (s.name.empty()) continue;
      if (!seen_sections.insert(px::to_lower_ascii(s.name)).second) continue;
      std::string sub = key + "\\" + s.name;
      if (!px::reg_create_key(px::HKEY_LOCAL_MACHINE, sub)) return false;
      std::set<std::string> seen_keys;
      for (const auto& k : s.keys) {
        if (k.name.empty() || k.name[0] == ';') continue;
        if (!seen_keys.insert(px::to_lower_ascii(k.name)).second) continue;
        std::string data = k.value ? strip_quotes(*k.value) : std::string("#");
        if (!px::reg_set_string(px::HKEY_LOCAL_MACHINE, sub, k.name, data)) return false;
      }
    }
    return true;
  });
  if (!done) {
    std::string diag = px::registry_diagnostic();
    std::fprintf(stderr, "welbrin: cannot write the registry mirror of \"%s\" (error %u)%s%s\n", argv[1],
                 px::last_error(), diag.empty() ? "" : ": ", diag.c_str());
    return 1;
  }
  return 0;
}
