#include "launchers/calderby/calderby.h"

#include <ctime>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sysroot.h"
#include "platform/text.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

namespace px::launchers {

namespace {

class Starter {
 public:
  explicit Starter(const CalderbyRun& run) : run_(run), files_(run.programDir) {
    std::string windows;
    GetWindowsDirectoryx(windows, 4096);
    removeslash(windows);
    windows_ = windows;
    log_ = windows + "/CALDERBY.LOG";
  }

  void Run();

 private:
  // One line "<time> => <text>"; a text that is empty or a single line end
  // appends a line end only.
  void Log(const std::string& text) const {
    if (text.empty() || text == "\n") {
      append_to_endoffile(log_.c_str(), "\n", 1);
      return;
    }
    const std::time_t now = std::time(nullptr);
    char stamp[64] = "";
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
    std::string when = stamp;
    processmystring1(when);
    const std::string line = when + " => " + text;
    append_to_endoffile(log_.c_str(), line.c_str(), 1);
  }
  // A failure: logged with a line end, shown without.
  void Fail(const std::string& text, const char* caption = kBoxCaption, bool warning = true) const {
    Log(text + "\n");
    if (run_.showBox) run_.showBox(caption, text, warning);
  }
  std::string Text(const SettingKey& key) const { return ReadText(key, files_.Reader()); }
  // A directory named by the settings: relative names below the program's.
  bool DirectoryExists(std::string dir) const {
    if (dir.empty()) return false;
    if (dir[0] != '/' && dir[0] != '\\') dir = run_.programDir + dir;
    return isdirpresent(dir) == 1;
  }
  // The route of a domain in MXCACHE.INI is not empty.
  bool Routed(const std::string& mxcache, const std::string& domain) const {
    return !profile_find(mxcache, keys::mxcache::kDomains.section, domain).value_or("").empty();
  }
  void Start(bool hidden);

  const CalderbyRun& run_;
  SettingFiles files_;
  std::string windows_, log_;
};

void Starter::Run() {
  Log(module_path() + " starting ...\n");
  Log(windows_ + " is Windows Directory ... \n");
  Log(system_dir() + " is System Directory ... \n");

  bool existed = false;
  set_last_error(0);
  const std::unique_ptr<NamedMutex> mutex = NamedMutex::create("calderby_mutex", true, &existed);
  if (!mutex || last_error() != 0) {
    std::string error;
    GetLastErrorText(error);
    Log("Unable to create mutex. Error: " + error + ". ... ");
    return;
  }
  Log("Successfully created Mutex ... ");

  const std::string smtp = files_.PathOf(SettingFile::kSmtpIni);
  if (isfilepresent(smtp) != 0) return Fail("SMTP.INI file missing! Cannot start SMTP Server.");
  if (!DirectoryExists(Text(keys::smtp_config::kOutDir)))
    return Fail("Directory specified in \"outdir\" entry of SMTP.INI missing! Cannot start SMTP Server.");
  if (!DirectoryExists(Text(keys::smtp_config::kInDir)))
    return Fail("Directory specified in \"indir\" entry of SMTP.INI missing! Cannot start SMTP Server.");
  const std::string primary = Text(keys::smtp_config::kThisDomain);
  if (primary.empty())
    return Fail("No domain specified in \"ThisDomain\" entry of SMTP.INI! Cannot start SMTP Server.");
  const std::string mxcache = files_.PathOf(SettingFile::kMxCacheIni);
  if (isfilepresent(mxcache) != 0) return Fail("MXCACHE.INI file missing! Cannot start SMTP Server.");
  if (!Routed(mxcache, primary))
    return Fail("No Routing specified for " + primary + " in MXCACHE.INI! Cannot start SMTP Server.");
  // Every local domain, whatever the size of the files.
  for (const std::string& domain : profile_keys(smtp, keys::smtp_domains::kLocalDomains.section)) {
    if (domain.find('*') != std::string::npos) continue;
    if (!Routed(mxcache, domain))
      return Fail("No Routing specified for " + domain + " in MXCACHE.INI! Cannot start SMTP Server.");
    sleep_ms(5);
  }

  if (isfilepresent(files_.PathOf(SettingFile::kMainIni)) != 0) return;
  const std::optional<std::string> service = ReadSetting(keys::general::kInstallAs95Service, files_.Reader());
  const bool hidden =
      SettingOnAs(keys::general::kInstallAs95Service, ReadAs::kBegins1, service) || iequals(run_.arguments, "/X");
  Start(hidden);
}

void Starter::Start(bool hidden) {
  // "SMTP.EXE" of the program's directory.
  const std::string program = run_.programDir + "smtp";
  if (!hidden && isfilepresent(program) != 0) return Fail("Unable to find " + program + "!", kNotFoundCaption, false);
  Log((hidden ? "starting hidden process " : "starting process ") + program + ".");
  const int result = hidden ? start_hidden_process(std::vector<std::string>{program}, 0)
                            : startprocess(std::vector<std::string>{program}, 0);
  if (result != 0) {
    std::string error;
    GetLastErrorTextx(error, 256, static_cast<std::uint32_t>(result));
    Fail(program + " not started! " + error);
  }
}

}  // namespace

int RunCalderby(const CalderbyRun& run) {
  Starter(run).Run();
  return 0;
}

}  // namespace px::launchers
