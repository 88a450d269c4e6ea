// A content plug-in for tests, scripted through the seams of
// platform/test_seams.h. Every call is appended as one line to the file
// named by kFakeCrmLog; kFakeCrmInit and kFakeCrmResult give the answers of
// IniteCrmDll and MainProgram (default 0), kFakeCrmOutput the folder
// MainProgram hands back (default none).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/test_seams.h"

#define CRM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Record(const char* what, const char* detail = "") {
  const char* log = px::seam::Value(px::seam::kFakeCrmLog);
  if (!log) return;
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s%s%s\n", what, *detail ? " " : "", detail);
    std::fclose(f);
  }
}

std::int32_t Answer(const char* seam) {
  const char* v = px::seam::Value(seam);
  return v ? static_cast<std::int32_t>(std::atoi(v)) : 0;
}

}  // namespace

CRM_EXPORT std::int32_t IniteCrmDll() {
  Record("IniteCrmDll");
  return Answer(px::seam::kFakeCrmInit);
}

CRM_EXPORT std::int32_t MainProgram(const char* header_path, std::int32_t length, char* output, std::int32_t size) {
  char detail[600];
  std::snprintf(detail, sizeof detail, "%s %d", header_path ? header_path : "(null)", static_cast<int>(length));
  Record("MainProgram", detail);
  const char* out = px::seam::Value(px::seam::kFakeCrmOutput);
  if (out && output && size > 0) {
    std::strncpy(output, out, static_cast<std::size_t>(size) - 1);
    output[size - 1] = '\0';
  }
  return Answer(px::seam::kFakeCrmResult);
}

CRM_EXPORT void UnIniteCrmDll() { Record("UnIniteCrmDll"); }
