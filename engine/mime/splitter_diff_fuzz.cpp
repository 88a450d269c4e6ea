// libFuzzer target: the splitter against Python's email package (see
// engine/mime/split_diff_test_support.h for what must agree). The fuzzer goes on
// after a disagreement; with PX_DIFF_DIR set, each disagreeing message is
// saved there as <kind>-<hash>.eml and the kinds are counted in
// <dir>/counts.txt (with the messages compared and skipped; a message the
// splitter does not take apart is compared by the attachments of every
// reading, which are what is scanned). Kinds:
// missed (Python's attachment not found), as-body (found only in the
// first body text), name (found, but not under Python's name), extra (a
// named attachment Python does not show), unscanned (the bytes of a file
// Python shows stand in no file the scanner is handed, whatever the other
// kinds say).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "engine/mime/message_test_support.h"
#include "engine/mime/split_diff_test_support.h"

using namespace px::engine;

namespace {

std::map<std::string, long>& Counts() {
  static std::map<std::string, long> counts;
  return counts;
}

void Save(const std::vector<std::string>& kinds, const std::string& message) {
  const char* dir = std::getenv("PX_DIFF_DIR");
  if (!dir) return;
  const std::size_t hash = std::hash<std::string>{}(message);
  for (const auto& kind : kinds) {
    char name[96];
    std::snprintf(name, sizeof name, "/%s-%016zx.eml", kind.c_str(), hash);
    std::ofstream(std::string(dir) + name, std::ios::binary) << message;
  }
  std::ofstream counts(std::string(dir) + "/counts.txt", std::ios::trunc);
  for (const auto& [k, n] : Counts()) counts << k << " " << n << "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* oracle = new splitdiff::Oracle;
  static SplitBench* bench = [] {
    auto* b = new SplitBench("splitdiff-" + std::to_string(::getpid()));
    CurrentMessage().split_timing.ms = 0;
    px::engine::set_parts_report_sink([](std::string_view, std::string_view, const std::vector<std::string>&) {});
    return b;
  }();
  if (size > 256 * 1024) return 0;
  const std::string message(reinterpret_cast<const char*>(data), size);
  bool skipped = true, whole = false;
  std::string detail;
  const bool verbose = std::getenv("PX_DIFF_VERBOSE") != nullptr;
  const std::vector<std::string> kinds =
      splitdiff::Disagreements(*oracle, *bench, message, &skipped, verbose ? &detail : nullptr, &whole);
  if (verbose) {
    std::fwrite(detail.data(), 1, detail.size(), stderr);  // names may hold a NUL
    for (const auto& k : kinds) std::fprintf(stderr, "disagreement: %s\n", k.c_str());
  }
  ++Counts()[skipped ? "(skipped)" : whole ? "(compared, scanned whole: against every reading)" : "(compared)"];
  for (const auto& k : kinds) ++Counts()[k];
  if (!kinds.empty() || Counts()["(compared)"] % 1000 == 0) Save(kinds, message);
  return 0;
}
