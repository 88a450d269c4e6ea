/*
 * Resolves a class id to a library path in the registry, loads that library and lets its exported
 * factory build the object. One mutex guards the start count and the list of loaded handles, which
 * the last CoUninitialize frees, so objects must be released before it.
 */
#include "scanservice/vlist/com.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "abi/kavvlg.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/registry.h"

namespace pxcom {
namespace {

std::mutex g_mu;
int g_inits = 0;
std::vector<px::LibraryHandle> g_libraries;

// Keeps the low 16 bits under the Win32 facility: 126 becomes 0x8007007E. Zero still yields a
// failure.
std::int32_t FromWin32(std::uint32_t code) {
  return code == 0 ? kE_FAIL : static_cast<std::int32_t>(0x80070000u | (code & 0xFFFFu));
}

}  // namespace

std::int32_t CoInitialize() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_inits++ == 0 ? kS_OK : kS_FALSE;
}

void CoUninitialize() {
  std::lock_guard<std::mutex> lk(g_mu);
  // An unmatched call does nothing; after two starts, the first call only lowers the count to 1.
  if (g_inits == 0 || --g_inits > 0) return;
  for (auto lib : g_libraries) px::free_library(lib);
  g_libraries.clear();
}

std::int32_t CoCreateInstance(const char* clsid, const char* iid, void** object) {
  if (!object) return kE_POINTER;
  *object = nullptr;
  if (!clsid || !iid) return kE_INVALIDARG;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_inits == 0) return kCO_E_NOTINITIALIZED;
  }
  char key[128];
  std::snprintf(key, sizeof key, kInprocServerKeyFormat, clsid);
  auto path = px::reg_get_string(px::HKEY_CLASSES_ROOT, key, "");
  if (!path && px::reg_read_failed()) return kREGDB_E_READREGDB;
  if (!path || path->empty()) return kREGDB_E_CLASSNOTREG;
  px::LibraryHandle lib = px::load_library(*path);
  if (!lib) return FromWin32(px::last_error());
  auto create = px::get_proc<PxCreateComObjectFn>(lib, "PxCreateComObject");
  if (!create) {
    px::free_library(lib);
    return kCLASS_E_CLASSNOTAVAILABLE;
  }
  std::int32_t hr = create(clsid, iid, object);
  std::lock_guard<std::mutex> lk(g_mu);
  // Stored even when create fails, once per call, so each load gets its own free.
  g_libraries.push_back(lib);  // kept until the model ends
  return hr;
}

}  // namespace pxcom
