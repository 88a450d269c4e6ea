// libFuzzer target: the BinHex decoder of the bh tool on arbitrary text, in
// a directory of its own. What it writes stays there, within the size the
// run-length coding allows for the input.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#define main bh_tool_main
#include "outside/bh.cpp"
#undef main

#include "platform/testsupport.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const px::test::TempDir tmp("bh-fuzz");
  static const std::string dir = [] {
    if (::chdir(tmp.str().c_str()) != 0) __builtin_trap();
    return tmp.str();
  }();
  const std::string input = dir + "/in.hqx";
  px::test::write_file(input, std::string_view(reinterpret_cast<const char*>(data), size));
  Decode(input.c_str());
  // Every file it writes is one the log tells (the decoded file, a further
  // fork), so that the engine takes each; each told is there.
  const std::string log = px::test::read_file(dir + "/BH.LOG");
  std::set<std::string> told;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.rfind("filename:", 0) == 0) told.insert(line.substr(9));
    if (line.rfind("fork:", 0) == 0 || line.rfind("rsrc:", 0) == 0) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) __builtin_trap();
      told.insert(line.substr(5, tab - 5));
    }
  }
  std::uintmax_t total = 0;
  std::size_t written = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) __builtin_trap();
    const std::string name = e.path().filename().string();
    if (name == "in.hqx" || name == "BH.LOG") continue;
    total += e.file_size();
    ++written;
    if (told.count(name) == 0) __builtin_trap();
  }
  if (written != told.size()) __builtin_trap();
  // A run mark repeats a byte at most 255 times for two coded bytes.
  if (total > 128 * size + 1024) __builtin_trap();
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  return 0;
}
