// A scanning library for tests with the PXL_ exports of brannock.so. Its
// answers come from the seams of platform/test_seams.h:
//   kFakeScanResults  comma list of scan results, one per call (the last
//                     one repeats; default 0)
//   kFakeScanVirus    virus name handed back with a non-zero result
//   kFakeScanInit     comma list of PXL_Initialize answers, one per call
//                     (the last one repeats; default 0)
//   kFakeScanLog      file receiving one line per call
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/test_seams.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int scans = 0;
int inits = 0;

void Record(const std::string& line) {
  const char* log = px::seam::Value(px::seam::kFakeScanLog);
  if (!log) return;
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::int32_t Pick(const char* seam, int index) {
  const char* v = px::seam::Value(seam);
  if (!v) return 0;
  std::vector<std::int32_t> values;
  std::string text = v;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    values.push_back(static_cast<std::int32_t>(std::strtol(text.substr(start, comma - start).c_str(), nullptr, 0)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const auto at = static_cast<std::size_t>(index);
  return values[at < values.size() ? at : values.size() - 1];
}

}  // namespace

FAKE_EXPORT std::int32_t PXL_Initialize(const char* folder) {
  Record(std::string("init ") + (folder ? folder : ""));
  return Pick(px::seam::kFakeScanInit, inits++);
}

FAKE_EXPORT std::int32_t PXL_Uninitialize() {
  Record("uninit");
  return 0;
}

FAKE_EXPORT std::int32_t PXL_ScanAndCleanFile(const char* path, char* virus_name, const char*) {
  Record(std::string("scan ") + (path ? path : ""));
  std::int32_t r = Pick(px::seam::kFakeScanResults, scans++);
  const char* v = px::seam::Value(px::seam::kFakeScanVirus);
  if (virus_name) std::snprintf(virus_name, 260, "%s", r != 0 && v ? v : "");
  return r;
}

FAKE_EXPORT std::int32_t PXL_Reload() {
  Record("reload");
  return 0;
}

FAKE_EXPORT std::int32_t PXL_GetLastError(std::int32_t code, char* buffer, std::uint32_t size) {
  if (buffer && size) std::snprintf(buffer, size, "fake error %d", static_cast<int>(code));
  return 0;
}
