// libFuzzer target: archive bytes in, unpacked files out, within the bounds;
// the names inside as the block list judges them.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/mime/zip_attach.h"
#include "platform/testsupport.h"

using namespace px::engine;

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("zip-fuzz");
  static const std::string dir = [] {
    tmp.mkdir("out");
    px::engine::set_parts_report_sink([](std::string_view, std::string_view, const std::vector<std::string>&) {});
    return tmp.str();
  }();
  const std::string archive = dir + "/in.zip";
  px::test::write_file(archive, std::string_view(reinterpret_cast<const char*>(data), size));
  px::engine::UnzipBudget budget;
  budget.max_entries = 50;
  budget.max_total_bytes = 4u << 20;
  std::vector<px::engine::UnzippedFile> files;
  px::engine::UnzipFile(archive, dir + "/out", budget, &files);
  // The names inside, as the block list judges them: base names, each once.
  std::vector<std::string> names;
  if (!px::engine::ZipMemberNames(archive, names)) __builtin_trap();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty() || names[i].find_first_of(std::string("/\\\0", 3)) != std::string::npos) __builtin_trap();
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i))
      __builtin_trap();
  }
  // Nothing lands outside the target directory, the bounds hold, no file
  // is named by the archive, and every file unpacked is one of those told
  // with an entry among the names (when its name was not cut short).
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir + "/out")) {
    if (!e.is_regular_file()) __builtin_trap();
    total += e.file_size();
    ++count;
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != name.size() - 4 || name.substr(name.size() - 4) != ".ATT")
      __builtin_trap();
  }
  if (count != files.size()) __builtin_trap();
  for (const auto& f : files)
    if (f.name.size() < 255 && std::find(names.begin(), names.end(), f.name) == names.end()) __builtin_trap();
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "out" && e.path().filename() != "in.zip") __builtin_trap();
  if (total > budget.max_total_bytes + (64u << 10)) __builtin_trap();
  fs::remove_all(dir + "/out");
  fs::create_directories(dir + "/out");
  return 0;
}
