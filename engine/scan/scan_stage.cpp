#include "engine/scan/scan_stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "abi/outside_scanners.h"
#include "engine/base/engine.h"
#include "engine/base/mirror_refresh.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/header_words.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/mime/splitter.h"
#include "engine/policy/alerts.h"
#include "engine/policy/attach_policy.h"
#include "engine/policy/scan_control.h"
#include "engine/scan/scanner.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/named.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

namespace {

constexpr int kInterfaceCalls = 4;  // one call and three calls after re-initialising

bool Blank(const std::string& v) { return v.empty() || v == "0"; }

std::int64_t FileSize(const std::string& path) {
  std::int64_t size = px::get_file_size(path);
  return size < 0 ? 0 : size;
}

std::string ToText(long long v) { return std::to_string(v); }

// The parts the per-part ways look at, in list order: attachments, HTML
// parts and whatever came in a transfer encoding (a text body among them).
bool PartToScan(const px::engine::PartNode& node) {
  if (node.state == px::engine::kPartRemoved) return false;
  return (node.is_attachment == 1 && node.name) || node.html == 1 || px::engine::DecodedFromTransferEncoding(node);
}

// The name a part is reported under: its own, else its work file's.
std::string ShownName(const px::engine::PartNode& node) {
  return node.name ? *node.name : px::to_upper_ascii(px::base_name(node.path));
}

struct FileIdentity {
  bool present = false;
  px::FileStamp stamp;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity Identify(const std::string& path) {
  FileIdentity id;
  id.present = px::get_file_stamp(path, &id.stamp);
  return id;
}

void SleepLoadFactor() {
  const std::int64_t factor = KeyNumber(keys::general::kLoadFactor);  // below 1 reads 1
  px::sleep_ms(static_cast<std::uint32_t>(factor * ScanStageTimings().load_factor_unit_ms));
}

// Copies a kept part to the attachment backup (when that is on).
void BackUpAttachment(MessageContext& context, const px::engine::PartNode& node) {
  const auto& e = Engine();
  if (!e.attachment_backup || node.state == px::engine::kPartRemoved) return;
  if (!((node.is_attachment == 1 && node.name) || node.html == 1)) return;
  if (!node.name || !px::file_exists(node.path)) return;
  std::string never = KeyText(keys::general::kDoNotSaveAttachmentsOfType);
  if (!never.empty() && MatchCommaList(never, *node.name) == 1) return;
  std::string base = px::engine::SafeFileName(*node.name, "");
  if (base.empty()) return;
  // Never over an earlier backup; as private as the mail it came with.
  px::copy_file_unique(node.path, px::join_path(px::no_trailing_slash(e.attachment_backup_path), base),
                       static_cast<int>(MailFileMode(context.state)));
}

void ReportRemoved(const px::engine::PartNode& node) {
  ReportMessage("M64", "Att : %s <Attachment Deleted or Renamed. Possibly Virus>", ShownName(node).c_str());
}

// No verdict on `node`: reported, and the message fails (it waits in the
// spool; nothing is delivered unscanned). kNoScanner: no scanner was there
// at all, a lasting condition; kNotScanned: this part went unscanned,
// lasting only when the machine is the cause (`lasting`).
void ReportNotScanned(MessageContext& context, const px::engine::PartNode& node, const std::string& reason,
                      FaultKind kind, bool lasting = false) {
  const std::string name = ShownName(node);
  ReportMessage("XXX", "Att : %s <ScanStatus: Not scanned, %s>\n", name.c_str(), reason.c_str());
  SetMessageFault(context.state, kind, "no scanner looked at " + name + " (" + reason + ")",
                  kind == FaultKind::kNoScanner || lasting);
}

// ---------------------------------------------------------------------------
// Choosing the way

ScanWay ChooseWay(MessageContext& context) {
  auto& e = Engine();
  auto& m = context.state;
  std::string ivrel = KeyText(keys::general::kIvrelForParcelox);
  if (ivrel.empty()) {
    const std::string value = KeyText(keys::win_ini::kIvrelForParcelox);
    // A main ini that takes no write fails the message: it waits rather than
    // be scanned in a way the settings may not choose.
    if (!WriteKey(keys::general::kIvrelForParcelox, value)) {
      ReportUnwrittenKey(keys::general::kIvrelForParcelox);
      SetMessageFault(m, FaultKind::kSettings,
                      "[General] " + std::string(keys::general::kIvrelForParcelox.name) +
                          " could not be written into " + e.main_ini,
                      true);
      return kScanWayNone;
    }
    if (px::file_exists(e.main_ini)) {
      ChangeAttrib(e.main_ini);
      MirrorMainIni();
      if (px::file_exists(e.install_dir + "PARCELOX.LAN")) MirrorCatalogue();
    }
    ForgetMirrorValues();  // the mirror was just refreshed
    // A mirror that did not take the main ini would choose the way by its
    // old settings: the message waits until a copy succeeds.
    if (const std::optional<std::string> fault = MainIniFault()) {
      SetMessageFault(m, FaultKind::kSettings, *fault, true);
      return kScanWayNone;
    }
    ivrel = KeyText(keys::general::kIvrelForParcelox);
  }
  bool monitor = KeyOnText(keys::general::kIvrelForParcelox, ivrel) || KeyOn(keys::general::kInstalledForIvrel) ||
                 KeyOn(keys::win_ini::kIntegratedIvrel);
  const bool command_line_type = Blank(KeyText(keys::general::kScanType));
  if (command_line_type) monitor = false;
  if (ScannerLoaded()) monitor = true;
  m.monitor_flag = monitor;
  if (!monitor && command_line_type) return kScanWayCommandLine;
  if (monitor) return ScannerLoaded() ? kScanWayInterface : kScanWayMonitor;

  std::string only_for = KeyText(keys::general::kBackGroundScanningOnlyFor);
  if (only_for.empty()) return kScanWayCommandLine;
  for (const auto& node : context.parts) {
    if (!((node.is_attachment == 1) || node.html == 1) || !node.name) continue;
    const std::string& name = *node.name;
    if (name.size() >= 4 && px::iequals(name.substr(name.size() - 4), ".ATT")) continue;
    if (MatchCommaList(only_for, name) != 1) {
      ReportMessage("XXX",
                    "Attachments <%s> not present in BackGroundScanningOnlyFor list.\nForcing foreground scanning.\n",
                    name.c_str());
      return kScanWayCommandLine;
    }
  }
  return kScanWayBackground;
}

// ---------------------------------------------------------------------------
// Interface scanning

// Handles one interface result for `node`.
void HandleInterfaceResult(MessageContext& context, px::engine::PartNode& node, std::int32_t result) {
  auto& m = context.state;
  if (result == kScanCleaned && m.delete_instead_of_clean) result = kScanInfected;
  node.scan_result = result;
  if (result == kScanClean) {
    node.virus_name.clear();
  } else if (result == kScanInfected || result == kScanSuspicious) {
    // A suspect part (what the scanner could not look into, a limit it
    // reached) may be clean: it is kept in the quarantine, whatever the
    // quarantine settings say. One that cannot be kept there is not given up:
    // the message waits.
    std::string kept;
    if (result == kScanSuspicious) {
      errno = 0;
      kept = MoveToQuarantine(node, true);
      if (kept.empty()) {
        const int error = errno ? errno : EIO;
        ReportNotScanned(
            context, node,
            "the suspect attachment could not be kept in the quarantine: " + std::string(std::strerror(error)),
            FaultKind::kNotScanned, LastingFileError(error));
        return;
      }
    }
    px::engine::MarkPartRemoved(node);
    ReportRemoved(node);
    ReportMessage("xxx", "Vir : %s\n", node.virus_name.c_str());
    m.scan_status = kScanStatusRemoved;
    m.changed = m.virus_found = true;
    if (kept.empty()) {
      px::delete_file(node.path);
    } else {
      node.quarantined = true;
      ReportMessage("XXX", "%s\n",
                    FormatCatalogueText("The scanner could not vouch for %s (%s): it is kept in the quarantine as %s.",
                                        {node.name.value_or(""), node.virus_name, kept})
                        .c_str());
    }
  } else if (result == kScanCleaned) {
    node.state = px::engine::kPartCleaned;
    ReportMessage("M65", "Att : %s <Attachments cleaned of Virus.>\n", ShownName(node).c_str());
    ReportMessage("xxx", "Vir : %s\n", node.virus_name.c_str());
    if (m.scan_status == kScanStatusNothingFound) m.scan_status = kScanStatusCleaned;
    m.changed = m.virus_found = true;
  } else if (result > kScanSuspicious) {
    node.virus_name.clear();
    std::string status = result == kScanNotScanned  ? "UnScanned"
                         : result == kScanTimedOut  ? "TimedOut"
                         : result == kScanCancelled ? "OperationCancelled"
                                                    : FormatCatalogueText("Failure (%s)", {ToText(result)});
    ReportMessage("XXX", "Att : %s <ScanStatus: %s>\n", ShownName(node).c_str(), status.c_str());
    ReportMessage("xxx", "\n");
    SetMessageFault(m, FaultKind::kNotScanned, "the scanner did not scan " + ShownName(node) + " (" + status + ")",
                    false);
  } else {
    // No verdict. -1 is the scanner's answer for this file; any other
    // negative value says the scanner itself is not reachable.
    node.virus_name.clear();
    std::string text = ScannerErrorText(result);
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(result));
    ReportNotScanned(context, node, "scanner error " + std::string(code) + (text.empty() ? "" : " (" + text + ")"),
                     result == kScanError ? FaultKind::kNotScanned : FaultKind::kNoScanner);
  }
}

void ScanByInterface(MessageContext& context) {
  ReportMessage("XXX", "Giving attachments to External Interface for Scanning...\n");
  for (auto& node : context.parts) {
    if (!PartToScan(node)) continue;
    px::FileStamp stamp;
    if (!px::get_file_stamp(node.path, &stamp)) continue;
    ReportMessage("M109", "Analyzing attachment %s (%s)\n", ShownName(node).c_str(), ToText(stamp.size).c_str());
    for (int call = 1;; ++call) {
      auto& s = Scanner();
      char virus[260] = {};
      std::int32_t result = s.scan_and_clean ? s.scan_and_clean(node.path.c_str(), virus, nullptr) : kScanError;
      virus[259] = '\0';
      node.set_virus_name(virus);
      if (result != kScanServerLost) {
        HandleInterfaceResult(context, node, result);
        break;
      }
      node.scan_result = result;
      if (call == kInterfaceCalls) {
        node.virus_name.clear();
        ReportNotScanned(context, node, "the scan server was lost", FaultKind::kNoScanner);
        return;
      }
      if (!ReinitialiseScannerLibrary()) {
        node.virus_name.clear();
        ReportNotScanned(context, node,
                         "the scan server was lost and the scanning interface could not be initialised again",
                         FaultKind::kNoScanner);
        return;
      }
    }
    BackUpAttachment(context, node);
  }
}

// ---------------------------------------------------------------------------
// Monitor and background scanning

void TakeMonitorLogPosition(MessageContext& context) {
  auto& m = context.state;
  if (!px::reg_key_exists(px::HKEY_LOCAL_MACHINE, keys::outside::kMonitor)) {
    ReportMessage("xxx", "Unable to open AVKWaechter key!!! Cannot give virus names...");
    return;
  }
  if (!KeyOn(keys::outside::kMonitorLog)) {
    ReportMessage("xxx", "Cannot get Virus Names as Ivrel Monitor Log is DISABLED!!!");
    return;
  }
  std::int64_t limit = 0;
  if (KeyOn(keys::outside::kMonitorLogSize)) limit = KeyNumber(keys::outside::kMonitorLogSizeKB) * 1024;
  std::string log = px::to_native_separators(KeyText(keys::outside::kMonitorLogFileName));
  if (log.empty()) return;
  TouchFile(log);
  m.scan_log = log;
  m.scan_from = FileSize(log);
  if (limit > 0 && m.scan_from >= limit) m.scan_from = limit > 2048 ? limit - 2048 : 0;
}

// One look of the monitor (or the background scanner) at a part file:
// present afterwards, and its identity at `where_taken`.
struct Look {
  bool skipped = false;  // the part could not be handed over
  int error = 0;         // why (errno)
  bool present = false;
  bool unscanned = false;  // the monitor never saw it (M82)
  FileIdentity identity;
};

Look BackgroundLook(const std::string& path, const std::string& folder) {
  Look look;
  std::string temp = folder + "/" + px::base_name(path);
  if (px::move_file(path, temp)) {
    px::copy_file(temp, path, false);
    px::delete_file(temp);
    px::move_file(path, temp);
  } else {
    if (!px::copy_file(path, temp, false)) {
      look.error = errno;
      look.skipped = true;
      return look;
    }
    px::delete_file(path);
  }
  look.identity = Identify(temp);
  look.present = px::move_file(temp, path);
  return look;
}

Look MonitorLook(const px::engine::PartNode& node, const std::string& folder) {
  Look look;
  std::string name = node.path;
  std::string target_name = getfnptr(name);
  if (node.name && node.name->size() >= 3 && px::iequals(node.name->substr(node.name->size() - 3), "COM")) {
    std::string base = px::engine::SafeFileName(*node.name, "");
    if (!base.empty()) target_name = base;
  }
  std::string target = folder + "/" + target_name;
  if (!px::move_file(node.path, target)) {
    look.error = errno;
    ReportMessage("M82", "Source file could not be moved & hence *not* scanned!");
    look.present = true;
    look.unscanned = true;
    return look;
  }
  {
    px::File f = px::File::open(target, px::GENERIC_READ, px::FILE_SHARE_READ | px::FILE_SHARE_WRITE,
                                px::Disposition::OpenExisting);
    look.present = f.valid() && px::file_exists(target);
  }
  bool back = px::move_file(target, node.path);
  look.present = look.present && back;
  look.identity = Identify(node.path);
  return look;
}

// The on-access monitor's sign of life: it serves with a usable database.
bool MonitorServing() { return px::NamedEvent::open(pxscan::kMonitorServingEvent) != nullptr; }

void ScanByMonitor(MessageContext& context, ScanWay way, const std::string& work_dir) {
  auto& e = Engine();
  auto& m = context.state;
  std::string folder;
  if (way == kScanWayMonitor) {
    ReportMessage("M61", "Giving attachments to ** Ivrel ** for Scanning...\n");
    TakeMonitorLogPosition(context);
    folder = e.install_dir + "PXLTEMP/" + px::base_name(px::no_trailing_slash(work_dir));
  } else {
    ReportMessage("M62", "Doing background scanning of attachments...\n");
    m.scan_log = e.report_log;
    m.scan_from = FileSize(e.report_log);
    folder = e.install_dir + "PXLTEMP";
  }
  px::create_directories(folder);
  const std::int64_t open_count = KeyNumber(keys::general::kOpenCount);

  for (auto& node : context.parts) {
    if (!PartToScan(node) || !px::file_exists(node.path)) continue;
    StepBackFileTimes(node.path);
    const FileIdentity before = Identify(node.path);
    ReportMessage("M109", "Analyzing attachment %s (%s)\n", ShownName(node).c_str(), ToText(before.stamp.size).c_str());
    for (long attempt = 1;; ++attempt) {
      Look look = way == kScanWayBackground ? BackgroundLook(node.path, folder) : MonitorLook(node, folder);
      if (look.skipped || look.unscanned) {
        const int error = look.error ? look.error : EIO;
        ReportNotScanned(context, node,
                         "the file could not be handed to the monitor: " + std::string(std::strerror(error)),
                         FaultKind::kNotScanned, LastingFileError(error));
        return;
      }
      if (!look.present || look.identity.stamp.size == 0) {
        px::engine::MarkPartRemoved(node);
        ReportRemoved(node);
        ReportMessage("xxx", "\n");
        m.scan_status = kScanStatusRemoved;
        m.changed = m.virus_found = true;
        std::string temp = folder + "/" + px::base_name(node.path);
        // Only a value of 0 counts; a missing one does not.
        const auto automatic = KeyValue(keys::outside::kInfectAutomatic);
        if (automatic && *automatic == "0") {
          TouchFile(node.path);
          TouchFile(temp);
        } else {
          px::delete_file(node.path);
          px::delete_file(temp);
        }
        m.delete_instead_of_clean = true;
        SleepLoadFactor();
        break;
      }
      FileIdentity now = look.identity;
      now.present = before.present;
      if (!(now == before)) {
        node.state = px::engine::kPartCleaned;
        ReportMessage("M65", "Att : %s <Attachments cleaned of Virus.>\n", ShownName(node).c_str());
        ReportMessage("xxx", "\n");
        if (m.scan_status == kScanStatusNothingFound) m.scan_status = kScanStatusCleaned;
        m.changed = m.virus_found = true;
        SleepLoadFactor();
        break;
      }
      if (attempt >= open_count) {
        // Left alone: clean only when the monitor was there to look.
        if (!MonitorServing()) {
          ReportNotScanned(context, node, "the on-access monitor is not running", FaultKind::kNoScanner);
          return;
        }
        break;
      }
      if (open_count > 1) px::sleep_ms(1);
    }
    BackUpAttachment(context, node);
  }
}

// ---------------------------------------------------------------------------
// Command-line scanning

std::string ScannerFolder() { return Engine().install_dir + "AVPLITE"; }

// Why a message found no scanner when the command-line scanner, the way
// left to it, cannot give a verdict (`command_line`). An installation that
// scans through the scanning interface, which could not be used, is told
// that first: the scan server is down, say, rather than that a scanner it
// does not use is missing (`missing`).
std::string NoScannerText(const std::string& command_line, bool missing) {
  const std::string& interface = Scanner().unusable;
  if (interface.empty()) return "no virus scanner: " + command_line;
  if (missing) return "no virus scanner: " + interface;
  return "no virus scanner: " + interface + "; " + command_line;
}

// Whether the command-line scanner's exit code (254 and 255 already taken
// as 0) is a verdict: nothing found, something found or cleaned.
bool CommandLineVerdict(long code) {
  return code == pxscan::kAvpNothingFound || code == 3 || code == pxscan::kAvpInfected || code == 5 ||
         code == pxscan::kAvpDeleted || code == 8;
}

// Runs AVPDOS32 of the scanner folder: its exit code, 254 and 255 as 0. A
// scanner that could not run or gave no verdict (any other code) fails the
// message (it waits for a scanner) and gives kScanStatusScannerMissing.
ScanStatus RunCommandLineScanner(MessageState& m, std::vector<std::string> args) {
  const std::string shown = ScannerFolder() + "/AVPDOS32.EXE";
  std::string program = px::find_program(ScannerFolder(), "AVPDOS32.EXE");
  long code = -1;
  if (!program.empty()) {
    args.insert(args.begin(), program);
    px::StartOptions options;
    options.working_dir = ScannerFolder();
    code = px::run_and_wait(args, options);
  }
  if (code < 0) {
    ReportMessage("XXX", "Unable to run %s!\n", shown.c_str());
    SetMessageFault(m, FaultKind::kNoScanner, NoScannerText(shown + " cannot run", false), true);
    return kScanStatusScannerMissing;
  }
  if (code == 254 || code == 255) code = 0;
  ReportMessage("XXX", "%s\n", FormatCatalogueText("Return Code from AV is %s", {ToText(code)}).c_str());
  if (CommandLineVerdict(code)) return static_cast<ScanStatus>(code);
  const std::string why = code == pxscan::kAvpNoDatabase   ? "has no usable virus database"
                          : code == pxscan::kAvpNotScanned ? "could not read or scan every file"
                                                           : "gave no verdict (exit code " + ToText(code) + ")";
  ReportMessage("XXX", "%s %s!\n", shown.c_str(), why.c_str());
  SetMessageFault(m, FaultKind::kNoScanner, NoScannerText(shown + " " + why, false), true);
  return kScanStatusScannerMissing;
}

void ScanByCommandLine(MessageContext& context, const std::string& work_dir) {
  auto& e = Engine();
  auto& m = context.state;
  std::string saved_dir = px::current_directory();
  px::set_current_directory(ScannerFolder());
  m.scan_log = e.report_log;
  m.scan_from = FileSize(e.report_log);
  px::write_file(e.install_dir + "PARCELOX.SEM", "");

  for (const char* needed : {"AVPDOS32.EXE", "AVP.SET"}) {
    std::string path = ScannerFolder() + "/" + needed;
    bool present =
        std::string(needed) == "AVP.SET" ? px::file_exists(path) : !px::find_program(ScannerFolder(), needed).empty();
    if (!present) {
      ReportMessage("XXX", "Unable to find %s!\n", path.c_str());
      m.scan_status = kScanStatusScannerMissing;
      SetMessageFault(m, FaultKind::kNoScanner, NoScannerText(path + " is missing", true), true);
      if (!saved_dir.empty()) px::set_current_directory(saved_dir);
      return;
    }
  }
  std::vector<std::string> args;
  if (m.delete_instead_of_clean)
    args = {"/E", "/M", "/P", "/B", "/R", "/*"};
  else
    args = {"/-", "/M", "/P", "/B", "/Y", "/R", "/*"};
  args.push_back(e.report_log_arg);
  args.push_back(px::no_trailing_slash(work_dir));
  ScanStatus status = RunCommandLineScanner(m, args);
  if (status == kScanStatusCorrupted && !KeyOn(keys::general::kMarkCorruptedFilesAsInfected))
    status = kScanStatusNothingFound;
  m.scan_status = status;
  if (status != kScanStatusScannerMissing) {
    for (auto& node : context.parts) {
      // Attachments, and text decoded from a transfer encoding, which the
      // scanner looked at too: a file it took is a part removed.
      const bool decoded_text = node.is_attachment != 1 && px::engine::DecodedFromTransferEncoding(node);
      if (node.is_attachment != 1 && !decoded_text) continue;
      px::FileStamp stamp;
      if (!px::get_file_stamp(node.path, &stamp)) {
        if (node.state != px::engine::kPartRemoved) m.changed = true;
        px::engine::MarkPartRemoved(node);
      } else if (stamp.size == 0 && node.state == px::engine::kPartKept && !decoded_text) {
        px::engine::MarkPartRemoved(node);
        m.changed = true;
        if (m.scan_status == kScanStatusNothingFound) m.scan_status = kScanStatusRemoved;
      }
    }
    for (auto& node : context.parts)
      if (node.is_attachment == 1) BackUpAttachment(context, node);
  }
  if (!saved_dir.empty()) px::set_current_directory(saved_dir);
}

// The separate re-scan of every kept attachment after a command-line run
// that left something infected.
void RescanSeparately(MessageContext& context) {
  auto& e = Engine();
  auto& m = context.state;
  ReportMessage("XXX", "Since some of the attachments are still infected,\n");
  ReportMessage("XXX", "doing re-scan of each attachment separately to\n");
  ReportMessage("XXX", "weed-out the virus-infected file.\n\n");
  const ScanStatus first = m.scan_status;
  // The attachments and the text decoded from a transfer encoding, which
  // the scanner looked at with them.
  auto decoded_text = [](const px::engine::PartNode& n) {
    return n.is_attachment != 1 && px::engine::DecodedFromTransferEncoding(n);
  };
  const int count = px::engine::CountAttachments(context.parts).count +
                    static_cast<int>(std::count_if(context.parts.begin(), context.parts.end(), decoded_text));
  std::string quarantine = KeyText(keys::general::kQuarantineDirectory);
  const bool have_quarantine = !quarantine.empty() && px::directory_exists(px::to_native_separators(quarantine));
  quarantine = px::no_trailing_slash(px::to_native_separators(quarantine));
  for (auto& node : context.parts) {
    const bool attachment = node.is_attachment == 1 && node.state != px::engine::kPartRemoved && node.name;
    if (!attachment && !decoded_text(node)) continue;
    px::write_file(e.install_dir + "PARCELOX.SEM", "");
    if (!px::file_exists(node.path)) continue;
    ReportMessage("XXX", "Now scanning %s...\n\n", ShownName(node).c_str());
    ScanStatus status = first;
    if (count > 1) status = RunCommandLineScanner(m, {"/-", "/M", "/P", "/B", "/Y", "/R", node.path});
    // No verdict on this attachment: it is not kept unscanned.
    if (status == kScanStatusScannerMissing) return;
    if (!ScanStatusStillInfected(status)) continue;
    px::engine::MarkPartRemoved(node);
    m.changed = m.virus_found = true;
    if (!have_quarantine) continue;
    std::string name = node.path;
    std::string target = quarantine + "/" + getfnptr(name);
    std::string used = px::move_file_unique(node.path, target);
    if (used.empty()) continue;
    ReportMessage("XXX", "\n");
    ReportMessage("XXX", "Moving infected file %s to Quarantine Directory.\n", ShownName(node).c_str());
    ReportMessage("XXX", "This file is saved as %s.\n\n", used.c_str());
  }
  m.scan_status = first == kScanStatusRemoved ? kScanStatusRemoved : kScanStatusInfected;
}

std::string JoinRecipients(MessageContext& context) {
  std::string all;
  for (const auto& r : context.state.recipients) {
    if (r.empty()) continue;
    if (!all.empty()) all += ",";
    all += r;
  }
  return all;
}

}  // namespace

ScanStageTiming& ScanStageTimings() {
  static ScanStageTiming timing;
  return timing;
}

void TouchFile(const std::string& path) {
  if (!px::path_exists(path)) px::write_file(path, "");
}

ScanStatus ScanMessageAttachments(MessageContext& context, const std::string& work_dir, SpoolMode spool_mode) {
  auto& m = context.state;
  // Every scan, also one of a message that never reached the pipeline,
  // has the scanning library bound first when it can be.
  SetUpScannerBindingFor(m);
  ReportMessage("M60", "Scanning attachments now...\n");
  m.scan_status = kScanStatusNothingFound;
  m.scan_from = -1;
  m.scan_log.clear();
  m.delete_instead_of_clean = spool_mode == SpoolMode::kSmtpSpool && KeyOn(keys::general::kAction);
  const ScanWay way = ChooseWay(context);
  m.scan_way = way;
  if (way == kScanWayNone) return m.scan_status;

  int changed = 0;
  ScanAttachedMailFiles(context, changed);
  if (changed) m.rescan_changed = true;

  switch (way) {
    case kScanWayInterface:
      ScanByInterface(context);
      break;
    case kScanWayMonitor:
    case kScanWayBackground:
      ScanByMonitor(context, way, work_dir);
      break;
    default:
      ScanByCommandLine(context, work_dir);
      break;
  }
  return m.scan_status;
}

void ApplyVirusActions(MessageContext& context) {
  auto& e = Engine();
  auto& m = context.state;
  if (m.scan_status == kScanStatusRemoved &&
      KeyOn(keys::general::kDeleteAllAttachmentsInEmailsHavingDisinfectibleVirus)) {
    bool any = false;
    for (auto& node : context.parts) {
      if (node.is_attachment != 1 || node.state == px::engine::kPartRemoved) continue;
      px::engine::MarkPartRemoved(node);
      ReportMessage("M29", "Reserved Attachment <%s>. Deleting!", node.name ? node.name->c_str() : "");
      any = true;
    }
    if (any) {
      m.changed = true;
      ReportMessage("M110", "** Deleting all attachments since one of the attachments had a non-disinfectible virus.");
    }
  }
  if (m.scan_status == kScanStatusRemoved && KeyOn(keys::general::kDeleteEmailsHavingDisinfectibleVirus) &&
      !MarkedForDeletion(m)) {
    MarkForDeletion(m);
    ReportMessage("M111", "** Deleting eMail since one of the attachments had a non-disinfectible virus.");
  }
  if (ScanStatusVirusActedOn(m.scan_status) && KeyOn(keys::general::kDeleteEmailsHavingAnyVirus) &&
      !MarkedForDeletion(m)) {
    MarkForDeletion(m);
    ReportMessage("M119", "** Deleting eMail since one of the attachments had a virus.");
  }
  if (m.scan_way == kScanWayCommandLine && ScanStatusStillInfected(m.scan_status)) RescanSeparately(context);
  if (m.fault || !ScanStatusSomethingFound(m.scan_status)) return;

  // A message held whole is where it is kept before the warnings tell so.
  PlaceHeldWhole(context);
  auto& hooks = VirusActions();
  if (hooks.send_warning) hooks.send_warning(context, "VirusWarningToSender", m.sender);
  AppendInfectedSender(m, m.sender);
  if (!(hooks.skip_recipient_warning && hooks.skip_recipient_warning(m)) && hooks.send_warning)
    hooks.send_warning(context, "VirusWarningToRecipient", JoinRecipients(context));
  std::string admin = KeyText(keys::general::kAdminEmailID);
  if (admin.empty()) admin = "Postmaster@" + e.primary_domain;
  if (hooks.send_warning) hooks.send_warning(context, "VirusWarningToAdmin", admin);
  if (hooks.show_virus_alert) hooks.show_virus_alert(m);
}

WholeScanVerdict ScanWholeMessage(MessageContext& context, const std::string& work_dir, SpoolMode spool_mode) {
  auto& m = context.state;
  std::string copy = px::engine::NewWorkFile(work_dir, ".ATT");
  if (copy.empty()) {
    SetFileFault(m, "creating", work_dir + "/*.ATT", errno ? errno : EIO);
    return WholeScanVerdict::kNotScanned;
  }
  // The message as it stands after its envelope lines.
  int error = 0;
  std::FILE* own = m.spool_stream ? nullptr : px::fopen_group(m.spool_path.c_str(), "rb");
  std::FILE* in = m.spool_stream ? m.spool_stream : own;
  std::FILE* out = px::fopen_group(copy.c_str(), "wb");
  if (!in || !out)
    error = errno ? errno : EIO;
  else if (std::fseek(in, static_cast<long>(m.envelope_end_offset), SEEK_SET) != 0 || !CopyRest(in, out))
    error = errno ? errno : EIO;
  if (out && std::fclose(out) != 0 && error == 0) error = errno ? errno : EIO;
  if (own) std::fclose(own);
  if (error != 0) {
    SetFileFault(m, "copying the message to", copy, error);
    return WholeScanVerdict::kNotScanned;
  }

  px::engine::PartNode& node = context.parts.AddPartNode(copy, px::engine::kPartAttachment, px::engine::kEncodingNone,
                                                         1, px::base_name(m.spool_path), 0);
  node.whole_message = true;
  ReportMessage("XXX", "The message is not taken apart: it is scanned whole instead of part by part.\n");
  // And the attachments every mail reader could show in it, each scanned
  // and judged by the attachment policy.
  AddAttachmentsOfEveryReading(context, work_dir);
  if (m.fault) return WholeScanVerdict::kNotScanned;
  ScanMessageAttachments(context, work_dir, spool_mode);
  if (m.fault) return WholeScanVerdict::kNotScanned;
  // What the scanner cleaned it cleaned in a copy: the message still holds
  // it, as it holds what the scanner removed.
  if (node.state == px::engine::kPartKept && !ScanStatusStillInfected(m.scan_status) &&
      m.scan_status != kScanStatusCleaned) {
    // The policy judges the attachments, not the copy of the message.
    node.is_attachment = 0;
    int script_found = 0;
    const bool judged = !(m.scan_suppressed && !(m.scan_control & kScanControlUnwanted));
    if (!judged || CheckUnwantedAttachments({context, work_dir, false, nullptr, m.sender, m.subject, m.message_id},
                                            script_found) == 0)
      return WholeScanVerdict::kClean;
    ReportMessage("XXX", "The message holds an attachment the attachment rules do not allow: it is not delivered.\n");
    return WholeScanVerdict::kHeld;
  }

  // Nothing of it can be kept: the message as a whole is the infected part.
  px::engine::MarkPartRemoved(node);
  m.scan_status = kScanStatusRemoved;
  m.changed = m.virus_found = true;
  ReportMessage("XXX", "The message holds a virus: it is not delivered.\n");
  ApplyVirusActions(context);
  return WholeScanVerdict::kInfected;
}

}  // namespace px::engine
