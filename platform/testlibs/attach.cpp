// An attach function that writes each call to the file named by PXTESTLIB_LOG
// and answers no to the attach when PXTESTLIB_REFUSE is "1".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/library.h"

namespace {
void note(const char* what) {
  const char* log = std::getenv("PXTESTLIB_LOG");
  if (!log || !*log) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}
int g_attached = 0;
}  // namespace

PX_EXPORT int PxDllMain(int reason) {
  if (reason == px::kDllProcessAttach) {
    note("attach");
    const char* refuse = std::getenv("PXTESTLIB_REFUSE");
    if (refuse && std::strcmp(refuse, "1") == 0) return 0;
    g_attached = 1;
    return 1;
  }
  note("detach");
  g_attached = 0;
  return 1;
}

PX_EXPORT int pxt_attached() { return g_attached; }
