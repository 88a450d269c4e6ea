#pragma once
// What both virus-list component stand-ins share: the object with its
// reference count and name list, the class check and the registration.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi/kavvlg.h"
#include "platform/library.h"
#include "platform/path_case.h"
#include "platform/registry.h"

namespace kavvlg {

struct Object {
  IKavvlg base;
  std::atomic<std::uint32_t> refs{1};
  std::vector<std::string> names;
  bool ready = false;
};

inline Object* Self(IKavvlg* p) { return reinterpret_cast<Object*>(p); }

inline std::int32_t QueryInterface(IKavvlg* self, const char* iid, void** object) {
  if (!object) return kE_POINTER;
  *object = nullptr;
  if (!iid || !(px::iequals(iid, kKavvlgIid) || px::iequals(iid, kUnknownIid))) return kE_NOINTERFACE;
  Self(self)->refs++;
  *object = self;
  return kS_OK;
}

inline std::uint32_t AddRef(IKavvlg* self) { return ++Self(self)->refs; }

inline std::uint32_t Release(IKavvlg* self) {
  std::uint32_t left = --Self(self)->refs;
  if (left == 0) delete Self(self);
  return left;
}

// Copies name `index` of the list; `next` becomes the continuation value.
inline std::int32_t CopyName(Object* o, std::size_t index, std::int32_t size, char* name, std::int32_t* kind,
                             std::int32_t* next) {
  if (!name || size <= 0 || !kind || !next) return kE_INVALIDARG;
  if (!o->ready) return kE_UNEXPECTED;
  *kind = 0;
  if (index >= o->names.size()) {
    name[0] = '\0';
    *next = 0;
    return o->names.empty() ? kS_FALSE : kE_INVALIDARG;
  }
  std::snprintf(name, static_cast<std::size_t>(size), "%s", o->names[index].c_str());
  *next = index + 1 < o->names.size() ? static_cast<std::int32_t>(index + 1) : 0;
  return kS_OK;
}

// The object of `clsid`/`iid` with table `vtbl`.
inline std::int32_t Create(const char* clsid, const char* iid, void** object, const IKavvlgVtbl* vtbl) {
  if (!object) return kE_POINTER;
  *object = nullptr;
  if (!clsid || !px::iequals(clsid, kKavvlgClsid)) return kCLASS_E_CLASSNOTAVAILABLE;
  if (!iid || !(px::iequals(iid, kKavvlgIid) || px::iequals(iid, kUnknownIid))) return kE_NOINTERFACE;
  auto* o = new Object;
  o->base.vtbl = vtbl;
  *object = o;
  return kS_OK;
}

// Writes the class's registry entry for the library that holds `symbol`.
inline std::int32_t Register(const void* symbol) {
  Dl_info info;
  if (::dladdr(symbol, &info) == 0 || !info.dli_fname) return kE_FAIL;
  char key[128];
  std::snprintf(key, sizeof key, kInprocServerKeyFormat, kKavvlgClsid);
  return px::reg_set_string(px::HKEY_CLASSES_ROOT, key, "", info.dli_fname) ? kS_OK : kE_FAIL;
}

}  // namespace kavvlg
