// libFuzzer target: TNEF bytes in, pieces and a re-assembled file out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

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
  px::engine::DecodeTnef(list, input, dir);
  px::engine::RebuildTnef(list, container, dir + "/rebuilt.dat");
  // Unchanged pieces give back at most the bytes that went in.
  if (px::engine::GetFileSizeOf(dir + "/rebuilt.dat") > static_cast<std::int64_t>(size)) __builtin_trap();
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  return 0;
}
