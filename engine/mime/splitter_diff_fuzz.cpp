// libFuzzer target: the splitter against Python's email package (see
// engine/mime/split_diff_test_support.h for what must agree, and
// split_diff_fuzz_support.h for what the run keeps).
#include <cstdint>

#include "engine/mime/split_diff_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* oracle = new px::engine::splitdiff::Oracle;
  return px::engine::splitdiff::CompareForFuzzing(*oracle, data, size);
}
