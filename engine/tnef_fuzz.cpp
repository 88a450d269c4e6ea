// libFuzzer target: TNEF bytes in, pieces and a re-assembled file out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/tnef.h"

namespace fs = std::filesystem;

// Writes each input to a file, decodes it into parts and rebuilds it, trapping if the result
// outgrows the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Runs once per process; the process id keeps parallel fuzzing processes apart.
  static const std::string dir = [] {
    std::string d = (fs::temp_directory_path() / ("px_tnef_fuzz_" + std::to_string(::getpid()))).string();
    fs::create_directories(d);
    px::set_parts_report_sink([](std::string_view, std::string_view, const std::vector<std::string>&) {});
    return d;
  }();
  const std::string input = dir + "/WINMAIL.DAT";
  if (std::FILE* f = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  px::PartList list;
  list.AddPartNode(input, px::kPartAttachment, px::kEncodingBase64, 1, std::string_view("winmail.dat"), 0);
  // Taken while the list holds only the input's own node.
  auto container = list.begin();
  px::DecodeTnef(list, input, dir);
  px::RebuildTnef(list, container, dir + "/rebuilt.dat");
  // Unchanged pieces give back at most the bytes that went in.
  if (px::GetFileSizeOf(dir + "/rebuilt.dat") > static_cast<std::int64_t>(size)) __builtin_trap();
  // Keeps the directory, which is created only once, but empties it so a stale rebuilt.dat can't
  // be measured against the next input.
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  return 0;
}
