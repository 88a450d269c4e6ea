// Fuzz target: iCalendar text read for the files it carries inline, fed
// whole and in pieces of sizes the input chooses: both readings give the
// same files, names and base64 text, within the bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/calendar.h"

using namespace px::engine;

namespace {

struct File {
  std::vector<std::string> names;
  std::string base64;
  bool ended = false;
  bool operator==(const File&) const = default;
};

std::vector<File> Read(std::string_view text, std::string_view steps) {
  std::vector<File> files;
  CalendarReader::Handler h;
  h.begin = [&](const std::vector<std::string>& names) {
    if (!files.empty() && !files.back().ended) std::abort();  // one file at a time
    files.push_back({names, "", false});
  };
  h.data = [&](std::string_view chars) {
    if (files.empty() || files.back().ended || chars.empty()) std::abort();
    files.back().base64 += chars;
  };
  h.end = [&] {
    if (files.empty() || files.back().ended) std::abort();
    files.back().ended = true;
  };
  CalendarReader reader(h);
  std::size_t at = 0, step = 0;
  while (at < text.size()) {
    std::size_t n = steps.empty() ? text.size() : 1 + static_cast<unsigned char>(steps[step++ % steps.size()]) % 7;
    if (n > text.size() - at) n = text.size() - at;
    reader.Feed(text.substr(at, n));
    at += n;
  }
  reader.Finish();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<File> whole = Read(in, {});
  if (Read(in, in.substr(0, 16)) != whole) std::abort();
  std::size_t total = 0;
  for (const File& f : whole) {
    if (!f.ended) std::abort();
    for (const std::string& n : f.names)
      if (n.empty() || n.size() > 2 * kCalendarValueMax) std::abort();
    if (f.base64.find('\n') != std::string::npos) std::abort();  // a line end is never data
    total += f.base64.size();
  }
  if (total > size) std::abort();
  return 0;
}
