// The engine vendor's virus-list component on this system: the names of
// the signatures in the ClamAV database folder of the anti-virus engine, in
// the order the engine loads them (each name once).
#include <clamav.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/files.h"
#include "platform/test_seams.h"
#include "scanservice/vlist/kavvlg/common.h"

namespace {

// The database folder: PARCELOX_AVENGINE_DBDIR, else the engine's folder in the
// registry (HKLM SOFTWARE\Tarnbridge AVPLitePATH, then Path).
std::string DatabaseFolder() {
  // A non-null override is returned as it stands, ahead of the registry; if it is empty,
  // Initialize fails on it like on a missing folder.
  if (const char* env = px::seam::Value(px::seam::kAvEngineDbDir)) return env;
  for (const char* value : {"AVPLitePATH", "Path"}) {
    // An empty value counts as absent, so the loop goes on to the second name.
    auto v = px::reg_get_string(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", value);
    if (v && !v->empty()) return *v;
  }
  return "";
}

// State handed to libclamav as the callback's context. The set only detects repeats; the vector
// keeps the load order, which a sorted set would lose.
struct Collector {
  std::vector<std::string>* names;
  std::set<std::string> seen;
};

// libclamav calls this during cl_load, before it takes a signature in; a non-zero answer would
// make it skip that signature.
int OnSignature(const char* /*type*/, const char* name, unsigned int /*custom*/, void* context) {
  auto* c = static_cast<Collector*>(context);
  // The insert reports whether the name was new: A, B, A leaves A, B in the list.
  if (name && *name && c->seen.insert(name).second) c->names->push_back(name);
  return 0;  // load it
}

// Builds the whole list at once, so First, Next and Count later read memory and need no engine.
std::int32_t Initialize(IKavvlg* self, std::int32_t flags) {
  if (flags != 0) return kE_INVALIDARG;
  auto* o = kavvlg::Self(self);
  std::string dir = DatabaseFolder();
  if (dir.empty() || !px::directory_exists(dir)) return kE_FAIL;
  static std::once_flag once;
  static bool cl_ok = false;
  std::call_once(once, [] { cl_ok = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS; });
  if (!cl_ok) return kE_FAIL;
  cl_engine* engine = cl_engine_new();
  if (!engine) return kE_FAIL;
  o->names.clear();
  // Lives on the stack and points into the object, so it must outlast cl_load, which is where the
  // callback uses it.
  Collector c{&o->names, {}};
  cl_engine_set_clcb_sigload(engine, OnSignature, &c);
  unsigned int sigs = 0;
  cl_error_t rc = cl_load(dir.c_str(), engine, &sigs, CL_DB_STDOPT);
  // The names were copied into strings, so the engine can go now, before the result is checked and
  // on both outcomes.
  cl_engine_free(engine);
  if (rc != CL_SUCCESS) {
    o->names.clear();
    return kE_FAIL;
  }
  o->ready = true;
  return kS_OK;
}

std::int32_t Uninitialize(IKavvlg* self) {
  auto* o = kavvlg::Self(self);
  o->names.clear();
  o->ready = false;
  return kS_OK;
}

std::int32_t First(IKavvlg* self, std::int32_t size, char* name, std::int32_t* kind, std::int32_t* next) {
  return kavvlg::CopyName(kavvlg::Self(self), 0, size, name, kind, next);
}

// `from` is the zero-based index the previous call gave as `next`. With three names First gives 1,
// Next(1) gives 2 and Next(2) gives 0, the end mark, which is why 0 is refused here.
std::int32_t Next(IKavvlg* self, std::int32_t from, std::int32_t size, char* name, std::int32_t* kind,
                  std::int32_t* next) {
  if (from <= 0) return kE_INVALIDARG;
  return kavvlg::CopyName(kavvlg::Self(self), static_cast<std::size_t>(from), size, name, kind, next);
}

std::int32_t Count(IKavvlg* self, std::int32_t* count) {
  auto* o = kavvlg::Self(self);
  if (!count) return kE_INVALIDARG;
  if (!o->ready) return kE_UNEXPECTED;
  *count = static_cast<std::int32_t>(o->names.size());
  return kS_OK;
}

const IKavvlgVtbl kTable = {
    kavvlg::QueryInterface, kavvlg::AddRef, kavvlg::Release, Initialize, Uninitialize, First, Next, Count};

}  // namespace

PX_EXPORT std::int32_t PxCreateComObject(const char* clsid, const char* iid, void** object) {
  return kavvlg::Create(clsid, iid, object, &kTable);
}

PX_EXPORT std::int32_t DllRegisterServer() {
  // The address of a function in this library lets dladdr find the path to register.
  return kavvlg::Register(reinterpret_cast<const void*>(&DllRegisterServer));
}
