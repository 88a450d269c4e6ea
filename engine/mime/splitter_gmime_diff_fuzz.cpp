// libFuzzer target: the splitter against GMime, a second mail reader (see
// gmime_reader_test_support.h; what must agree is in
// split_diff_test_support.h, what the run keeps in
// split_diff_fuzz_support.h). Built only where GMime is installed.
#include <cstdint>

#include "engine/mime/gmime_reader_test_support.h"
#include "engine/mime/split_diff_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* reader = new px::engine::splitdiff::GMimeReader;
  return px::engine::splitdiff::CompareForFuzzing(*reader, data, size);
}
