// libFuzzer target: TNEF bytes in, pieces and a re-assembled file out. The
// stepping: a stream read to its end (every attribute by its stated length,
// every checksum right) comes back byte for byte from its unchanged
// pieces; one that is not says why.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/mime/tnef.h"
#include "platform/testsupport.h"

using namespace px::engine;

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("tnef-fuzz");
  static const std::string dir = [] {
    px::engine::set_parts_report_sink([](std::string_view, std::string_view, const std::vector<std::string>&) {});
    return tmp.str();
  }();
  const std::string input = dir + "/WINMAIL.DAT";
  px::test::write_file(input, std::string_view(reinterpret_cast<const char*>(data), size));
  px::engine::PartList list;
  list.AddPartNode(input, px::engine::kPartAttachment, px::engine::kEncodingBase64, 1, std::string_view("winmail.dat"),
                   0);
  auto container = list.begin();
  const px::engine::TnefDecodeResult decoded = px::engine::DecodeTnef(list, input, dir);
  if (decoded.error != 0) __builtin_trap();
  const bool head = std::any_of(list.begin(), list.end(),
                                [](const px::engine::PartNode& n) { return n.kind == px::engine::kTnefHead; });
  // A content attribute of no bytes is left out with its group: the file
  // then does not come back whole.
  const bool empty_content = std::any_of(list.begin(), list.end(), [](const px::engine::PartNode& n) {
    return n.kind == px::engine::kTnefContent && n.embedded_in.empty() && px::engine::GetFileSizeOf(n.path) == 0;
  });
  const std::string rebuilt = dir + "/rebuilt.dat";
  if (px::engine::RebuildTnef(list, container, rebuilt) != 0) __builtin_trap();
  // Unchanged pieces give back at most the bytes that went in; all of them
  // when the stream was read to its end.
  if (px::engine::GetFileSizeOf(rebuilt) > static_cast<std::int64_t>(size)) __builtin_trap();
  if (head && decoded.unread.empty() && !empty_content &&
      px::test::read_file(rebuilt) != std::string_view(reinterpret_cast<const char*>(data), size))
    __builtin_trap();
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  return 0;
}
