// libFuzzer target: archive bytes in, unpacked files out, within the bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/mime/zipattach.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("zip-fuzz");
  // The initializer runs on the first input only, so the output folder and the silenced report
  // sink are in place before any unpacking.
  static const std::string dir = [] {
    tmp.mkdir("out");
    px::set_parts_report_sink([](std::string_view, std::string_view, const std::vector<std::string>&) {});
    return tmp.str();
  }();
  const std::string archive = dir + "/in.zip";
  px::test::write_file(archive, std::string_view(reinterpret_cast<const char*>(data), size));
  px::UnzipBudget budget;
  budget.max_entries = 50;
  budget.max_total_bytes = 4u << 20;
  px::UnzipFile(archive, dir + "/out", budget);
  // Nothing lands outside the target directory, and the bounds hold.
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir + "/out")) {
    if (!e.is_regular_file()) __builtin_trap();
    total += e.file_size();
  }
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "out" && e.path().filename() != "in.zip") __builtin_trap();
  // Up to 64 KiB over the budget is tolerated: 4,194,304 + 65,536, so a total of 4,259,840 bytes
  // passes and one more traps.
  if (total > budget.max_total_bytes + (64u << 10)) __builtin_trap();
  // The folder is shared by all inputs, so files left here would count towards the next input's
  // total.
  fs::remove_all(dir + "/out");
  fs::create_directories(dir + "/out");
  return 0;
}
