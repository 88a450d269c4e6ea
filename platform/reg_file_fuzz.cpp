// libFuzzer target: a registry file as the registry editor imports it (any
// bytes: 8-bit text, or UTF-16 after its byte-order mark). What the reader
// takes must hold a hive, a key path for every deletion and a value only
// inside a key that is kept; what it refuses must say where and why. Every
// string it takes comes back the same through the quoted form the export
// writes. (Names with control characters are taken here: the store refuses
// them when the keys are applied.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fuzz_check.h"
#include "platform/reg_file.h"

using px::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = px::reg_file_text(bytes);
  std::string error;
  const auto keys = px::reg_parse_text(text, &error);
  if (!keys) {
    check(!error.empty());
    return 0;
  }
  for (const px::RegFileKey& key : *keys) {
    check(key.hive != nullptr);
    check(!key.remove || (!key.path.empty() && key.values.empty()));
    for (const px::RegFileValue& v : key.values) {
      if (v.remove) continue;
      // A string in quotes; one in hex form holds its bytes as they are.
      if (v.type != px::REG_SZ || v.data.empty() || v.data.back() != '\0') continue;
      const std::string plain = v.data.substr(0, v.data.size() - 1);
      const auto back = px::reg_unquoted(px::reg_quoted(plain));
      check(back && *back == plain);
    }
  }
  // Any line of the text as the data of a value: the quoted form is taken
  // whole or not at all.
  const auto unquoted = px::reg_unquoted(text);
  if (unquoted) check(*px::reg_unquoted(px::reg_quoted(*unquoted)) == *unquoted);
  return 0;
}
