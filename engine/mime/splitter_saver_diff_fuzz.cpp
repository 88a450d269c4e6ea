// libFuzzer target: the splitter against an unpacker that saves every part
// of a message as a file (saver_reader_test_support.h), PX_SAVER naming
// which: ripmime (the default), munpack or reformime. Each input runs the
// saver as a program, so this target is for replaying a corpus
// (-runs=0 <folder>) more than for a long run; what the run keeps is in
// split_diff_fuzz_support.h.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/mime/saver_reader_test_support.h"
#include "engine/mime/split_diff_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* reader = [] {
    const char* named = std::getenv("PX_SAVER");
    const std::string saver = named ? named : "ripmime";
    return new px::engine::splitdiff::SaverReader(saver == "munpack"     ? px::engine::splitdiff::Saver::kMunpack
                                                  : saver == "reformime" ? px::engine::splitdiff::Saver::kReformime
                                                                         : px::engine::splitdiff::Saver::kRipmime);
  }();
  return px::engine::splitdiff::CompareForFuzzing(*reader, data, size);
}
