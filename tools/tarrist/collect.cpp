#include "tools/tarrist/collect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/sysroot.h"
#include "platform/text.h"
#include "tools/tarrist/redact.h"
#include "utility/setting_catalogue.h"

namespace px::tarrist {

namespace {

bool isPattern(const std::string& item) { return base_name(item).find_first_of("*?") != std::string::npos; }

// A directory named by a setting: trailing separators dropped, a relative
// one taken in the program's directory (the collector's current one).
std::string settingDirectory(std::string dir, const std::string& appDir) {
  dir = no_trailing_slash(trim(dir));
  if (!dir.empty() && dir.front() != '/') dir = appDir + dir;
  return dir;
}

bool anyFileMatches(const std::string& pattern) {
  for (const FindData& f : list_directory(pattern))
    if (!f.is_directory) return true;
  return false;
}

}  // namespace

void Selection::add(const std::string& item) {
  for (const std::string& have : items_)
    if (have == item) return;
  items_.push_back(item);
}

void Selection::addPattern(const std::string& pattern, const CollectOptions& options) {
  for (const std::string& have : items_)
    if (have == pattern) return;
  if (!anyFileMatches(pattern)) return;
  if (options.status) options.status("Adding " + pattern + " to debug...");
  items_.push_back(pattern);
}

std::string FindRegistryEditor() {
  for (const std::string& dir : {windows_dir(), system_dir()}) {
    const std::string path = resolve_case(join_path(dir, "regedit"));
    if (file_exists(path)) return path;
  }
  return {};
}

bool ExportRegistry(const std::string& file, const std::string& key, const CollectOptions& options, int waitMs) {
  const std::string regedit = FindRegistryEditor();
  if (regedit.empty()) return false;
  StartOptions start;
  start.working_dir = options.appDir;
  Process child = Process::start({regedit, "/E", file, key}, start);
  if (!child) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (child.wait(50) == WaitResult::Timeout) {
    if (options.pump) options.pump();
    if (std::chrono::steady_clock::now() >= deadline) {
      // A hung export is given up; the editor writes its file whole or not
      // at all, so nothing half-written is left behind.
      child.terminate(1);
      child.wait();
      return false;
    }
  }
  std::uint32_t code = 1;
  return child.exit_code(&code) && code == 0 && file_exists(file);
}

Selection SelectFiles(const CollectOptions& options) {
  Selection s;
  const std::string& app = options.appDir;
  const SettingFiles files(app);
  const SettingReader reader = files.Reader();
  const std::string windows = windows_dir();

  // Step 3: the report directory's texts and logs, the installation's own
  // files, the maker's Winsock layer.
  const std::string reportDir = settingDirectory(ReadText(keys::general::kReportDirectory, reader), app);
  if (!reportDir.empty() && directory_exists(reportDir)) {
    s.addPattern(join_path(reportDir, "*.txt"), options);
    s.addPattern(join_path(reportDir, "*.log"), options);
  }
  for (const char* pattern : {"*.txt", "*.ini", "*.dat"}) s.addPattern(app + pattern, options);
  const std::string winsock = resolve_case(join_path(windows, "tbntsp.dll"));
  if (file_exists(winsock)) s.add(winsock);

  // Step 4: the G DATA settings.
  const std::string gdata = app + "GDATA.Reg";
  if (ExportRegistry(gdata, "HKEY_LOCAL_MACHINE\\SOFTWARE\\G DATA", options)) s.add(gdata);

  // Step 5: the Windows directory's logs and WIN.INI, as they are.
  for (const char* name : {"Mail*.log", "Ivrel*.log", "inst*.log", "win.ini"}) s.add(join_path(windows, name));

  // Step 6: the product's registry tree.
  const std::string product = app + "Parcelox.reg";
  if (ExportRegistry(product, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge", options)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (file_exists(product)) s.add(product);
  }

  // Steps 7 and 8: the mail server of the installed edition.
  const std::string edition = trim(ReadText(keys::general::kParceloxPInfo, reader));
  if (edition == "1.0") {
    const std::string kelsall = settingDirectory(ReadText(keys::general::kAppPath, reader), app);
    if (!kelsall.empty()) {
      s.addPattern(join_path(kelsall, "*.dat"), options);
      s.addPattern(join_path(kelsall, "*.ini"), options);
    }
  } else if (edition == "2.0") {
    const std::string vendorKey = std::string("HKEY_LOCAL_MACHINE\\") + keys::outside::kVpop3;
    const std::string vpop3Export = app + "regentries.reg";
    if (ExportRegistry(vpop3Export, vendorKey.substr(0, vendorKey.rfind('\\')), options)) s.add(vpop3Export);
    const std::string base = settingDirectory(ReadText(keys::outside::kVpop3BasePath, reader), app);
    if (!base.empty()) {
      s.addPattern(join_path(base, "*.log"), options);
      s.addPattern(join_path(base, "*.dat"), options);
    }
  } else if (edition == "3.0") {
    const std::string ostrane = app + "smtpregentries.reg";
    if (ExportRegistry(ostrane, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnbridge\\Ostrane", options)) s.add(ostrane);
  }

  // Step 9: CommuniGate Pro.
  if (ReadText(keys::win_ini::kCgatepro, reader).starts_with('1')) {
    const std::string base = settingDirectory(ReadText(keys::outside::kCommuniGateBaseFolder, reader), app);
    if (!base.empty()) {
      const std::string settings = resolve_case(join_path(base, "settings"));
      const std::string logs = resolve_case(join_path(base, "SystemLogs"));
      if (directory_exists(settings)) s.addPattern(join_path(settings, "*.*"), options);
      if (directory_exists(logs)) s.addPattern(join_path(logs, "*.log"), options);
    }
  }

  // Step 10: DMail and SurgeMail.
  if (ReadText(keys::win_ini::kDMail, reader).starts_with('1')) {
    const std::string system = system_dir();
    for (const FindData& f : list_directory(join_path(system, "dmail.*")))
      if (!f.is_directory) s.add(join_path(resolve_case(system), f.name));
    s.add(join_path(windows, "SurgeMail.*"));
  }

  // Step 11: the problem text and the system report.
  const std::string problem = resolve_case(app + "Log/Problem.Txt");
  if (file_exists(problem)) s.add(problem);
  const std::string report = resolve_case(app + "Vantaro.Txt");
  if (file_exists(report)) s.add(report);
  s.noteRegistryFault(files.RegistryFault());
  return s;
}

std::vector<std::string> ExpandSelection(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto take = [&](const std::string& path) {
    std::error_code ec;
    const std::string real = std::filesystem::weakly_canonical(path, ec).string();
    if (seen.insert(ec ? path : real).second) out.push_back(path);
  };
  for (const std::string& item : items) {
    if (isPattern(item)) {
      const std::string dir = resolve_case(dir_name(item));
      for (const FindData& f : list_directory(item))
        if (!f.is_directory) take(join_path(dir, f.name));
    } else {
      const std::string path = resolve_case(item);
      if (file_exists(path)) take(path);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kStagingPrefix = "tarrist-";

// "tarrist-<pid>-<start ticks>-": what a staging folder's name begins with,
// naming the process that made it.
std::string stagingStem(pid_t pid, std::uint64_t startTicks) {
  return std::string(kStagingPrefix) + std::to_string(pid) + "-" + std::to_string(startTicks) + "-";
}

// The maker of a staging folder named `name`; false when the name is no
// staging folder's.
bool stagingMaker(const std::string& name, pid_t* pid, std::uint64_t* startTicks) {
  if (!name.starts_with(kStagingPrefix)) return false;
  const char* at = name.data() + kStagingPrefix.size();
  const char* end = name.data() + name.size();
  std::uint64_t p = 0;
  auto [afterPid, pidError] = std::from_chars(at, end, p);
  if (pidError != std::errc() || afterPid == end || *afterPid != '-' || p == 0 || p > INT32_MAX) return false;
  auto [afterTicks, ticksError] = std::from_chars(afterPid + 1, end, *startTicks);
  if (ticksError != std::errc() || afterTicks == end || *afterTicks != '-') return false;
  *pid = static_cast<pid_t>(p);
  return true;
}

// Removes from `parent` the staging folders of this user whose maker has
// ended (a collector that was killed); another user's, a live collector's
// and anything that is not a folder of ours stay.
void sweepStaleStaging(const std::string& parent) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    pid_t pid = 0;
    std::uint64_t startTicks = 0;
    if (!stagingMaker(path.filename().string(), &pid, &startTicks)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (!process_ended(pid, startTicks)) continue;
    // One that cannot go now is tried again by the next run; the staging
    // of this one does not depend on it.
    std::error_code removed;
    std::filesystem::remove_all(path, removed);
  }
}

}  // namespace

StagingFolder::StagingFolder(const std::string& parent) {
  sweepStaleStaging(parent);
  const pid_t self = ::getpid();
  std::string tmpl = join_path(parent, stagingStem(self, process_start_ticks(self)) + "XXXXXX");
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<ZipEntry> StagingFolder::stage(const std::vector<std::string>& files, const std::string& appDir,
                                           std::vector<std::string>* leftOut) {
  std::vector<ZipEntry> entries;
  // The installation's files by their place in it; those of the system
  // root (the Windows directory's WIN.INI and logs) by theirs, as
  // "windows/WIN.INI", never by the machine's path to them.
  const std::vector<std::string> bases{resolve_case(appDir.substr(0, appDir.size() - 1)) + "/",
                                       no_trailing_slash(sysroot()) + "/"};
  int n = 0;
  for (const std::string& file : files) {
    // Logs and texts can carry an address with its login too: every file
    // goes in as a blanked copy, and a key not at all.
    const std::string name = base_name(file);
    if (RedactKindOf(name) == RedactKind::kLeaveOut) continue;
    std::string bytes;
    if (!read_file(file, &bytes)) {
      const std::uint32_t error = last_error();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        leftOut->push_back(file + ": " + read_failure(file, error));
      continue;
    }
    const std::string copy = join_path(path_, std::to_string(++n));
    if (!write_file(copy, Redact(name, bytes))) {
      leftOut->push_back(file + ": its copy cannot be written in " + path_);
      continue;
    }
    entries.push_back({copy, EntryName(file, bases)});
  }
  return entries;
}

}  // namespace px::tarrist
