#include "engine/run/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

#include "engine/base/engine.h"
#include "engine/base/mirror_refresh.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/notices/warnings.h"
#include "engine/policy/attach_policy.h"
#include "engine/run/av_update.h"
#include "engine/run/housekeeping.h"
#include "engine/run/loop.h"
#include "engine/scan/scanner.h"
#include "platform/files.h"
#include "platform/named.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "utility/general.h"
#include "utility/product_version.h"

namespace px::engine {

namespace {

bool IsDirectory(const std::string& path) { return !path.empty() && px::directory_exists(path); }

void ReadLocalDomains() {
  auto& e = Engine();
  e.local_domains.clear();
  for (const auto& key : px::profile_keys(e.smtp_ini, "LocalDomains"))
    if (!key.empty()) e.local_domains.push_back(key);
  bool listed = false;
  for (const auto& d : e.local_domains) listed |= px::iequals(d, e.primary_domain);
  if (!listed) e.local_domains.push_back(e.primary_domain);
}

// The primary domain as the main ini gives it: the part after "@" of a
// mail address.
std::string PrimaryDomainOf(std::string value) {
  if (auto at = value.find('@'); at != std::string::npos) value = value.substr(at + 1);
  return value;
}

void FirstRun() {
  auto& e = Engine();
  e.first_run = true;
  // "FIRSTIME.SEM" goes only once the domains are recorded: a main ini that
  // takes no write keeps the first run for the next start.
  bool recorded = true;
  for (const px::SettingKey* key : {&keys::general::kLocalDomain, &keys::general::kPrimaryDomain}) {
    if (recorded && !WriteKey(*key, e.this_domain)) {
      ReportUnwrittenKey(*key);
      recorded = false;
    }
  }
  if (recorded) {
    RemoveFile(e.install_dir + "FIRSTIME.SEM");
    // The run goes on with the domain just recorded, not the placeholder.
    if (!e.this_domain.empty()) e.primary_domain = PrimaryDomainOf(e.this_domain);
    ReadLocalDomains();
  }
  if (!GetProxySettingsFromIE(e.main_ini)) {
    std::string reason;
    GetLastErrorText(reason);
    ReportMessage("xxx", "Unable to take the proxy settings into %s! Reason: %s.", e.main_ini.c_str(), reason.c_str());
  }
  MirrorMainIni();
  if (px::file_exists(e.install_dir + "PARCELOX.LAN")) MirrorCatalogue();
  MirrorSmtpIni();
}

// The report log as step 21 names it: [General] ReportDirectory when it is
// a directory, else the install directory.
std::string ReportLogPath() {
  auto& e = Engine();
  const std::string report_dir = KeyText(keys::general::kReportDirectory);
  return IsDirectory(report_dir) ? px::no_trailing_slash(report_dir) + "/REPORT.LOG" : e.install_dir + "REPORT.LOG";
}

// A settings file the start-up cannot go on without: missing, or not a
// file it can read whole. The console and the report log both name the
// file and the reason (before step 21 the log is found as step 21 finds
// it), and the engine ends with 1.
[[noreturn]] void StartFailure(const std::string& text) {
  auto& e = Engine();
  std::printf("%s\n", text.c_str());
  if (e.report_log.empty()) e.report_log = ReportLogPath();
  AppendReportLog(e.report_log, MakeReportLine("xxx", text.c_str(), nullptr, nullptr));
  AbortEngine(1);
}

// Steps 6 and 9: `path` must be a settings file the engine can read whole.
void RequireSettingsFile(const std::string& path, px::FileStamp* stamp = nullptr) {
  if (!px::path_exists(path)) StartFailure("Missing File: " + path);
  if (const auto why = px::profile_unreadable(path)) StartFailure("Cannot read " + path + " whole: " + *why + ".");
  if (!px::get_file_stamp(path, stamp)) StartFailure("Missing File: " + path);
}

// Empty or below 5 reads 15 (as does a number beyond an int).
int HopLimit() {
  const std::int64_t hops = KeyNumber(keys::smtp::kMaximumHops);
  return hops > std::numeric_limits<int>::max() ? 15 : static_cast<int>(hops);
}

}  // namespace

void ParseCommandLine(int argc, char** argv) {
  auto& e = Engine();
  e.mode = RunMode::SpoolPass;
  e.mode_text = "99";
  if (argc < 2) return;
  std::string first = argv[1];
  // A "/" switch is the polling switch only when it names no path: an
  // absolute directory on Linux begins with "/" as well.
  bool polling_switch =
      !first.empty() && first[0] == '/' && first.find('/', 1) == std::string::npos && !IsDirectory(first);
  if (!polling_switch) {
    e.mode = RunMode::Directory;
    return;
  }
  e.mode = RunMode::Polling;
  std::string text = first.size() > 3 ? px::trim(first.substr(3)) : "";
  if (text.size() > 9) text.resize(9);
  e.mode_text = text.empty() ? "99" : text;
}

void EngineExit(int code) {
  ReportLogBatch::flush();  // lines held back for one append are not lost
  std::fflush(stdout);
  std::exit(code);
}

void AbortEngine(int code) {
  const char* said = "The engine cannot scan: mail waiting in the spool stays there.";
  std::printf("%s\n", said);
  if (!Engine().report_log.empty()) AppendReportLog(Engine().report_log, MakeReportLine("xxx", said, nullptr, nullptr));
  Engine().local_domains.clear();
  EngineExit(code);
}

int EngineMain(int argc, char** argv) {
  auto& e = Engine();
  KeepSettingsForTheRun(true);   // each value read once per mirror refresh
  ParseCommandLine(argc, argv);  // 1
  int is_nt = 1;
  IsIt95orNT(is_nt);                       // 2
  e.install_dir = px::module_dir() + "/";  // 3
  e.main_ini = px::resolve_case(e.install_dir + "PARCELOX.INI");
  e.smtp_ini = px::resolve_case(e.install_dir + "SMTP.INI");

  const px::ShownVersion version = px::ProductVersion(px::SettingFiles(e.install_dir));  // 4
  e.version = version.read ? version.text : std::string();
  if (e.version.size() > 5) e.version.resize(5);
  // A VERINFO.INI that cannot be read is said where the version stands.
  const std::string shown = version.read ? e.version : "[" + version.text + "]";

  std::printf("\nParcelox %s%sfor SMTP Daemon. Copyright Parcelox developers.\n%s\n%s\n\n",  // 5
              shown.c_str(), shown.empty() ? "" : " ", kMakerWebSite, kMakerMail);

  px::FileStamp smtp_stamp;
  RequireSettingsFile(e.smtp_ini, &smtp_stamp);  // 6
  e.smtp_ini_size = static_cast<std::uint64_t>(smtp_stamp.size);
  e.local_domains.clear();                     // 7
  RemoveFile(e.install_dir + "PARCELOX.SEM");  // 8
  RemoveFile(e.install_dir + "EXITSCAN.SEM");
  // 9: a main ini that is there but cannot be read whole keeps the mail
  // waiting (MainIniFault, step 22); one that is missing, or a directory in
  // its place, ends the start.
  if (!px::path_exists(e.main_ini) || px::directory_exists(e.main_ini)) RequireSettingsFile(e.main_ini);
  // WIN.INI says which scanner interface scans (step 12): one that is there
  // and cannot be read whole ends the start, never leaving it to a default.
  if (const std::string win_ini = px::win_ini_path(); px::path_exists(win_ini)) RequireSettingsFile(win_ini);
  e.default_web_site = KeyText(keys::win_ini::kDefaultWebSite);  // 10

  std::string path = KeyText(keys::general::kAttachmentBackupPath);  // 11
  e.attachment_backup = KeyOn(keys::general::kAttachmentBackup) && IsDirectory(path);
  if (e.attachment_backup) e.attachment_backup_path = path;

  const std::string kind = KeyText(keys::win_ini::kExternalInterfaceDLL);  // 12
  e.scanner_kind = kind == "1" ? 1 : kind == "2" ? 2 : 0;

  path = KeyText(keys::general::kMessageBackupPath);  // 13
  e.message_backup = KeyOn(keys::general::kMessageBackup) && IsDirectory(path);
  if (e.message_backup) {
    e.message_backup_path = path;
    e.save_processed = KeyOn(keys::general::kSaveProcessedMail);
    e.save_unprocessed = KeyOn(keys::general::kSaveUnprocessedMail);
    if (!e.save_processed && !e.save_unprocessed) e.message_backup = false;
  }

  RefreshRegistryMirror();  // 14

  e.console_quiet = (is_nt && KeyOn(keys::general::kInstallAsNTService)) ||  // 15
                    (!is_nt && KeyOn(keys::general::kInstallAs95Service)) || KeyOn(keys::general::kDisablePrintf);

  e.primary_domain = KeyText(keys::general::kPrimaryDomain);  // 16
  if (e.primary_domain.empty()) {
    // A first run is about to record it: nothing is wrong yet.
    if (!px::file_exists(e.install_dir + "FIRSTIME.SEM")) ReportMessage("M10", "Invalid Primary Domain!");
    e.primary_domain = kPlaceholderDomain;
  } else {
    e.primary_domain = PrimaryDomainOf(e.primary_domain);
  }
  ReadLocalDomains();  // 17

  std::string temp = e.install_dir + "TEMP";  // 18
  if (IsDirectory(temp)) {
    e.work_dir = temp + "/";
    if (e.mode != RunMode::Directory) myDeleteFiles(temp, "*.*");
  } else {
    const char* env = std::getenv("TEMP");
    e.work_dir = (env && *env) ? std::string(env) : px::temp_path();
    if (e.work_dir.back() != '/') e.work_dir += '/';
  }
  // What runs that were killed left behind: their work directories (with
  // the attachments they had decoded) and the files of their named objects.
  RemoveDeadWorkDirs(e.work_dir);
  px::remove_dead_named_objects();

  if (e.mode == RunMode::Directory) {  // 19
    std::string name = CreateMessageWorkDir(e.work_dir);
    if (name.empty()) EngineExit(1);
    e.message_work_dir = name + "/";
    e.work_dir = e.message_work_dir;
  }

  std::srand(static_cast<unsigned>(std::time(nullptr)));  // 20
  // The scanning stage reaches the warnings and alerts through these.
  InstallWarningHooks();
  InstallPolicyHooks();

  e.report_log = ReportLogPath();  // 21
  e.report_log_arg = "/WA=" + e.report_log;

  TrimLogs();  // 22
  // Said once here, and for every message that waits because of it.
  std::optional<std::string> fault = MainIniFault();
  if (!fault) fault = RegistryFault();
  if (fault) ReportMessage("xxx", "Nothing is scanned while %s; mail waits in the spool.\n", fault->c_str());
  e.report_mutex = KeyOn(keys::general::kCreateMutexForLog);  // 23

  e.this_domain = KeyText(keys::smtp_config::kThisDomain);  // 24
  if (e.this_domain.empty()) StartFailure("Bad value in thisdomain entry of SMTP.INI!");
  if (px::file_exists(e.install_dir + "FIRSTIME.SEM")) FirstRun();  // 25
  e.hop_limit = HopLimit();                                         // 26
  CommitAVUpdates(e.install_dir);                                   // 27
  if (e.reload_pending) SetUpScannerBinding();                      // 27 (after the update commit)

  if (e.mode == RunMode::Directory) {  // 28
    std::string dir = argv[1];
    if (!IsDirectory(dir)) {
      ReportMessage("M76", "Invalid Directory in command line:%s\n", dir.c_str());
      RemoveMessageWorkDir(e.message_work_dir);
      // Directory mode has nothing to do with the spool: nothing is handed on.
      EngineExit(1);
    }
    ReportMessage("M77", "Directory specified in commandline is %s\n", dir.c_str());
    std::printf("Report File is %s.\n\n", e.report_log.c_str());
    dir = px::no_trailing_slash(dir);
    std::string quarantine = KeyText(keys::general::kQuarantineDirectory);
    if (IsDirectory(quarantine) &&
        px::iequals(px::resolve_case(px::no_trailing_slash(quarantine)), px::resolve_case(dir))) {
      std::printf("\nCannot scan Quarantine Directory!\n");
      RemoveMessageWorkDir(e.message_work_dir);
      EngineExit(0);
    }
    std::string out_dir = argc > 2 ? px::no_trailing_slash(argv[2]) : dir;
    ProcessSpoolDirectory(dir, out_dir, e.work_dir, SpoolMode::kDirectory);
    RemoveMessageWorkDir(e.message_work_dir);
    EngineExit(0);
  }

  std::string in_dir = KeyText(keys::smtp_config::kInDir);  // 29
  MakeInstallRelative(in_dir);
  in_dir = px::no_trailing_slash(px::to_native_separators(in_dir));
  if (in_dir.empty() || !IsDirectory(in_dir)) StartFailure("No valid value in InDir Entry of SMTP.INI!");
  std::string out_dir = KeyText(keys::smtp_config::kOutDir);
  MakeInstallRelative(out_dir);
  out_dir = px::no_trailing_slash(px::to_native_separators(out_dir));
  if (out_dir.empty() || !IsDirectory(out_dir)) StartFailure("No valid value in OutDir Entry of SMTP.INI!");
  ReportMessage("M13", "Processing Directory %s...\n", out_dir.c_str());                        // 30
  if (!e.first_run) ProcessSpoolDirectory(out_dir, in_dir, e.work_dir, SpoolMode::kSmtpSpool);  // 31

  e.local_domains.clear();  // 32
  RemoveMessageWorkDir(e.message_work_dir);
  ReleaseScannerBindings();
  std::fflush(stdout);
  return 0;
}

}  // namespace px::engine
