// libFuzzer target: ini text as people edit it by hand. The first input byte
// gives the size of the callers' buffers; the rest is the file (8-bit, or
// UTF-16 after its byte-order mark). The file is parsed, read through the
// Win32-shaped functions into buffers of exactly that size (the lists cut
// as documented), and written once.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/profile.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

struct Setup {
  px::test::TempRoot tmp{"profile-fuzz"};
  std::string root, file;
  Setup() {
    root = tmp.str();
    file = root + "/fuzz.ini";
  }
};

void WriteFile(const std::string& path, const std::string& text) {
  if (!px::test::write_file(path, text)) __builtin_trap();
}

// A list result: within the buffer, ending in two NULs (one for a buffer of
// one byte).
void CheckList(const char* buf, px::DWORD size, px::DWORD got) {
  if (size == 1) {
    if (got != 0 || buf[0] != '\0') __builtin_trap();
    return;
  }
  if (got > size - 1 || buf[got] != '\0') __builtin_trap();
  if (got > 0 && buf[got - 1] != '\0' && (got + 1 >= size || buf[got + 1] != '\0')) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const px::DWORD bufsize = static_cast<px::DWORD>(data[0]) + 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto parsed = px::profile_parse(text);
  std::string section = "General", key = "Key";
  for (const auto& s : parsed) {
    if (s.name.empty()) continue;
    section = s.name;
    if (!s.keys.empty()) key = s.keys.front().name;
    break;
  }
  // Lines end at CR or LF and the text at a NUL: no name or value holds one.
  const auto odd = [](const std::string& t) {
    return t.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  };
  for (const auto& s : parsed) {
    if (odd(s.name)) __builtin_trap();
    for (const auto& k : s.keys)
      if (odd(k.name) || (k.value && odd(*k.value))) __builtin_trap();
  }

  WriteFile(setup.file, text);
  const char* f = setup.file.c_str();
  auto buf = std::make_unique<char[]>(bufsize);

  px::DWORD got = px::GetPrivateProfileSectionNames(buf.get(), bufsize, f);
  CheckList(buf.get(), bufsize, got);
  got = px::GetPrivateProfileSection(section.c_str(), buf.get(), bufsize, f);
  CheckList(buf.get(), bufsize, got);
  got = px::GetPrivateProfileString(section.c_str(), nullptr, "", buf.get(), bufsize, f);
  CheckList(buf.get(), bufsize, got);
  got = px::GetPrivateProfileString(section.c_str(), key.c_str(), "default", buf.get(), bufsize, f);
  if (got > bufsize - 1 || buf[got] != '\0') __builtin_trap();
  px::GetPrivateProfileInt(section.c_str(), key.c_str(), 7, f);

  // A look-up finds what the parse gives: the first key of the name in the
  // first section of the name, one pair of quotes dropped.
  if (!px::profile_unreadable(setup.file)) {
    int asked = 0;
    for (const auto& s : parsed) {
      if (s.name.empty()) continue;  // the lines before the first section, or "[]"
      for (const auto& k : s.keys) {
        if (++asked > 64) break;
        std::optional<std::string> want;
        bool found = false;
        for (const auto& t : parsed) {
          if (found || t.name.empty() || !px::iequals(t.name, s.name)) continue;
          found = true;
          for (const auto& u : t.keys) {
            if (!px::iequals(u.name, k.name)) continue;
            if (u.value) {
              const std::string& v = *u.value;
              want = v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0] ? v.substr(1, v.size() - 2) : v;
            }
            break;
          }
        }
        if (px::profile_find(setup.file, s.name, k.name) != want) __builtin_trap();
      }
    }
  }

  // A file the readers cannot take whole is never rewritten; any other
  // write reads back, and leaves the other sections in place.
  const bool whole = !px::profile_unreadable(setup.file);
  if (!px::profile_write_string(setup.file, section, key, "fuzz value")) {
    if (!whole && px::test::read_file(setup.file) != text) __builtin_trap();
    return 0;
  }
  if (!whole) __builtin_trap();
  const auto value = px::profile_find(setup.file, section, key);
  if (section.find_first_of("\r\n") == std::string::npos && key.find_first_of("\r\n=") == std::string::npos &&
      !key.empty() && (!value || *value != "fuzz value"))
    __builtin_trap();
  auto after = px::profile_parse_file(setup.file);
  if (!after || after->size() + 1 < parsed.size()) __builtin_trap();
  return 0;
}
