#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/error.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"

namespace px {

struct LibraryModule {
  void* dl = nullptr;
  std::string path;
  long refs = 0;
};

namespace {

// The loader lock: held across the attach and detach steps, so a library
// may load other libraries (or itself) from its attach function, while other
// threads wait, as with the Win32 loader lock.
std::recursive_mutex g_loader;
std::unordered_map<void*, LibraryModule*> g_by_dl;  // guarded by g_loader
std::unordered_set<LibraryModule*> g_modules;       // guarded by g_loader

thread_local std::string t_detail;

std::string program_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string current_dir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::uint32_t code_from_dlerror(const std::string& text) {
  if (text.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
  if (text.find("No such file") != std::string::npos) return ERROR_MOD_NOT_FOUND;
  if (text.find("Permission denied") != std::string::npos) return ERROR_ACCESS_DENIED;
  return ERROR_BAD_FORMAT;
}

// Looks `name` up among the library's own exports only: dlsym would also
// answer with a symbol of one of the library's dependencies.
void* own_symbol(void* dl, const char* name) {
  ::dlerror();
  void* sym = ::dlsym(dl, name);
  if (!sym) return nullptr;
  struct link_map* mine = nullptr;
  if (::dlinfo(dl, RTLD_DI_LINKMAP, &mine) != 0 || !mine) return sym;
  Dl_info info;
  void* extra = nullptr;
  if (::dladdr1(sym, &info, &extra, RTLD_DL_LINKMAP) == 0 || !extra) return sym;
  return static_cast<struct link_map*>(extra) == mine ? sym : nullptr;
}

using DllMainFn = int (*)(int);

bool run_dll_main(void* dl, int reason) {
  auto fn = reinterpret_cast<DllMainFn>(own_symbol(dl, kDllMainName));
  if (!fn) return true;
  try {
    return fn(reason) != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string library_file_path(std::string_view name) {
  std::string p = to_native_separators(name);
  if (p.empty()) return {};
  auto slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash);
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.empty()) return {};

  if (base.back() == '.') {
    base.pop_back();  // "NAME." means: exactly this name, no extension added
  } else if (base.find('.') == std::string::npos) {
    base += ".dll";
  }
  if (iends_with(base, ".dll")) base = to_lower_ascii(base.substr(0, base.size() - 4)) + ".so";

  if (slash == std::string::npos) {
    std::string first;
    for (const std::string& d : {program_dir(), system_dir()}) {
      if (d.empty()) continue;
      std::string candidate = resolve_case(d + "/" + base);
      if (first.empty()) first = candidate;
      if (file_exists(candidate)) return candidate;
    }
    return first;
  }
  if (p[0] != '/') dir = current_dir() + (dir.empty() ? "" : "/" + dir);
  return resolve_case(dir + "/" + base);
}

LibraryHandle load_library(std::string_view name) {
  t_detail.clear();
  std::string path = library_file_path(name);
  if (path.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!file_exists(path)) {
    set_last_error(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  std::lock_guard<std::recursive_mutex> lock(g_loader);
  ::dlerror();
  void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* err = ::dlerror();
    t_detail = err ? err : "";
    set_last_error(code_from_dlerror(t_detail));
    return nullptr;
  }
  if (auto it = g_by_dl.find(dl); it != g_by_dl.end()) {
    // Already loaded: one more reference. The dynamic linker counted one
    // too; every handle we give out stands for exactly one dlopen.
    ++it->second->refs;
    set_last_error(ERROR_SUCCESS);
    return it->second;
  }

  auto* mod = new LibraryModule{dl, path, 1};
  g_by_dl[dl] = mod;
  g_modules.insert(mod);
  if (!run_dll_main(dl, kDllProcessAttach)) {
    // Refused: as on Win32 the library hears the detach at once, then it is
    // closed with every reference taken meanwhile.
    run_dll_main(dl, kDllProcessDetach);
    g_by_dl.erase(dl);
    g_modules.erase(mod);
    for (long i = 0; i < mod->refs; ++i) ::dlclose(dl);
    delete mod;
    set_last_error(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  set_last_error(ERROR_SUCCESS);
  return mod;
}

void* get_proc_address(LibraryHandle lib, std::string_view export_name) {
  void* dl = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(g_loader);
    if (!lib || !g_modules.count(lib)) {
      set_last_error(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    dl = lib->dl;
  }
  std::string name(export_name);
  void* sym = name.empty() ? nullptr : own_symbol(dl, name.c_str());
  set_last_error(sym ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
  return sym;
}

bool free_library(LibraryHandle lib) {
  std::lock_guard<std::recursive_mutex> lock(g_loader);
  if (!lib || !g_modules.count(lib) || lib->refs <= 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  void* dl = lib->dl;
  if (--lib->refs > 0) {
    ::dlclose(dl);
    return true;
  }
  run_dll_main(dl, kDllProcessDetach);
  // The detach step may have loaded the library again (a new reference).
  if (lib->refs > 0) {
    ::dlclose(dl);
    return true;
  }
  g_by_dl.erase(dl);
  g_modules.erase(lib);
  delete lib;
  ::dlclose(dl);
  return true;
}

std::string library_path(LibraryHandle lib) {
  std::lock_guard<std::recursive_mutex> lock(g_loader);
  return lib && g_modules.count(lib) ? lib->path : std::string();
}

std::string library_error_detail() { return t_detail; }

}  // namespace px
