// pxreg: reads and changes the registry store from the command line, for
// tests and administrators.
//
//   pxreg set KEY NAME TYPE DATA...   TYPE: REG_SZ, REG_EXPAND_SZ, REG_DWORD
//                                     (decimal or 0x hex), REG_BINARY (hex
//                                     bytes, blanks/commas allowed),
//                                     REG_MULTI_SZ (one DATA argument per
//                                     string)
//   pxreg get KEY NAME                prints the data (multi-strings one per line)
//   pxreg list KEY                    subkeys as "[name]", then values as
//                                     "name<TAB>TYPE<TAB>data"
//   pxreg create KEY
//   pxreg delete-value KEY NAME
//   pxreg delete-key KEY              deletes the key with everything below it
//   pxreg export KEY                  the subtree as REGEDIT4 text
//
// KEY is "HKLM\SOFTWARE\..." (HKEY_LOCAL_MACHINE, HKCU, HKCR and their long
// forms). NAME "" or "@" is the default value.
// Exit codes: 0 done, 1 key or value not found, 2 usage error, 3 store error.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/reg_file.h"
#include "platform/registry.h"

namespace {

constexpr int kOk = 0, kNotFound = 1, kUsage = 2, kStoreError = 3;

void usage() {
  std::fputs(
      "usage: pxreg set KEY NAME TYPE DATA...\n"
      "       pxreg get KEY NAME\n"
      "       pxreg list KEY\n"
      "       pxreg create KEY\n"
      "       pxreg delete-value KEY NAME\n"
      "       pxreg delete-key KEY\n"
      "       pxreg export KEY\n"
      "KEY: HKLM\\path, HKCU\\path or HKCR\\path; NAME \"@\" or \"\" is the default value;\n"
      "TYPE: REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ\n",
      stderr);
}

// Reports a failed call: "not found" (exit 1), a key name too long (exit 2)
// or a store error (exit 3).
int failure(const std::string& what) {
  // Taken before anything is printed, so the code still belongs to the call that failed. A caller
  // has to come here before it starts other registry work that could replace the error.
  std::uint32_t e = px::last_error();
  if (e == px::ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "pxreg: not found: %s\n", what.c_str());
    return kNotFound;
  }
  if (e == px::ERROR_INVALID_PARAMETER) {
    std::fprintf(stderr, "pxreg: %s: a key name is longer than 255 characters\n", what.c_str());
    return kUsage;
  }
  std::string diag = px::registry_diagnostic();
  std::fprintf(stderr, "pxreg: %s failed (error %u)%s%s\n", what.c_str(), e, diag.empty() ? "" : ": ", diag.c_str());
  return kStoreError;
}

// Maps "@" to the empty name under which the default value is kept; an empty argument passes
// through as it is. The "list" command does the reverse and prints "@" for an empty name.
std::string value_name(const char* arg) { return std::strcmp(arg, "@") == 0 ? "" : arg; }

bool parse_dword(const std::string& s, px::DWORD* out) {
  // strtoull reads an empty text as 0 and leaves `end` at the terminator, which would pass the
  // checks below, so it has to be refused here.
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // reject a good number. Base 0 lets the prefix choose the notation: "0x2a" and "42" both give
  // 42.
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // `*end` rejects trailing text such as "12x", and also text with no number in it, where `end`
  // stays at the start. 4294967295 is accepted and 4294967296 is not. strtoull negates a number
  // with a minus sign instead of failing, so "-18446744073709551615" would come out as 1 without
  // the last test.
  if (errno || *end || v > 0xffffffffull || s[0] == '-') return false;
  *out = static_cast<px::DWORD>(v);
  return true;
}

bool parse_hex(const std::vector<std::string>& args, std::string* out) {
  // Digits of all arguments are joined before they are paired, so the split into arguments does
  // not matter: "01 a" and "b" give the two bytes 01 ab.
  std::string digits;
  for (const auto& a : args)
    for (char c : a) {
      if (c == ' ' || c == ',' || c == ':') continue;
      // isxdigit is undefined for negative values, which a plain char above 127 can have; hence
      // the cast.
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      digits += c;
    }
  // An odd count leaves half a byte and is refused. No digits at all is allowed and gives an empty
  // value.
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

std::string hex_bytes(const std::string& data, const char* sep) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < data.size(); ++i) {
    // Without the cast a byte such as 0xab could be sign-extended and print as "ffffffab", cut
    // short by the buffer, which holds two digits and the terminator.
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(data[i]));
    if (i) out += sep;
    out += b;
  }
  return out;
}

// Reads the bytes lowest first, whatever the byte order of the machine: 2a 01 00 00 gives 0x12a,
// which is 298. Missing bytes count as zero.
px::DWORD dword_of(const std::string& d) {
  px::DWORD v = 0;
  for (size_t i = 0; i < 4 && i < d.size(); ++i)
    v |= static_cast<px::DWORD>(static_cast<unsigned char>(d[i])) << (8 * i);
  return v;
}

// Without a NUL, find gives npos and substr returns the whole text, so data stored unterminated is
// shown in full.
std::string until_nul(const std::string& d) { return d.substr(0, d.find('\0')); }

// Data as text for "get" and "list".
std::string display(const px::RegValue& v, const char* multi_sep) {
  switch (v.type) {
    case px::REG_SZ:
    case px::REG_EXPAND_SZ:
      return until_nul(v.data);
    case px::REG_DWORD:
      // Only data of exactly four bytes is shown as a number; a value of another length is shown
      // as raw bytes, so the odd length stays visible.
      if (v.data.size() == 4) return std::to_string(dword_of(v.data));
      return hex_bytes(v.data, " ");
    case px::REG_MULTI_SZ: {
      std::string out;
      size_t pos = 0;
      bool first = true;
      // Walks the NUL-terminated strings up to the empty one that closes the list. For "a\0b\0\0"
      // it takes "a" at 0 and "b" at 2, then finds the NUL at `pos` 4 and stops. A last string
      // without its NUL is still taken.
      while (pos < v.data.size()) {
        size_t end = v.data.find('\0', pos);
        if (end == std::string::npos) end = v.data.size();
        if (end == pos) break;
        if (!first) out += multi_sep;
        out += v.data.substr(pos, end - pos);
        first = false;
        pos = end + 1;
      }
      return out;
    }
    default:
      return hex_bytes(v.data, " ");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    usage();
    return kUsage;
  }
  std::string cmd = argv[1];
  px::HKEY hive;
  std::string path;
  if (!px::parse_reg_path(argv[2], &hive, &path)) {
    std::fprintf(stderr, "pxreg: \"%s\" does not start with a hive (HKLM, HKCU, HKCR)\n", argv[2]);
    return kUsage;
  }
  std::string shown = px::hive_name(hive) + (path.empty() ? "" : "\\" + path);

  if (cmd == "set") {
    if (argc < 5) {
      usage();
      return kUsage;
    }
    std::string name = value_name(argv[3]);
    px::DWORD type = px::reg_type_from_name(argv[4]);
    // argc is at least 5 here, so the range is valid; it is empty when no DATA was given. Each
    // type below decides how many arguments it accepts.
    std::vector<std::string> data(argv + 5, argv + argc);
    bool done = false;
    switch (type) {
      case px::REG_SZ:
      case px::REG_EXPAND_SZ:
        if (data.size() != 1) {
          std::fprintf(stderr, "pxreg: %s takes exactly one DATA argument\n", argv[4]);
          return kUsage;
        }
        done = px::reg_set_string(hive, path, name, data[0], type);
        break;
      case px::REG_DWORD: {
        px::DWORD v;
        if (data.size() != 1 || !parse_dword(data[0], &v)) {
          std::fprintf(stderr, "pxreg: REG_DWORD needs one number (decimal or 0x hex)\n");
          return kUsage;
        }
        done = px::reg_set_dword(hive, path, name, v);
        break;
      }
      case px::REG_BINARY: {
        std::string raw;
        if (!parse_hex(data, &raw)) {
          std::fprintf(stderr, "pxreg: REG_BINARY needs hex bytes such as \"01 ab ff\"\n");
          return kUsage;
        }
        done = px::reg_set_value(hive, path, name, px::REG_BINARY, raw);
        break;
      }
      case px::REG_MULTI_SZ:
        // Any number of strings is passed on, including none.
        done = px::reg_set_multi_string(hive, path, name, data);
        break;
      default:
        std::fprintf(stderr, "pxreg: unknown type \"%s\"\n", argv[4]);
        return kUsage;
    }
    return done ? kOk : failure("set " + shown);
  }

  if (cmd == "get") {
    if (argc != 4) {
      usage();
      return kUsage;
    }
    auto v = px::reg_get_value(hive, path, value_name(argv[3]));
    if (!v) return failure(shown + " value \"" + argv[3] + "\"");
    std::printf("%s\n", display(*v, "\n").c_str());
    return kOk;
  }

  if (cmd == "list") {
    if (!px::reg_key_exists(hive, path)) return failure(shown);
    const std::vector<std::string> subkeys = px::reg_subkeys(hive, path);
    // An empty result can mean no subkeys or a failed read, and only reg_read_failed tells them
    // apart. Both lists are fetched and checked before the first line is printed, so a failure
    // leaves no partial listing on stdout.
    if (subkeys.empty() && px::reg_read_failed()) return failure(shown);
    const std::vector<px::RegValue> values = px::reg_values(hive, path);
    if (values.empty() && px::reg_read_failed()) return failure(shown);
    for (const std::string& k : subkeys) std::printf("[%s]\n", k.c_str());
    for (const px::RegValue& v : values)
      std::printf("%s\t%s\t%s\n", v.name.empty() ? "@" : v.name.c_str(), px::reg_type_name(v.type).c_str(),
                  display(v, " | ").c_str());
    return kOk;
  }

  if (cmd == "create") return px::reg_create_key(hive, path) ? kOk : failure("create " + shown);

  if (cmd == "delete-value") {
    if (argc != 4) {
      usage();
      return kUsage;
    }
    // Checked first so that a missing key is reported by its own path, and a missing value by key
    // and name.
    if (!px::reg_key_exists(hive, path)) return failure(shown);
    return px::reg_delete_value(hive, path, value_name(argv[3])) ? kOk : failure(shown + " value \"" + argv[3] + "\"");
  }

  if (cmd == "delete-key") {
    // A path that is empty or only backslashes names the hive itself, so the recursive delete
    // below would start at its root.
    if (path.find_first_not_of('\\') == std::string::npos) {
      std::fprintf(stderr, "pxreg: refusing to delete a whole hive\n");
      return kUsage;
    }
    if (!px::reg_key_exists(hive, path)) return failure(shown);
    return px::reg_delete_tree(hive, path) ? kOk : failure("delete " + shown);
  }

  if (cmd == "export") {
    const std::optional<std::string> text = px::reg_export_text(hive, path, "\n");
    if (!text) return failure(shown);
    std::fputs(text->c_str(), stdout);
    return kOk;
  }

  std::fprintf(stderr, "pxreg: unknown command \"%s\"\n", cmd.c_str());
  usage();
  return kUsage;
}
