// libFuzzer target over the whole splitter: message bytes in (header pass
// with the real header handlers, then the split), part files out, then the
// rebuild of the message from its parts; a message the splitter does not
// take apart is read every way mail readers read it instead.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/mime/message_test_support.h"
#include "engine/mime/rebuild.h"
#include "engine/mime/split_test_support.h"

using namespace px::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SplitBench* bench = [] {
    auto* b = new SplitBench("splitfuzz-" + std::to_string(::getpid()));
    CurrentMessage().split_timing.ms = 0;
    px::engine::set_parts_report_sink([](std::string_view, std::string_view, const std::vector<std::string>&) {});
    return b;
  }();
  const std::string message(reinterpret_cast<const char*>(data), size);
  // Every piece lives in the work directory under a name of its own.
  auto pieces_in_work = [] {
    for (const auto& n : px::engine::part_list()) {
      const bool file = n.kind == px::engine::kPartBodyText || n.kind == px::engine::kPartAttachment ||
                        n.kind >= px::engine::kTnefHead;
      if (file && n.path.rfind(bench->work() + "/", 0) != 0) __builtin_trap();
    }
  };
  const bool loaded = bench->Load(message);
  SplitResult r;
  if (loaded) {
    r = SplitMessage(CurrentMessage(), bench->work());
    if (!r.started) __builtin_trap();
    pieces_in_work();
  }
  if (!loaded || !r.not_split.empty()) {
    px::engine::part_list().Release(false);
    AddAttachmentsOfEveryReading(CurrentMessage(), bench->work());
    pieces_in_work();
  } else {
    RebuildMessage(CurrentMessage(), bench->spool(), false, false, SpoolMode::kSmtpSpool);
  }
  bench->Reset();
  return 0;
}
