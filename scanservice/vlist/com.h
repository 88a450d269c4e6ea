#pragma once
// The small in-process component model the exporter uses to reach the
// anti-virus engine's virus-list component (see abi/kavvlg.h): classes are
// found through HKEY_CLASSES_ROOT "CLSID\{id}\InprocServer32".
#include <cstdint>

namespace pxcom {

// Starts the model for this process: S_OK the first time, S_FALSE when it
// is already started.
std::int32_t CoInitialize();
// Ends one CoInitialize; the last one unloads the component libraries.
void CoUninitialize();
// The registry cannot be read: whether a class is registered is not known.
inline constexpr std::int32_t kREGDB_E_READREGDB = static_cast<std::int32_t>(0x80040150u);

// Creates an object of class `clsid` with interface `iid`:
// REGDB_E_CLASSNOTREG when the class has no library registered,
// REGDB_E_READREGDB when the registry cannot be read, the
// HRESULT of the failed load when its library cannot be loaded, otherwise
// what the library answers. CO_E_NOTINITIALIZED without CoInitialize.
std::int32_t CoCreateInstance(const char* clsid, const char* iid, void** object);

inline constexpr std::int32_t kCO_E_NOTINITIALIZED = static_cast<std::int32_t>(0x800401F0u);

}  // namespace pxcom
