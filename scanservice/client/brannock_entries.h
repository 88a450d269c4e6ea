#pragma once
// brannock.so loaded the way the engine loads it, for the programs and tests
// that drive it from outside the engine: the library and its entry points.
#include <string>

#include "abi/brannock.h"
#include "platform/library.h"

struct BrannockEntries {
  px::Library lib;
  PXL_InitializeFn init = nullptr;
  PXL_UninitializeFn uninit = nullptr;
  PXL_ScanAndCleanFileFn scan = nullptr;
  PXL_ReloadFn reload = nullptr;
  PXL_TerminateServerFn terminate = nullptr;
  PXL_GetLastErrorFn text = nullptr;

  // Loads "<install>/brannock.dll" and looks up its entry points (those it
  // lacks stay null); false when the library does not load.
  bool load(const std::string& install) {
    if (!lib.load(install + "/brannock.dll")) return false;
    init = lib.proc<PXL_InitializeFn>("PXL_Initialize");
    uninit = lib.proc<PXL_UninitializeFn>("PXL_Uninitialize");
    scan = lib.proc<PXL_ScanAndCleanFileFn>("PXL_ScanAndCleanFile");
    reload = lib.proc<PXL_ReloadFn>("PXL_Reload");
    terminate = lib.proc<PXL_TerminateServerFn>("PXL_TerminateServer");
    text = lib.proc<PXL_GetLastErrorFn>("PXL_GetLastError");
    return true;
  }
  // Every entry point is there.
  bool complete() const { return init && uninit && scan && reload && terminate && text; }
  // Unloads the library; the entry points become null.
  void unload() {
    lib.reset();
    init = nullptr;
    uninit = nullptr;
    scan = nullptr;
    reload = nullptr;
    terminate = nullptr;
    text = nullptr;
  }
};
