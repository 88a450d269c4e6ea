// libFuzzer target: the BinHex decoder of the bh tool on arbitrary text, in
// a directory of its own. What it writes stays there, within the size the
// run-length coding allows for the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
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
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) __builtin_trap();
    if (e.path().filename() != "in.hqx" && e.path().filename() != "BH.LOG") total += e.file_size();
  }
  // A run mark repeats a byte at most 255 times for two coded bytes.
  if (total > 128 * size + 1024) __builtin_trap();
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  return 0;
}
