#pragma once
// The run of a differential fuzz target (splitter_diff_fuzz.cpp against
// Python's email, splitter_gmime_diff_fuzz.cpp against GMime): each input
// compared by splitdiff::Disagreements. The fuzzer goes on after a
// disagreement; with PX_DIFF_DIR set, each disagreeing message is saved
// there as <kind>-<hash>.eml and the kinds are counted in <dir>/counts.txt
// (with the messages compared and skipped; a message the splitter does not
// take apart is compared by the attachments of every reading, which are
// what is scanned). With PX_DIFF_VERBOSE set, both readings of each input
// go to stderr. Kinds: missed (the reader's attachment not found), as-body
// (found only in the first body text), name (found, but not under the
// reader's name), extra (a named attachment the reader does not show),
// unscanned (the bytes of a file the reader shows stand in no file the
// scanner is handed, whatever the other kinds say).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/mime/message_test_support.h"
#include "engine/mime/split_diff_test_support.h"

namespace px::engine {

namespace splitdiff {

inline std::map<std::string, long>& FuzzCounts() {
  static std::map<std::string, long> counts;
  return counts;
}

inline void SaveForFuzzing(const std::vector<std::string>& kinds, const std::string& message) {
  const char* dir = std::getenv("PX_DIFF_DIR");
  if (!dir) return;
  const std::size_t hash = std::hash<std::string>{}(message);
  for (const auto& kind : kinds) {
    char name[96];
    std::snprintf(name, sizeof name, "/%s-%016zx.eml", kind.c_str(), hash);
    std::ofstream(std::string(dir) + name, std::ios::binary) << message;
  }
  std::ofstream counts(std::string(dir) + "/counts.txt", std::ios::trunc);
  for (const auto& [k, n] : FuzzCounts()) counts << k << " " << n << "\n";
}

// One input of a differential fuzz target, compared with `reader`.
inline int CompareForFuzzing(MailReader& reader, const std::uint8_t* data, std::size_t size) {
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
      Disagreements(reader, *bench, message, &skipped, verbose ? &detail : nullptr, &whole);
  if (verbose) {
    std::fwrite(detail.data(), 1, detail.size(), stderr);  // names may hold a NUL
    for (const auto& k : kinds) std::fprintf(stderr, "disagreement: %s\n", k.c_str());
  }
  auto& counts = FuzzCounts();
  ++counts[skipped ? "(skipped)" : whole ? "(compared, scanned whole: against every reading)" : "(compared)"];
  for (const auto& k : kinds) ++counts[k];
  if (!kinds.empty() || counts["(compared)"] % 1000 == 0) SaveForFuzzing(kinds, message);
  return 0;
}

}  // namespace splitdiff

}  // namespace px::engine
