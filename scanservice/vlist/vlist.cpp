/*
 * Fetches virus names one by one from a component object and writes them to a text file, keeping
 * the file only if the whole run succeeds. FallowbyMain settles the path and turns the result into
 * an exit code; GetVirusList does the work. It creates the object, registering the library and
 * trying once more if the class is unknown, then initialises it, opens the file and follows the
 * continuation values until one is 0. Session records what has to be undone, and its End must be
 * called on each way out, because it has no destructor.
 */
#include "scanservice/vlist/vlist.h"

#include "abi/kavvlg.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "scanservice/vlist/com.h"

namespace pxvlist {
namespace {

const char* HresultName(std::int32_t hr) {
  switch (hr) {
    case kE_FAIL:
      return "E_FAIL";
    case kE_UNEXPECTED:
      return "E_UNEXPECTED";
    case kE_INVALIDARG:
      return "E_INVALIDARG";
    default:
      return "<unknown>";
  }
}

// The object, its Initialize done or not, and the model around it.
struct Session {
  IKavvlg* object = nullptr;
  // Set only after Initialize succeeded; an object whose Initialize failed is released without
  // Uninitialize.
  bool initialized = false;
  int model_inits = 0;  // each ended once

  // The object goes before the model it was created under. Afterwards the pointer is null and the
  // counter 0, so a second call does nothing.
  void End() {
    if (object) {
      if (initialized) object->vtbl->Uninitialize(object);
      object->vtbl->Release(object);
      object = nullptr;
    }
    for (; model_inits > 0; --model_inits) pxcom::CoUninitialize();
  }
};

unsigned Hex(std::int32_t hr) { return static_cast<unsigned>(hr); }

}  // namespace

// Returns nothing: failures are only logged, and the caller learns the outcome by creating the
// object again.
void RegisterComponent(const char* library, pxscan::ComponentLog& log) {
  px::LibraryHandle lib = px::load_library(library);
  if (!lib) {
    log.LastError();
    log.Error("ERROR!!! Load library on %s failed!...Reason above", library);
    return;
  }
  auto reg = px::get_proc<DllRegisterServerFn>(lib, "DllRegisterServer");
  if (!reg) {
    log.LastError();
    log.Error("ERROR!!! Unable to get entrypoint of DLLRegisterServer %s!...Reason above", library);
  } else {
    std::int32_t hr = reg();
    // Printed as a signed decimal, unlike the other codes: 80004005 appears as -2147467259.
    if (hr < 0) log.Error("ERROR!!! Call to DLLRegisterServer %s failed with %d value!...Reason above.", library, hr);
  }
  px::free_library(lib);
}

std::int32_t GetVirusList(const std::string& output_path, pxscan::ComponentLog& log) {
  if (output_path.empty()) return kE_FAIL;
  if (!log.LoadSettings("ERROR!!! Unable to Get ParceloxDir %s. Reason above",
                        "ERROR!!! Unable to Fine ParceloxINI %s. Reason above"))
    log.set_path("vlist.log");

  std::int32_t hr = pxcom::CoInitialize();
  if (hr < 0) {
    log.Error("ERROR!!! CoInitialize Fails. Error code = %x", Hex(hr));
    // Session does not exist yet and there is nothing to undo.
    return hr;
  }
  Session s;
  s.model_inits = 1;
  void* object = nullptr;
  hr = pxcom::CoCreateInstance(kKavvlgClsid, kKavvlgIid, &object);
  if (hr == pxcom::kREGDB_E_READREGDB) {
    // Not a component to register: a registration would be written over
    // a registry that was never read.
    log.Error("ERROR!!! The registry cannot be read: %s", px::registry_diagnostic().c_str());
    log.Error("ERROR!!! CoCreateInstance Fails. Error code = %x", Hex(hr));
    s.End();
    return hr;
  }
  if (hr == kREGDB_E_CLASSNOTREG) {
    log.Error("WARNING!!! %s DLL Not Registered...Trying to Register Now", kComponentLibrary);
    RegisterComponent(kComponentLibrary, log);
    // A successful second CoInitialize needs its own CoUninitialize, so it is counted for End.
    if (pxcom::CoInitialize() >= 0) ++s.model_inits;
    hr = pxcom::CoCreateInstance(kKavvlgClsid, kKavvlgIid, &object);
  }
  if (hr < 0 || !object) {
    // Success without an object must still come back negative, or the caller would take it for a
    // count.
    if (hr >= 0) hr = kE_FAIL;
    log.Error("ERROR!!! %s DLL Not able Registered", kComponentLibrary);
    log.Error("ERROR!!! CoCreateInstance Fails. Error code = %x", Hex(hr));
    s.End();
    return hr;
  }
  s.object = static_cast<IKavvlg*>(object);

  hr = s.object->vtbl->Initialize(s.object, 0);
  if (hr < 0) {
    if (hr == kE_FAIL || hr == kE_INVALIDARG)
      log.Error("ERROR!!! Initialize Function return %s", HresultName(hr));
    else
      log.Error("ERROR!!! Initialize Function return <unknown> check the return code in the next line");
    log.Error("ERROR!!! pKavvlg->Initialize Fails. Error code = %x...Reason above", Hex(hr));
    s.End();
    return hr;
  }
  s.initialized = true;

  // Opened only after Initialize worked, because CreateAlways empties an existing file: earlier
  // failures leave an old list as it was.
  px::File out = px::File::open(output_path, px::GENERIC_WRITE, px::FILE_SHARE_NONE, px::Disposition::CreateAlways);
  if (!out) {
    log.LastError();
    log.Error("ERROR!!! CreateFile Fails. Reason above...");
    s.End();
    return kE_FAIL;
  }

  char name[kNameBufferSize];
  std::int32_t kind = 0, next = 0, count = 0;
  const char* failed = nullptr;  // the method that failed
  name[0] = '\0';
  hr = s.object->vtbl->FirstVirusName(s.object, static_cast<std::int32_t>(sizeof name), name, &kind, &next);
  if (hr < 0) failed = "FirstVirusName";
  bool written = true;
  while (!failed) {
    // Forces a terminator in case the component filled the whole buffer.
    name[sizeof name - 1] = '\0';
    if (name[0] != '\0') written = out.write(std::string(name) + "\r\n");
    if (!written) break;
    // Tested after the write, so the last name, which comes with next == 0, is not lost.
    if (next == 0) break;
    // Cleared so that a call that succeeds without setting a name does not write the previous one
    // twice.
    name[0] = '\0';
    hr = s.object->vtbl->NextVirusName(s.object, next, static_cast<std::int32_t>(sizeof name), name, &kind, &next);
    if (hr < 0) failed = "NextVirusName";
  }
  if (!failed && written) {
    hr = s.object->vtbl->VirusNamesCount(s.object, &count);
    if (hr < 0) failed = "VirusNamesCount";
  }
  if (failed || !written) {
    if (!written) {
      // A list that could not be written out is no list.
      log.LastError();
      log.Error("ERROR!!! WriteFile Fails. Reason above...");
      // Here hr still holds the success of the last component call, so it has to be replaced.
      hr = kE_FAIL;
    } else {
      log.Error("ERROR!!! %s return %s", failed, HresultName(hr));
      if (std::string(failed) == "FirstVirusName")
        log.Error("ERROR!!! pKavvlg->FirstVirusName Fails. Error code = %x..Reason above", Hex(hr));
      else
        log.Error("ERROR!!! pKavvlg->%s Fails. Error code = %x...Reason above", failed, Hex(hr));
    }
    s.End();
    // The path is copied while the file is open, and the file is closed before it is deleted.
    std::string path = out.path();
    out.close();
    px::delete_file(path);
    return hr;
  }
  s.End();
  out.close();
  // A negative count would read as a failure code to the caller.
  return count < 0 ? 0 : count;
}

int FallowbyMain(int argc, char** argv) {
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) path += ' ';
    path += argv[i];
  }
  // A longer path is cut, not refused: of 300 characters the first 259 are used.
  if (path.size() > kPathMax) path.resize(kPathMax);
  pxscan::ComponentLog log("", "vlist.log");
  if (path.empty()) {
    std::string dir = px::current_directory();
    if (dir.empty()) {
      log.Error("ERROR!!! GetCurrentDirectory Fails!!!...Reason above");
      return 1;
    }
    path = px::join_path(dir, "vlist.txt");
  }
  std::int32_t hr = GetVirusList(path, log);
  // Zero is a success: an empty database gives an empty file and exit code 0.
  if (hr < 0) {
    log.Error("ERROR!!! GetVirusList Fails..returns %x", Hex(hr));
    return 1;
  }
  log.Error("[%s]Virus List was Generated Successfully!!!", path.c_str());
  return 0;
}

}  // namespace pxvlist
