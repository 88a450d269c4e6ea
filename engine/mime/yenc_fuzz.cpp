// Fuzz target: the yEnc block reader. The input is text: from its first
// line that opens a block (or, when none does, after a begin line of our
// own), each line goes to the block, a line longer than 64 bytes in pieces
// as the mail line reader hands it on. A block never decodes more bytes
// than it was given; one decoded whole has said nothing against itself,
// one that is not says why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/mime/yenc.h"

using namespace px::engine;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  auto next_line = [&](std::string_view& line) {
    if (at >= in.size()) return false;
    std::size_t end = in.find('\n', at);
    if (end == std::string_view::npos) end = in.size();
    line = in.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    return true;
  };
  std::string begin;
  std::string_view line;
  while (begin.empty() && next_line(line))
    if (IsYencBeginLine(line)) begin = std::string(line);
  if (begin.empty()) {
    begin = "=ybegin line=64 size=" + std::to_string(size) + " name=f.bin";
    at = 0;
  }
  YencBlock block(begin);
  std::string out;
  std::size_t given = 0;
  YencBlock::Step step = YencBlock::Step::kData;
  while (step == YencBlock::Step::kData && next_line(line)) {
    for (std::size_t piece = 0; piece == 0 || piece < line.size(); piece += 64) {
      const std::string_view part = line.substr(std::min(piece, line.size()), 64);
      given += part.size();
      step = block.Line(part, piece > 0, out);
      if (step != YencBlock::Step::kData) break;
    }
    check(out.size() <= given);
    check(block.decoded() == out.size());
  }
  check(block.whole() == block.fault().empty());
  if (block.whole()) check(step == YencBlock::Step::kEnd);
  return 0;
}
