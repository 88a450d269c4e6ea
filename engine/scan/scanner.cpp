#include "engine/scan/scanner.h"

#include <cstring>
#include <vector>

#include "abi/scan_protocol.h"
#include "engine/base/engine.h"
#include "engine/base/notice_pass.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/time_scale.h"
#include "utility/general.h"

namespace px::engine {

namespace {

constexpr std::size_t kPathBuffer = 260;

std::string SystemErrorText() {
  std::string text;
  GetLastErrorText(text, 256);
  if (text.empty()) text = px::library_error_detail();
  return text;
}

// Moves `from` to `to`; one more try after the configured wait.
bool MoveWithOneRetry(const std::string& from, const std::string& to) {
  if (px::move_file(from, to)) return true;
  px::sleep_ms(static_cast<std::uint32_t>(ScannerTimings().move_retry_ms));
  return px::move_file(from, to);
}

// Cuts a trailing four-character extension (a dot and three characters).
void CutExtension(std::string& path) {
  if (path.size() > 4 && path[path.size() - 4] == '.') path.resize(path.size() - 4);
}

void ClearEntryPoints(ScannerBinding& s) {
  s.initialize = nullptr;
  s.get_last_error = nullptr;
  s.uninitialize = nullptr;
  s.scan_and_clean = nullptr;
  s.reload = nullptr;
}

void UnloadPlugin(ScannerBinding& s) {
  if (s.plugin) px::free_library(s.plugin);
  s.plugin = nullptr;
  s.plugin_release = nullptr;
}

}  // namespace

ScannerBinding& Scanner() {
  static ScannerBinding binding;
  return binding;
}

ScannerTiming& ScannerTimings() {
  static ScannerTiming timing;
  return timing;
}

bool ScannerLoaded() { return Scanner().library != nullptr; }

std::string ScannerErrorText(std::int32_t code) {
  auto& s = Scanner();
  if (!s.get_last_error) return "";
  char text[kPathBuffer] = {};
  s.get_last_error(code, text, kPathBuffer);
  text[kPathBuffer - 1] = '\0';
  return text;
}

bool ScanServerRunning() { return px::NamedEvent::open(pxscan::kRestartEventName) != nullptr; }

namespace {

// Why PXL_Initialize failed with `result` (`text` its PXL_GetLastError text),
// in the administrator's words. The client library scans in process only
// when the server is down, so a failure with the server down is the
// server's absence first of all.
std::string InitialisationFailure(std::int32_t result, const std::string& text) {
  std::string why = ScanServerRunning()        ? "the scanning interface could not be initialised"
                    : result == kPxlServerDown ? "the scan server is not running"
                                               : "the scan server is not running, and scanning in process failed";
  if (!text.empty()) why += " (PXL_Initialize: " + text + ")";
  return why;
}

}  // namespace

void UnloadScannerLibrary() {
  auto& s = Scanner();
  if (s.library) px::free_library(s.library);
  s.library = nullptr;
  s.via_server = false;
  ClearEntryPoints(s);
}

px::LibraryHandle LoadScannerLibrary(const std::string& path, std::string& message) {
  message.clear();
  px::LibraryHandle lib = px::load_library(path);
  if (!lib) {
    message = FormatCatalogueText("Unable to load %s! %s.", {path, SystemErrorText()});
    return nullptr;
  }
  if (!px::get_proc_address(lib, "PXL_Initialize")) {
    px::free_library(lib);
    message = "Unable to do GetProcAddress for PXL_Initialize()!";
    return nullptr;
  }
  message = FormatCatalogueText("Successfully loaded %s.\n", {path});
  return lib;
}

void LoadExternalInterface(const std::string& path) {
  auto& s = Scanner();
  ClearEntryPoints(s);
  if (!s.library) {
    std::string message;
    s.library = LoadScannerLibrary(path, message);
    if (!s.library) {
      ReportMessage("xxx", "Error loading %s. %s!", path.c_str(), message.c_str());
      s.unusable = "the scanning interface " + path + " could not be loaded (" + message + ")";
      return;
    }
  }
  s.initialize = px::get_proc<PXL_InitializeFn>(s.library, "PXL_Initialize");
  if (!s.initialize) {
    px::free_library(s.library);
    s.library = nullptr;
    ReportMessage("xxx", "Unable to do GetProcAddress for PXL_Initialize()!");
    s.unusable = "the scanning interface " + path + " has no PXL_Initialize";
    return;
  }
  s.get_last_error = px::get_proc<PXL_GetLastErrorFn>(s.library, "PXL_GetLastError");
  std::string database = Engine().install_dir + "AVPLITE";
  std::int32_t result = s.initialize(database.c_str());
  if (result >= 0) {
    s.uninitialize = px::get_proc<PXL_UninitializeFn>(s.library, "PXL_Uninitialize");
    s.scan_and_clean = px::get_proc<PXL_ScanAndCleanFileFn>(s.library, "PXL_ScanAndCleanFile");
    s.reload = px::get_proc<PXL_ReloadFn>(s.library, "PXL_Reload");
    if (s.uninitialize && s.scan_and_clean) {
      s.unusable.clear();
      s.via_server = ScanServerRunning();
      return;
    }
  }
  const std::string text = ScannerErrorText(result);
  if (!text.empty()) ReportMessage("xxx", "PXL_Initialize failed: %s", text.c_str());
  s.unusable = InitialisationFailure(result, text);
  UnloadScannerLibrary();
}

void SetUpScannerBinding() {
  auto& s = Scanner();
  auto& e = Engine();
  s.set_up_attempted = false;
  s.interface_mode = 0;
  s.unusable.clear();
  const std::string value = KeyText(keys::win_ini::kExternalInterfaceDLL);
  if (value.empty() || (value[0] != '1' && value[0] != '2')) return;
  s.interface_mode = value[0] - '0';
  std::string path = px::library_file_path(e.install_dir + "BRANNOCK.DLL");
  if (!px::file_exists(path)) {
    s.unusable = "the scanning interface " + path + " is missing";
    return;
  }
  s.set_up_attempted = true;
  LoadExternalInterface(path);
  if (s.library && s.reload && e.reload_pending) {
    e.reload_pending = false;
    std::int32_t result = s.reload();
    if (result < 0) {
      std::string text = ScannerErrorText(result);
      if (!text.empty()) ReportMessage("xxx", "PXL_Reload() failed: %s", text.c_str());
    } else {
      ReportMessage("xxx", "Database Reload Successful.");
    }
  }
}

bool ReinitialiseScannerLibrary() {
  auto& s = Scanner();
  if (s.uninitialize) s.uninitialize();
  std::string database = Engine().install_dir + "AVPLITE";
  const std::int32_t rc = s.initialize ? s.initialize(database.c_str()) : -1;
  if (rc >= 0) {
    s.via_server = ScanServerRunning();
    return true;
  }
  const std::string text = ScannerErrorText(rc);
  if (!text.empty()) ReportMessage("xxx", "Re-call of PXL_Initialize failed: %s", text.c_str());
  s.unusable = InitialisationFailure(rc, text);
  UnloadScannerLibrary();
  return false;
}

void SetUpScannerBindingFor(MessageState& m) {
  auto& s = Scanner();
  const bool loaded = ScannerLoaded();
  if (m.scanner_tried || (loaded && s.via_server)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < s.next_look) {
    // Between looks: only a server seen running (the installation scans
    // through one) is looked for at once.
    if (!loaded && s.interface_mode == 0) return;
    if (!ScanServerRunning()) return;
  }
  m.scanner_tried = true;
  s.next_look = now + std::chrono::microseconds(
                          static_cast<long long>(ScannerTimings().server_look_ms * 1000.0 * px::test_time_scale()));
  if (!loaded) {
    SetUpScannerBinding();
  } else if (ScanServerRunning()) {
    // Scanning in this process for want of a server: back to the server now
    // that it runs again (the library tries the server first).
    ReinitialiseScannerLibrary();
  }
}

// ---------------------------------------------------------------------------
// Content plug-in

px::LibraryHandle LoadContentPlugin(const std::string& path, std::string& message) {
  auto& s = Scanner();
  message.clear();
  px::LibraryHandle lib = px::load_library(path);
  if (!lib) {
    message = FormatCatalogueText("Unable to load %s! %s.", {path, SystemErrorText()});
    return nullptr;
  }
  auto main_program = px::get_proc<PluginMainProgramFn>(lib, "MainProgram");
  auto init = px::get_proc<PluginInitFn>(lib, "IniteCrmDll");
  s.plugin_release = px::get_proc<PluginReleaseFn>(lib, "UnIniteCrmDll");
  if (init && init() == -1) {
    ReportMessage("xxx", "IniteCrmDLL Failed!");
    s.plugin_disabled = true;
    s.plugin_release = nullptr;
    px::free_library(lib);
    return nullptr;
  }
  if (!main_program) {
    s.plugin_release = nullptr;
    px::free_library(lib);
    message = "Unable to do GetProcAddress for MainProgram()!";
    return nullptr;
  }
  message = FormatCatalogueText("Successfully loaded %s.\n", {path});
  return lib;
}

void CallPluginMainProgram(MessageContext& context, int& result, std::string& output_path) {
  auto& s = Scanner();
  result = 0;
  output_path.clear();
  if (s.plugin_disabled) return;
  if (!s.plugin) {
    std::string path = KeyText(keys::general::kLoadDLL);
    if (path.empty()) return;
    path = px::to_native_separators(path);
    if (!px::file_exists(path)) return;
    std::string message;
    s.plugin = LoadContentPlugin(path, message);
    if (!s.plugin) {
      ReportMessage("xxx", "Error loading %s. %s!", path.c_str(), message.c_str());
      return;
    }
  }
  auto main_program = px::get_proc<PluginMainProgramFn>(s.plugin, "MainProgram");
  if (!main_program) {
    ReportMessage("xxx", "Unable to do GetProcAddress for MainProgram()!");
    UnloadPlugin(s);
    return;
  }
  const px::engine::PartNode* message_file = nullptr;
  const px::engine::PartNode* header_file = nullptr;
  for (const auto& node : context.parts) {
    if (node.kind == px::engine::kPartMessageFile && !message_file) message_file = &node;
    if (node.kind == px::engine::kPartHeaderFile && !header_file) header_file = &node;
  }
  if (!message_file || !header_file) return;
  char output[kPathBuffer] = {};
  std::string header = header_file->path;
  result = main_program(header.c_str(), static_cast<std::int32_t>(header.size()), output,
                        static_cast<std::int32_t>(kPathBuffer));
  output[kPathBuffer - 1] = '\0';
  if (result == -1) {
    s.plugin_disabled = true;
    result = 0;
    UnloadPlugin(s);
    return;
  }
  if (output[0] == '\0') return;
  std::string path = px::to_native_separators(output);
  addslash(path);
  std::string name = header;
  path += getfnptr(name);
  if (path.size() > 5 && path[path.size() - 4] == '.') {
    path.resize(path.size() - 4);
    path += ".EML";
  }
  output_path = path;
}

void ReleaseScannerBindings() {
  auto& s = Scanner();
  if (s.set_up_attempted && s.library) {
    if (s.uninitialize) s.uninitialize();
    UnloadScannerLibrary();
  }
  if (s.plugin) {
    if (s.plugin_release) s.plugin_release();
    UnloadPlugin(s);
  }
}

// ---------------------------------------------------------------------------
// Self re-scan of mail attachments

void StepBackFileTimes(const std::string& path) {
  px::File f =
      px::File::open(path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE, px::Disposition::OpenExisting);
  if (!f) return;
  std::int64_t mtime = 0;
  if (!f.get_time(&mtime)) return;
  // 100 in the high-order half of a FILETIME: 100 x 2^32 units of 100 ns.
  constexpr std::int64_t kStepNs = 100LL * (1LL << 32) * 100LL;
  f.set_time(mtime - kStepNs);
}

namespace {

// Writes what `pass` knows into the second engine's directory; a file that
// cannot be written is said, and the second engine then learns nothing.
bool HandNoticePassTo(const NoticePass& pass, const std::string& dir) {
  std::string why;
  if (WriteNoticePassFile(pass, dir, &why)) return true;
  ReportMessage("XXX", "Unable to hand the notice relays of this pass to a second run: %s!\n", why.c_str());
  px::delete_file(px::join_path(dir, kNoticePassFile));
  return false;
}

// Adds what the second engine learnt to `pass`; a file it left that cannot
// be read whole is said and changes nothing. The file goes either way.
void TakeNoticePassBack(NoticePass& pass, const std::string& dir) {
  bool present = false;
  std::string why;
  if (!ReadNoticePassFile(dir, pass, &present, &why))
    ReportMessage("XXX", "The notice relays a second run hands back cannot be read whole (%s); not taken.\n",
                  why.c_str());
  if (present) px::delete_file(px::join_path(dir, kNoticePassFile));
}

}  // namespace

void ScanAttachedMailFiles(MessageContext& context, int& changed) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& node : context.parts) {
    if (node.is_attachment != 1 || node.state == px::engine::kPartRemoved || !node.name) continue;
    px::FileStamp stamp;
    if (!px::get_file_stamp(node.path, &stamp) || stamp.size == 0) continue;
    files.emplace_back(node.path, *node.name);
  }
  for (const auto& [path, name] : files) ScanAttachedMailFile(context, path, name, changed);
}

void ScanAttachedMailFile(MessageContext& context, const std::string& file_path, const std::string& attachment_name,
                          int& changed) {
  auto& e = Engine();
  // 1. The extension is everything after the first dot.
  auto dot = attachment_name.find('.');
  if (dot == std::string::npos) return;
  std::string extension = attachment_name.substr(dot + 1);
  std::string list = KeyText(keys::general::kEmailFiles);
  if (!list.empty() && list[0] == '0') return;
  if (list.empty()) list = "EML, MSG, MES";
  bool listed = false;
  std::string item;
  for (int position = 0; position != -1 && !listed;) {
    processcommalist(list, item, position);
    if (!item.empty() && px::iequals(item, extension)) listed = true;
  }
  if (!listed) return;

  // 2. A fresh directory in the engine's work directory.
  std::string dir = px::get_temp_file_name(px::no_trailing_slash(e.work_dir), "PARCELOX");
  if (dir.empty()) return;
  px::delete_file(dir);
  CutExtension(dir);
  if (!px::create_directory(dir)) return;

  // 3. Identity of the file before the second run.
  StepBackFileTimes(file_path);
  px::FileStamp before;
  if (!px::get_file_stamp(file_path, &before)) {
    px::remove_directory(dir);
    return;
  }

  // 4. Into the directory as a mail file.
  std::string name = file_path;
  std::string target_name = getfnptr(name);
  CutExtension(target_name);
  std::string target = dir + "/" + target_name + ".MSG";
  if (!MoveWithOneRetry(file_path, target)) {
    ReportMessage("XXX", "Unable to move file & so not scanning %s\n", attachment_name.c_str());
    px::remove_directory(dir);
    return;
  }

  // 5. A second engine makes one pass over the directory (argument vector:
  // nothing from the mail reaches the command line). It is handed what
  // this pass knows of the notice relays, and hands back what it learns.
  const bool handed = context.notice_pass && HandNoticePassTo(*context.notice_pass, dir);
  startprocess(std::vector<std::string>{e.install_dir + "PARCELOX.EXE", dir}, 1);
  if (handed) TakeNoticePassBack(*context.notice_pass, dir);

  // 6. Back to the attachment's place. A second engine that could not
  // finish leaves the file waiting under its spool name: it goes back as it
  // was, and this message waits too (nothing is delivered unscanned).
  std::string waiting = target;
  waiting.back() = '$';
  if (!px::file_exists(target) && px::file_exists(waiting)) {
    if (!MoveWithOneRetry(waiting, file_path))
      ReportMessage("XXX", "Unable to move back file %s!\n", attachment_name.c_str());
    SetMessageFault(context.state, FaultKind::kNotScanned,
                    "the mail file " + attachment_name + " could not be scanned by a second run", false);
  } else if (!px::file_exists(target)) {
    ReportMessage("XXX", "%s has been removed by Parcelox.\n", attachment_name.c_str());
  } else if (!MoveWithOneRetry(target, file_path)) {
    ReportMessage("XXX", "Unable to move back file %s!\n", attachment_name.c_str());
    SetFileFault(context.state, "moving back", target, errno);
  }

  // 7. (A file that could not be moved back stays in the directory.)
  px::remove_directory(dir);
  px::FileStamp after;
  if (!px::get_file_stamp(file_path, &after) || after != before) changed = 1;
}

}  // namespace px::engine
