/*
 * Switches the dispatcher between starting as a run-service and starting from a Run entry, and
 * performs the start itself. Run settles the directory, the settings file and the log before
 * anything is logged, and turns the NT family away before it looks at the argument. Install and
 * Remove write the switch in PARCELOX.INI first, then change the registry, and touch the matching
 * user files only when the registry call succeeded. Install ends by starting this program again
 * with "-start", which leads to Start in a new process.
 */
#include "launchers/yarrowick/yarrowick.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "launchers/yarrowick/user_start.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

namespace px::launchers {

namespace {

namespace keys = px::keys;

constexpr DWORD kRegistryReadMax = 200;
// Limits the message alone; the time stamp and " => " come on top of it.
constexpr std::size_t kLogTextMax = 300;

// The length test comes first and makes every b[i] below valid.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ansi_tolower(static_cast<unsigned char>(a[i])) != ansi_tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

class Launcher {
 public:
  // The time is taken once, so all lines of one run carry its start time, however late they are
  // written.
  explicit Launcher(const YarrowickRun& run) : run_(run), dir_(run.programDir) {
    const std::time_t started = std::time(nullptr);
    stamp_ = std::ctime(&started);
    processmystring1(stamp_);
    mainIni_ = dir_ + "PARCELOX.INI";
  }

  int Run() {
    // Begins as 1, so that a platform test which leaves it alone ends in the refusal.
    int isNT = 1;
    IsIt95orNT(isNT);
    px::set_current_directory(dir_);
    // 0 means that the file is there. Without it the run ends before a log is chosen, so exit code
    // 1 is the only sign.
    if (isfilepresent(mainIni_) != 0) return 1;
    ChooseReportLog();
    if (isNT == 1) {
      Log("Yarrowick is only for 95/98 platforms.\n");
      return 1;
    }
    const std::string& arg = run_.arguments;
    // Catches "?" as well as "/?" and "-?". The comparisons below take the whole argument text, so
    // "-install now" matches none of them and ends in the help box.
    if (arg.empty() || arg[0] == '?' || (arg.size() > 1 && arg[1] == '?')) return Help();
    if (SameIgnoringCase(arg, "-install")) return Install();
    if (SameIgnoringCase(arg, "-remove")) return Remove();
    if (SameIgnoringCase(arg, "-start")) return Start();
    return Help();
  }

 private:
  std::string Setting(const SettingKey& key) const { return ReadText(key, SettingFiles(dir_).Reader()); }

  // Must run before the first Log, which appends to the path set here. A report directory that is
  // not set or does not exist falls back to the program's directory.
  void ChooseReportLog() {
    std::string reportDir = Setting(keys::general::kReportDirectory);
    processmystring1(reportDir);
    if (!reportDir.empty() && isdirpresent(reportDir) == 1) {
      addslash(reportDir);
      reportLog_ = reportDir + "REPORT.LOG";
    } else {
      reportLog_ = dir_ + "REPORT.LOG";
    }
  }

  void Log(std::string text) {
    if (text.size() > kLogTextMax) text.resize(kLogTextMax);
    const std::string line = stamp_ + " => " + text;
    append_to_endoffile(reportLog_.c_str(), line.c_str(), 1);
  }

  // Also the answer to an unknown argument, hence the exit code 1. The callback may be left empty.
  int Help() {
    if (run_.showHelp) run_.showHelp(kHelpCaption, kHelpText);
    return 1;
  }

  // A failed write is only logged; the caller carries on with the registry all the same.
  void WriteServiceSwitch(const char* value) {
    const SettingKey& key = keys::general::kInstallAs95Service;
    if (!WritePrivateProfileStringx(key.section, key.name, value, mainIni_.c_str()))
      Log("Unable to write [" + std::string(key.section) + "] " + key.name + " into " + mainIni_ + "!\n");
  }

  // Opens (creates) the key of `entry` under HKEY_LOCAL_MACHINE.
  static HKEY OpenEntryKey(const SettingKey& entry) {
    HKEY key = nullptr;
    // Creating instead of merely opening means that a key which does not exist yet is no error.
    // The caller has to close the handle it gets.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, entry.section, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &key, nullptr) != ERROR_SUCCESS) {
      return nullptr;
    }
    return key;
  }

  // Asks only whether the value can be read; its type and text are not looked at, so an entry with
  // another command line counts as installed too.
  static bool EntryReadable(HKEY key, const SettingKey& entry) {
    BYTE buffer[kRegistryReadMax];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    return RegQueryValueEx(key, entry.name, nullptr, &type, buffer, &size) == ERROR_SUCCESS;
  }

  // The command line of a program of this directory.
  std::string CommandOf(const char* program, const char* argument = nullptr) const {
    std::vector<std::string> argv{dir_ + program};
    if (argument != nullptr) argv.emplace_back(argument);
    return px::join_command_line(argv);
  }

  bool DispatcherPresent() const { return !px::find_program(dir_, "sorbek.exe").empty(); }

  // Returns 0 on every path, failures included, so only the log tells them apart. An existing
  // entry is left as it is, and its unit is not written again, but the dispatcher is still
  // restarted.
  int Install() {
    WriteServiceSwitch("1");
    const SettingKey& entry = keys::outside::kRunServices;
    HKEY key = OpenEntryKey(entry);
    if (key == nullptr) {
      Log("Unable to open runservices subkey in registry!\n");
      return 0;
    }
    const bool installed = EntryReadable(key, entry);
    RegCloseKey(key);
    if (installed) {
      Log("Parcelox already installed as Service!\n");
      Log("Now stopping & re-starting Parcelox Dispatcher...\n");
    } else {
      // Reached only for a new entry: a restart of an installed service does not ask for the file.
      if (!DispatcherPresent()) {
        Log("sorbek.exe file absent!\n");
        return 0;
      }
      key = OpenEntryKey(entry);
      if (key == nullptr) {
        Log("Unable to open runservices subkey in registry!\n");
        return 0;
      }
      RegCloseKey(key);
      const bool stored = createrunservice(entry.name, CommandOf("yarrowick", "-start").c_str()) == 1;
      // The unit follows the registry value and is not written when that could not be stored. Its
      // own failure is logged and does not stop the start.
      if (stored && !WriteDispatcherUnit(dir_)) Log("Unable to write the user unit " + DispatcherUnitPath() + "\n");
      Log("Service installed...\n");
      Log("Now starting service...");
    }
    // The order matters: asked to exit after the new start, the dispatcher that "-start" had just
    // brought up could be the one to go.
    ExitSorbek(dir_);
    startprocess(std::vector<std::string>{dir_ + "yarrowick", "-start"}, 0);
    return 0;
  }

  // Unlike Install it returns 1 for most early ends: no entry, no sorbek.exe, or no Run key.
  // Failing to open the runservices key still gives 0.
  int Remove() {
    WriteServiceSwitch("0");
    const SettingKey& services = keys::outside::kRunServices;
    HKEY key = OpenEntryKey(services);
    if (key == nullptr) {
      Log("Unable to open runservices subkey in registry!\n");
      return 0;
    }
    if (!EntryReadable(key, services)) {
      RegCloseKey(key);
      Log("Parcelox not installed as a Service!\n");
      return 1;
    }
    RegCloseKey(key);
    const bool deleted = removerunservices(services.name) == 1;
    if (deleted && !RemoveDispatcherUnit()) Log("Unable to remove the user unit " + DispatcherUnitPath() + "\n");
    ExitSorbek(dir_);
    // By now the service entry has been dealt with, so this way out adds no Run entry and starts
    // nothing.
    if (!DispatcherPresent()) {
      Log("sorbek.exe file absent!\n");
      return 1;
    }
    const SettingKey& run = keys::outside::kRun;
    key = OpenEntryKey(run);
    if (key == nullptr) {
      Log("Unable to open run subkey in registry!\n");
      return 1;
    }
    RegCloseKey(key);
    const bool stored = createrun(run.name, CommandOf("launch").c_str()) == 1;
    // As with the unit, the autostart file is written only when its registry value was stored.
    if (stored && !WriteDispatcherAutostart(dir_)) {
      Log("Unable to write the autostart file " + DispatcherAutostartPath() + "\n");
    }
    Log("Service Removed...\n");
    startprocess(std::vector<std::string>{dir_ + "launch"}, 0);
    return 0;
  }

  // Only a first character "0" selects "launch -d". A missing or empty setting, like "1", starts
  // "lanter" normally and then "sorbek" hidden.
  int Start() {
    const std::string hide = Setting(keys::general::kHideParceloxServiceWindow);
    if (!hide.empty() && hide[0] == '0') {
      startprocess(std::vector<std::string>{dir_ + "launch", "-d"}, 0);
    } else {
      startprocess(std::vector<std::string>{dir_ + "lanter"}, 0);
      start_hidden_process(std::vector<std::string>{dir_ + "sorbek"}, 0);
    }
    return 0;
  }

  // A reference, not a copy: the caller's YarrowickRun has to outlive the Launcher, as it does in
  // RunYarrowick, where the Launcher is a temporary.
  const YarrowickRun& run_;
  std::string dir_;
  std::string stamp_;
  std::string mainIni_;
  std::string reportLog_;
};

}  // namespace

int RunYarrowick(const YarrowickRun& run) { return Launcher(run).Run(); }

}  // namespace px::launchers
