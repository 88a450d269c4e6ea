// A scriptable virus-list component for the exporter's failure tests. The
// environment variable PARCELOX_FAKE_VLIST holds ";"-separated settings:
//   names=A,B,C     the names it knows (default none)
//   init=HR         Initialize answers HR (hex)
//   first=HR        FirstVirusName answers HR
//   next=N:HR       NextVirusName answers HR when asked for the N-th name (1-based)
//   count=HR        VirusNamesCount answers HR
//   register=HR     DllRegisterServer answers HR (and registers only when HR >= 0)
//   calls=PATH      every call is appended to PATH, one name a line
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/test_seams.h"
#include "scanservice/vlist/kavvlg/common.h"

namespace {

// Parsed anew on each call. An item without "=" is dropped, a repeated key keeps its last value,
// and only the first "=" splits, so a value may contain more of them.
std::map<std::string, std::string> Script() {
  std::map<std::string, std::string> out;
  const char* env = px::seam::Value(px::seam::kFakeVlist);
  std::string s = env ? env : "";
  std::size_t pos = 0;
  // The last item ends at s.size(), which puts pos one past it and ends the loop.
  while (pos <= s.size()) {
    std::size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(pos, end - pos);
    auto eq = item.find('=');
    if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    pos = end + 1;
  }
  return out;
}

// Leaves `hr` untouched when the key is absent. Failure codes such as 80004005 do not fit a signed
// 32-bit number, so the text is read unsigned and then cast, giving -2147467259.
bool Scripted(const char* key, std::int32_t* hr) {
  auto s = Script();
  auto it = s.find(key);
  if (it == s.end()) return false;
  *hr = static_cast<std::int32_t>(std::strtoul(it->second.c_str(), nullptr, 16));
  return true;
}

// The stream is a temporary, closed at the end of the statement, so a line is written out before
// the call it names goes on.
void Note(const char* call) {
  auto s = Script();
  if (s.count("calls")) std::ofstream(s["calls"], std::ios::app) << call << "\n";
}

std::int32_t Initialize(IKavvlg* self, std::int32_t flags) {
  Note("Initialize");
  std::int32_t hr;
  // A scripted answer ends the call before the names are read, even a success: with init=0 the
  // object is not ready and FirstVirusName then gives kE_UNEXPECTED.
  if (Scripted("init", &hr)) return hr;
  if (flags != 0) return kE_INVALIDARG;
  auto* o = kavvlg::Self(self);
  std::string list = Script()["names"];
  std::size_t pos = 0;
  // Without the check for an empty list, no names would become one empty name.
  while (!list.empty() && pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    o->names.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  o->ready = true;
  return kS_OK;
}

std::int32_t Uninitialize(IKavvlg* self) {
  Note("Uninitialize");
  kavvlg::Self(self)->ready = false;
  return kS_OK;
}

std::int32_t First(IKavvlg* self, std::int32_t size, char* name, std::int32_t* kind, std::int32_t* next) {
  Note("FirstVirusName");
  std::int32_t hr;
  if (Scripted("first", &hr)) return hr;
  return kavvlg::CopyName(kavvlg::Self(self), 0, size, name, kind, next);
}

std::int32_t Next(IKavvlg* self, std::int32_t from, std::int32_t size, char* name, std::int32_t* kind,
                  std::int32_t* next) {
  Note("NextVirusName");
  auto s = Script();
  if (s.count("next")) {
    const std::string& v = s["next"];
    auto colon = v.find(':');
    // `from` is zero-based and the script counts from 1. next=3:80004005 therefore fires at from
    // == 2, after two names were handed out; atoi stops at the colon.
    if (colon != std::string::npos && std::atoi(v.c_str()) == from + 1)
      return static_cast<std::int32_t>(std::strtoul(v.c_str() + colon + 1, nullptr, 16));
  }
  if (from <= 0) return kE_INVALIDARG;
  return kavvlg::CopyName(kavvlg::Self(self), static_cast<std::size_t>(from), size, name, kind, next);
}

std::int32_t Count(IKavvlg* self, std::int32_t* count) {
  Note("VirusNamesCount");
  std::int32_t hr;
  if (Scripted("count", &hr)) return hr;
  if (!count) return kE_INVALIDARG;
  *count = static_cast<std::int32_t>(kavvlg::Self(self)->names.size());
  return kS_OK;
}

// Wraps the shared Release to note the call first, since the object may be deleted by it. The
// table below must name this one, not kavvlg::Release.
std::uint32_t Release(IKavvlg* self) {
  Note("Release");
  return kavvlg::Release(self);
}

const IKavvlgVtbl kTable = {kavvlg::QueryInterface, kavvlg::AddRef, Release, Initialize,
                            Uninitialize,           First,          Next,    Count};

}  // namespace

PX_EXPORT std::int32_t PxCreateComObject(const char* clsid, const char* iid, void** object) {
  return kavvlg::Create(clsid, iid, object, &kTable);
}

PX_EXPORT std::int32_t DllRegisterServer() {
  Note("DllRegisterServer");
  std::int32_t hr;
  // Only a negative code prevents the registration; with any other the real result of Register is
  // returned.
  if (Scripted("register", &hr) && hr < 0) return hr;
  return kavvlg::Register(reinterpret_cast<const void*>(&DllRegisterServer));
}
