// Loads another library (named by PXTESTLIB_NESTED) from its attach step and
// refuses its own load when that fails, the way a client library binds its
// transport layer; frees it again on detach.
#include <cstdlib>

#include "platform/library.h"

namespace {
px::LibraryHandle g_inner = nullptr;
}

PX_EXPORT int PxDllMain(int reason) {
  if (reason == px::kDllProcessAttach) {
    const char* inner = std::getenv("PXTESTLIB_NESTED");
    g_inner = px::load_library(inner ? inner : "");
    return g_inner != nullptr;
  }
  if (g_inner) px::free_library(g_inner);
  g_inner = nullptr;
  return 1;
}

PX_EXPORT int pxt_inner_loaded() { return g_inner != nullptr; }
