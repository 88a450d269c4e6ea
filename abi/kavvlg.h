#pragma once
// The virus-list component of the outside anti-virus engine ("kavvlg.dll",
// on this system kavvlg.so) and the small in-process component model through
// which the exporter reaches it.
//
// Component model: a class is registered under HKEY_CLASSES_ROOT
// "CLSID\{class id}\InprocServer32", whose default value is the path of the
// library that implements it. The library exports
//   PxCreateComObject(class id, interface id, object out) -> HRESULT
// which hands out an object whose first member points at its function
// table, and DllRegisterServer, which writes that registry entry for the
// library's own path. Objects are reference-counted through AddRef/Release.
#include <cstdint>

extern "C" {

struct IKavvlg;

// Function table of the virus-list interface, in interface order.
struct IKavvlgVtbl {
  // The three standard methods.
  std::int32_t (*QueryInterface)(IKavvlg* self, const char* iid, void** object);
  std::uint32_t (*AddRef)(IKavvlg* self);
  std::uint32_t (*Release)(IKavvlg* self);
  // Prepares the list (argument 0).
  std::int32_t (*Initialize)(IKavvlg* self, std::int32_t flags);
  // Drops what Initialize prepared; called before the object is released.
  std::int32_t (*Uninitialize)(IKavvlg* self);
  // The first name into `name` (at most size - 1 characters and a NUL).
  // `kind` receives the name's record kind (0 for every name here);
  // `next` the continuation value, 0 when there are no more names.
  std::int32_t (*FirstVirusName)(IKavvlg* self, std::int32_t size, char* name, std::int32_t* kind, std::int32_t* next);
  // The name at continuation value `from`.
  std::int32_t (*NextVirusName)(IKavvlg* self, std::int32_t from, std::int32_t size, char* name, std::int32_t* kind,
                                std::int32_t* next);
  std::int32_t (*VirusNamesCount)(IKavvlg* self, std::int32_t* count);
};

struct IKavvlg {
  const IKavvlgVtbl* vtbl;
};

typedef std::int32_t (*PxCreateComObjectFn)(const char* clsid, const char* iid, void** object);
typedef std::int32_t (*DllRegisterServerFn)();
}

inline constexpr const char* kKavvlgClsid = "{5A61B58E-2B0A-4B67-A882-FFC6FEAF12EE}";
inline constexpr const char* kKavvlgIid = "{D79B0E2B-09E5-46CB-B1F3-69955AF109FA}";
inline constexpr const char* kUnknownIid = "{00000000-0000-0000-C000-000000000046}";

// HRESULT values of the component model.
inline constexpr std::int32_t kS_OK = 0;
inline constexpr std::int32_t kS_FALSE = 1;
inline constexpr std::int32_t kE_FAIL = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kE_UNEXPECTED = static_cast<std::int32_t>(0x8000FFFFu);
inline constexpr std::int32_t kE_INVALIDARG = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kE_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t kE_POINTER = static_cast<std::int32_t>(0x80004003u);
inline constexpr std::int32_t kREGDB_E_CLASSNOTREG = static_cast<std::int32_t>(0x80040154u);
inline constexpr std::int32_t kCLASS_E_CLASSNOTAVAILABLE = static_cast<std::int32_t>(0x80040111u);
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
inline constexpr std::int32_t kE_MODNOTFOUND = static_cast<std::int32_t>(0x8007007Eu);

// Registry key of a class's library.
inline constexpr const char* kInprocServerKeyFormat = "CLSID\\%s\\InprocServer32";
