#pragma once
// Run-time loading of shared libraries with the rules of Win32 LoadLibrary:
//
//  - "NAME.DLL" is the file `name.so` in the same directory, found whatever
//    its letter case; a name without any extension gets ".dll" first, as
//    LoadLibrary does. Other names are taken as they are (case-insensitively).
//  - A library is opened by absolute path. A bare file name is looked up in
//    the program's own directory and then in the system directory; a relative
//    path with a directory part is taken from the working directory. The
//    dynamic linker's own search path is never used.
//  - After opening, the library's attach function `PxDllMain(1)` runs once
//    (when it exports one); an answer of 0 refuses the load: the library is
//    told `PxDllMain(0)` at once, closed again, and the load fails with
//    ERROR_DLL_INIT_FAILED. Before the last reference is freed, `PxDllMain(0)`
//    runs. (Libraries pulled in as link-time dependencies are not attached;
//    nothing runs at process exit for libraries still loaded.)
//  - Loading the same file again gives the same handle and only counts a
//    reference; the attach step runs once per real load.
//  - Exports are looked up by their unmangled name in the library itself
//    (not in the libraries it depends on).
//
// Failures record a Win32 last error: ERROR_MOD_NOT_FOUND (file or one of
// its dependencies missing), ERROR_BAD_FORMAT (not a loadable library),
// ERROR_PROC_NOT_FOUND (no such export), ERROR_DLL_INIT_FAILED (the attach
// step said no), ERROR_INVALID_HANDLE (not a loaded library).
//
// A library author writes:
//   PX_EXPORT int PxDllMain(int reason) { ... return 1; }
//   PX_EXPORT int PXL_Initialize(const char* dir) { ... }
#include <string>
#include <string_view>
#include <utility>

#if defined(__cplusplus)
#define PX_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PX_EXPORT __attribute__((visibility("default")))
#endif

namespace px {

// Reasons passed to a library's attach function.
inline constexpr int kDllProcessDetach = 0;
inline constexpr int kDllProcessAttach = 1;

// Name of the attach function a library may export:
//   extern "C" int PxDllMain(int reason);   nonzero = yes
inline constexpr const char* kDllMainName = "PxDllMain";

// Opaque handle of a loaded library (the HMODULE of this platform).
struct LibraryModule;
using LibraryHandle = LibraryModule*;

// The file a library name stands for, by the naming rules above (empty when
// the name is empty). Does not check that the file can be loaded.
std::string library_file_path(std::string_view name);

// LoadLibrary: nullptr and a last error on failure.
LibraryHandle load_library(std::string_view name);

// GetProcAddress: nullptr and ERROR_PROC_NOT_FOUND / ERROR_INVALID_HANDLE.
void* get_proc_address(LibraryHandle lib, std::string_view export_name);

// FreeLibrary: drops one reference; the last one runs the detach step and
// closes the library. False (ERROR_INVALID_HANDLE) for an unknown handle.
bool free_library(LibraryHandle lib);

// Absolute path the handle was loaded from ("" for an unknown handle).
std::string library_path(LibraryHandle lib);

// The dynamic linker's text for the calling thread's last failed load
// (for logs; empty when the failure had no such text).
std::string library_error_detail();

// Typed export lookup: auto f = get_proc<int (*)(const char*)>(h, "Init");
template <typename Fn>
Fn get_proc(LibraryHandle lib, std::string_view export_name) {
  return reinterpret_cast<Fn>(get_proc_address(lib, export_name));
}

// Owns one reference to a loaded library.
class Library {
 public:
  Library() = default;
  explicit Library(std::string_view name) : handle_(load_library(name)) {}
  ~Library() { reset(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  Library& operator=(Library&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, nullptr);
    }
    return *this;
  }

  // Loads `name` in place of what was held; false on failure (last error set).
  bool load(std::string_view name) {
    reset();
    handle_ = load_library(name);
    return handle_ != nullptr;
  }
  bool loaded() const { return handle_ != nullptr; }
  explicit operator bool() const { return loaded(); }
  LibraryHandle handle() const { return handle_; }
  void* proc(std::string_view export_name) const { return get_proc_address(handle_, export_name); }
  template <typename Fn>
  Fn proc(std::string_view export_name) const {
    return get_proc<Fn>(handle_, export_name);
  }
  // Gives up ownership without freeing.
  LibraryHandle release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_) free_library(std::exchange(handle_, nullptr));
  }

 private:
  LibraryHandle handle_ = nullptr;
};

}  // namespace px
