#include "engine/run/loop.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/mirror_refresh.h"
#include "engine/base/notice_pass.h"
#include "engine/base/own_mail.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/hand_on_target.h"
#include "engine/mime/header_pass.h"
#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/notices/warnings.h"
#include "engine/policy/alerts.h"
#include "engine/policy/scan_control.h"
#include "engine/run/av_update.h"
#include "engine/run/delivery.h"
#include "engine/run/housekeeping.h"
#include "engine/run/pipeline.h"
#include "engine/scan/scan_stage.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/named.h"
#include "platform/path_case.h"
#include "platform/test_hold.h"
#include "utility/general.h"
#include "utility/spool_claim.h"

namespace px::engine {

namespace {

std::string DateText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32] = {};
  std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
  return buf;
}

std::string ExitSem() { return Engine().install_dir + "EXITSCAN.SEM"; }
bool ModeTextIsOne() { return px::iequals(Engine().mode_text, "1"); }

// A message that cannot be handed on is renamed in place to ".MS!", which
// the loop does not list: it is kept for the administrator and not met
// again. False when it stays under its own name.
bool KeepInPlace(const std::string& path) {
  if (!px::file_exists(path)) return true;
  std::string kept = path;
  kept.back() = '!';
  std::string used = px::move_file_unique(path, kept);
  if (used.empty()) {
    ReportMessage("xxx", "Unable to set aside %s!\n", path.c_str());
    return false;
  }
  ReportMessage("xxx", "Kept %s as %s for review.\n", path.c_str(), used.c_str());
  return true;
}

void CloseSpool(MessageContext& context) {
  auto& m = context.state;
  if (m.spool_stream) std::fclose(m.spool_stream);
  m.spool_stream = nullptr;
  m.spool.close();
}

// The spool file open as `spool` is copied into the backup folder, never
// over another message's backup (a taken name gives "<stem>_<n>.EML").
void BackupBeforeScan(const px::File& spool, const std::string& name, const MessageState& m) {
  const auto& e = Engine();
  if (!e.message_backup || !e.save_unprocessed) return;
  std::string backup = name;
  lowerstring(backup);
  if (backup.size() >= 4 && backup[backup.size() - 4] == '.')
    backup = backup.substr(0, backup.size() - 4) + "_beforescan.EML";
  px::copy_open_file_unique(spool.fd(), px::join_path(e.message_backup_path, backup),
                            static_cast<int>(MailFileMode(m)));
}

// Entries of the spool told of already, and left where they are: they are
// not told of again at every pass.
std::set<std::string>& OddEntriesTold() {
  static std::set<std::string> told;
  return told;
}

// A spool entry that is not a regular file with one name (`what` it is) is
// never opened, changed or handed on: it is set aside under ".MS!", which
// the loop does not list (the entry itself: a link is renamed, never what
// it leads to), or left where it is when that cannot be done.
void SetAsideOddEntry(const std::string& path, const std::string& what) {
  std::string aside = path;
  aside.back() = '!';
  const std::string used = px::move_file_unique(path, aside);
  const std::string said = path + " is " + what + ", not a spool file: not opened, changed or handed on; ";
  if (!used.empty()) {
    ReportMessage("xxx", "%sset aside as %s.\n", said.c_str(), used.c_str());
    OddEntriesTold().erase(path);
    return;
  }
  if (!OddEntriesTold().insert(path).second) return;
  std::string reason;
  GetLastErrorText(reason);
  ReportMessage("xxx", "%sit stays (%s).\n", said.c_str(), reason.c_str());
}

void MakeMessageWorkDir(std::string& work_dir) {
  auto& e = Engine();
  if (!e.message_work_dir.empty()) {
    work_dir = px::no_trailing_slash(e.message_work_dir);
    return;
  }
  std::string name = CreateMessageWorkDir(work_dir);
  if (name.empty()) return;
  e.message_work_dir = name + "/";
  work_dir = name;
}

// The part files and every file left in the message work directory go.
void ReleaseMessage(MessageContext& context, const std::string& work_dir) {
  CloseHeaderFile(context.state);
  CloseSpool(context);
  context.parts.Release(true);
  FreeRecipients(context.state);
  // Only the run's own work directory is emptied wholesale; a shared one
  // (TEMP) keeps what others put there.
  const auto& e = Engine();
  if (!e.message_work_dir.empty() && px::no_trailing_slash(e.message_work_dir) == px::no_trailing_slash(work_dir))
    EmptyMessageWorkDir(work_dir);
}

// A message not looked into part by part is scanned whole (unless it is
// the engine's own notice): a virus in it, or an attachment of it held,
// keeps it from delivery. So does a piece of a partial message that a
// reader would see (when there is a quarantine to keep it in).
void ScanUnprocessed(MessageContext& context, const std::string& path, const std::string& work_dir,
                     SpoolMode spool_mode, bool scan_whole) {
  auto& m = context.state;
  ReportMessage("M8", "Not processing %s.\n", path.c_str());
  if (scan_whole) {
    px::engine::PartList& list = context.parts;
    list.Release(true);  // the pieces of a split that did not work out
    context.parts.AddPartNode(path, px::engine::kPartMessageFile, px::engine::kEncodingNone, 0, std::nullopt, 0);
    WholeScanVerdict verdict = ScanWholeMessage(context, work_dir, spool_mode);
    if (verdict == WholeScanVerdict::kClean && m.partial && !m.fault) {
      ReportMessage("xxx", "Partial Message! Quarantining...\n");
      if (!UsableQuarantineDirectory().empty()) verdict = WholeScanVerdict::kHeld;
    }
    // Kept from delivery: in the quarantine, unless the virus actions
    // delete it.
    if ((verdict == WholeScanVerdict::kInfected || verdict == WholeScanVerdict::kHeld) && !MarkedForDeletion(m))
      MarkForQuarantine(m);
  }
  CloseSpool(context);
  if (!m.header_path.empty()) px::delete_file(m.header_path);
}

// What the pipeline leaves for the end of a processed message: a partial
// message goes to the quarantine, and so does one past the hop limit (set
// aside when there is no quarantine). The message file is the one its part
// list names (the rebuilt one, if any); "" when there is none.
std::string FinishProcessed(MessageContext& context) {
  auto& m = context.state;
  if (m.partial) {
    ReportMessage("xxx", "Partial Message! Quarantining...\n");
    MarkForQuarantine(m);
  }
  std::string path;
  for (const auto& node : context.parts)
    if (node.kind == px::engine::kPartMessageFile) {
      path = node.path;
      break;
    }
  if (path.empty()) return path;
  CloseSpool(context);
  if (m.hop_count >= Engine().hop_limit) {
    ReportMessage("M79", "Quarantining mail as hopcount exceeded MaximumHops!\n");
    MarkForQuarantine(m);
    if (m.fate == MessageFate::kQuarantine) m.fate = MessageFate::kQuarantineOrSetAside;
  }
  return path;
}

enum class QuarantineMove { kNoQuarantine, kMoved, kNotMoved };

// Moves the message file `path` into the quarantine directory: a processed
// message under its name in the delivery directory `out_dir`, another under
// a name free in the quarantine.
QuarantineMove MoveIntoQuarantine(const std::string& path, const std::string& out_dir, bool processed) {
  const std::string qdir = UsableQuarantineDirectory();
  if (qdir.empty()) return QuarantineMove::kNoQuarantine;
  ChangeAttrib(path);
  TestHoldPoint("quarantine");
  const std::string name = px::base_name(HandOnTarget(processed ? out_dir : qdir, path));
  std::string used;
  MoveWithRecovery(path, px::join_path(px::no_trailing_slash(qdir), name), &used);
  if (!used.empty()) ReportMessage("M49", "Saving Original message in Q-Dir as %s.\n", used.c_str());
  return !used.empty() || !px::file_exists(path) ? QuarantineMove::kMoved : QuarantineMove::kNotMoved;
}

void DeleteMessageFile(MessageContext& context, const std::string& path) {
  CloseSpool(context);
  if (px::file_exists(path)) px::delete_file(path);
}

// The message file `path` goes on to the delivery directory. A hand-on that
// leaves the file where it was makes the message wait for another pass.
void HandOn(MessageContext& context, const std::string& path, const std::string& out_dir, bool processed) {
  auto& m = context.state;
  ChangeAttrib(path);
  bool free = false;
  const std::string target = HandOnTarget(out_dir, path, &free);
  std::string source = path;
  std::string hand_on = target;
  if (!processed) {
    if (!RouteToOutDir(m, source, hand_on, free) && px::file_exists(path) && !m.fault)
      SetMessageFault(m, FaultKind::kFile, "handing " + path + " on to " + target + " failed", false);
    return;
  }
  if (RouteToOutDir(m, source, hand_on, free) || m.fault) return;
  ReportLastError(false);
  if (!px::file_exists(path)) return;  // kept for review beside the target
  bool retried = false;
  if (WrittenByThisRun(target) && px::delete_file(target)) {
    ForgetWrittenByThisRun(target);
    retried = MoveWithRecovery(path, target);
  }
  if (!retried) {
    ReportMessage("XXX", "\n");
    ReportMessage("M80", "Unable to Move File %s to %s!!!\n", path.c_str(), target.c_str());
    // It waits in the spool for another pass.
    if (px::file_exists(path))
      SetMessageFault(m, FaultKind::kFile, "handing " + path + " on to " + target + " failed", false);
  }
}

// Carries out the fate of the message whose file is `path`: the one place
// where a message is delivered, quarantined, set aside or deleted.
// `processed`: the pipeline looked into it part by part.
void CarryOutFate(MessageContext& context, const std::string& path, const std::string& out_dir, bool processed) {
  auto& m = context.state;
  // A message held whole was put in its place before its notices told
  // where it is (PlaceHeldWhole): its copy in the quarantine is the message,
  // or it is set aside, as they said.
  const bool kept_back = m.fate != MessageFate::kDeliver && m.fate != MessageFate::kPassOn;
  if (kept_back && m.held_place == HeldPlace::kInQuarantine) {
    CloseSpool(context);
    // A spool file that stays would be taken again and copied into the
    // quarantine a second time: the message fails instead (its copy goes).
    if (px::file_exists(path) && !px::delete_file(path)) {
      std::string reason;
      GetLastErrorText(reason);
      SetMessageFault(m, FaultKind::kFile, "deleting " + path + " once its copy was in the quarantine: " + reason,
                      false);
    }
    return;
  }
  if (kept_back && m.held_place == HeldPlace::kSetAside && !MarkedForDeletion(m)) {
    KeepInPlace(path);
    return;
  }
  switch (m.fate) {
    case MessageFate::kDeliver:
    case MessageFate::kPassOn:
      HandOn(context, path, out_dir, processed);
      return;
    case MessageFate::kDelete:
      DeleteMessageFile(context, path);
      return;
    case MessageFate::kQuarantine:
      switch (MoveIntoQuarantine(path, out_dir, processed)) {
        case QuarantineMove::kNoQuarantine:
          HandOn(context, path, out_dir, processed);
          return;
        case QuarantineMove::kMoved:
          DeleteMessageFile(context, path);  // what the move left behind
          return;
        case QuarantineMove::kNotMoved:
          KeepInPlace(path);
          return;
      }
      return;
    case MessageFate::kHold:
    case MessageFate::kQuarantineOrSetAside:
      if (MoveIntoQuarantine(path, out_dir, processed) == QuarantineMove::kMoved)
        DeleteMessageFile(context, path);
      else
        KeepInPlace(path);
      return;
    case MessageFate::kQuarantineOrDelete:
      MoveIntoQuarantine(path, out_dir, processed);
      DeleteMessageFile(context, path);
      return;
  }
}

// ---------------------------------------------------------------------------
// Messages that wait
//
// A message that failed (its fault) keeps its spool file under its own
// name. It is tried again after a pause that doubles with each failure, up
// to a limit; a failure of its own (not a lasting condition of the machine)
// that repeats sets it aside as ".MS!". The report log says once why it
// waits: a try that ends waiting for the reason already said leaves no
// lines there, so a message that waits for hours does not fill the log.

struct Waiting {
  int failures = 0;
  std::chrono::steady_clock::time_point next_try{};
  std::string said;  // the reason the report log gives for its wait
  // A copy of the message that a try left in the quarantine and could not
  // remove, while its spool file could not be set aside either.
  std::string held_copy;
};

std::map<std::string, Waiting>& WaitingFiles() {
  static std::map<std::string, Waiting> files;
  return files;
}

// The copy of the message `path` that an earlier try left in the
// quarantine (Waiting::held_copy); "" when there is none.
std::string HeldCopyLeftBehind(const std::string& path) {
  auto it = WaitingFiles().find(path);
  return it == WaitingFiles().end() ? std::string() : it->second.held_copy;
}

// False while a waiting file's pause has not run out.
bool DueForAnotherTry(const std::string& path) {
  auto it = WaitingFiles().find(path);
  return it == WaitingFiles().end() || std::chrono::steady_clock::now() >= it->second.next_try;
}

// Whether the administrator was told that mail waits for a scanner.
bool g_no_scanner_told = false;

void TellNoScanner(const std::string& path, const MessageFault& fault, NoticePass& notices) {
  if (g_no_scanner_told) return;
  g_no_scanner_told = true;
  const std::string text = FormatCatalogueText(
      "No virus scanner could look at the mail (%s). Mail that needs scanning waits in the spool and is "
      "tried again until a scanner answers; nothing is delivered unscanned.",
      {fault.text});
  ShowAlert(text, "Parcelox", 0x30);
  NotifyAdministrator("Parcelox: mail waits for a virus scanner", text + "\r\nFirst message waiting: " + path, notices);
}

// Whether the report log already says that `path` waits, and why.
bool WaitIsSaid(const std::string& path) {
  auto it = WaitingFiles().find(path);
  return it != WaitingFiles().end() && !it->second.said.empty();
}

// The message `path` failed: its spool file stays for another pass, or is
// set aside after repeated failures of its own. False when it waits for
// the reason the report log already gives: the caller drops the try's
// lines from the log. A notice it sends belongs to the pass `notices`.
// `held_copy`: the copy of it this try left in the quarantine, when that
// could not be removed (its next try goes no further than removing it).
bool Wait(const std::string& path, const MessageFault& fault, NoticePass& notices,
          const std::string& held_copy = std::string()) {
  if (!px::file_exists(path)) return true;
  Waiting& w = WaitingFiles()[path];
  ++w.failures;
  w.held_copy = held_copy;
  if (!fault.lasting && w.failures >= Timing().set_aside_after) {
    ReportMessage("XXX", "%s failed %s times; setting it aside.\n", path.c_str(), std::to_string(w.failures).c_str());
    // One that stays waits on, and keeps what is known of it.
    if (KeepInPlace(path)) {
      WaitingFiles().erase(path);
      return true;
    }
  }
  const bool said_before = w.said == fault.text;
  ReportMessage("XXX", "%s stays in the spool for another pass: %s.\n", path.c_str(), fault.text.c_str());
  w.said = fault.text;
  if (fault.kind == FaultKind::kNoScanner) TellNoScanner(path, fault, notices);
  long pause = Timing().wait_first_ms;
  for (int i = 1; i < w.failures && pause < Timing().wait_max_ms; ++i) pause *= 2;
  pause = std::min<long>(pause, Timing().wait_max_ms);
  w.next_try = std::chrono::steady_clock::now() +
               std::chrono::microseconds(static_cast<long long>(static_cast<double>(pause) * 1000.0 * TimeScale()));
  return !said_before;
}

// How the handling of one listed spool file ended.
enum class FileOutcome {
  kNotOpened,    // gone meanwhile: another engine has handled it
  kDone,         // handed on, quarantined, deleted or set aside
  kWaits,        // failed: it stays in the spool for another pass
  kWaitsAsSaid,  // the same, for the reason the report log already gives
};

// Handles one listed spool file in the pass `notices`. Returns after the
// file's own steps; the caller does the end-of-file steps.
FileOutcome HandleFile(MessageContext& context, NoticePass& notices, const px::FindData& entry,
                       const std::string& scan_dir, const std::string& out_dir, std::string& work_dir,
                       SpoolMode spool_mode) {
  const auto& e = Engine();
  context.notice_pass = &notices;
  const std::string path = px::join_path(scan_dir, entry.name);
  std::string display = path;
  display.back() = 'G';
  const std::string date = DateText();

  RefreshRegistryMirror();

  if (const std::optional<std::string> odd = px::SpoolEntryOddity(path)) {
    SetAsideOddEntry(path, *odd);
    return FileOutcome::kNotOpened;
  }

  auto& m = context.state;
  // An earlier try left a copy of this message in the quarantine that it
  // could not remove, and could not set the spool file aside either: the
  // message is not taken again (it would be copied a second time) until
  // the copy goes or the spool file is set aside beside it.
  if (m.held_place == HeldPlace::kInQuarantine && !WithdrawHeldCopy(m)) {
    if (KeepInPlace(path)) return FileOutcome::kDone;
    SetMessageFault(m, FaultKind::kFile,
                    "its copy " + m.held_copy +
                        " cannot be removed from the quarantine, nor can it be set aside; it is not scanned again "
                        "until one of them is done",
                    true);
    return Wait(path, m.fault, notices, m.held_copy) ? FileOutcome::kWaits : FileOutcome::kWaitsAsSaid;
  }

  // A main ini the engine cannot read whole, or could not copy into its
  // mirror, keeps the mail waiting rather than have it scanned with built-in
  // defaults or with settings older than the file; so does an smtp.ini it
  // cannot read whole, and a registry it cannot read.
  std::optional<std::string> fault = MainIniFault();
  if (!fault) fault = SmtpIniFault();
  if (!fault) fault = RegistryFault();
  if (fault) {
    return Wait(path, MessageFault{FaultKind::kSettings, true, *fault}, notices) ? FileOutcome::kWaits
                                                                                 : FileOutcome::kWaitsAsSaid;
  }
  // A policy list the engine cannot read whole keeps the mail waiting
  // rather than have it scanned against part of the list, or none.
  if (const std::optional<std::string> overlong = OverlongPolicyList()) {
    return Wait(path, MessageFault{FaultKind::kSettings, true, *overlong}, notices) ? FileOutcome::kWaits
                                                                                    : FileOutcome::kWaitsAsSaid;
  }

  m.spool_path = path;
  px::File file = OpenSpoolFile(path, px::GENERIC_READ | px::GENERIC_WRITE, px::FILE_SHARE_NONE);
  if (!file) {
    const auto err = px::last_error();
    // Gone meanwhile: another engine has handled it.
    if (err == px::ERROR_FILE_NOT_FOUND || err == px::ERROR_PATH_NOT_FOUND) return FileOutcome::kNotOpened;
    // Replaced by something else since it was looked at.
    if (const std::optional<std::string> odd = px::SpoolEntryOddity(path)) {
      SetAsideOddEntry(path, *odd);
      return FileOutcome::kNotOpened;
    }
    // Held by another program: it cannot be read, so it cannot be scanned.
    std::string text;
    GetLastErrorText(text);
    SetMessageFault(m, FaultKind::kFile, "opening " + path + ": " + text, true);
    return Wait(path, m.fault, notices) ? FileOutcome::kWaits : FileOutcome::kWaitsAsSaid;
  }
  // A second name given to the file since it was looked at.
  if (const std::optional<std::string> odd = px::SpoolFileOddity(file.fd())) {
    file.close();
    SetAsideOddEntry(path, *odd);
    return FileOutcome::kNotOpened;
  }
  // Mail stays with its owner and the product's group: a spool file that
  // others could read loses that before any copy of it is taken, so every
  // copy, the delivered file and the quarantined one keep it.
  if (!px::make_private(file.fd())) {
    // Another user's file: it stays as its owner made it.
  }
  BackupBeforeScan(file, entry.name, m);

  // The opening lines and those of the header pass reach the log in one
  // append.
  std::optional<ReportLogBatch> batch(std::in_place);
  ReportMessage("XXX", "\n");
  ReportMessage("XXX", "-----------------------------------------------------------\n");
  ReportMessage("XXX", "%s\n", date.c_str());
  ReportMessage("XXX", "Processing: %s (%s)\n\n", display.c_str(), std::to_string(entry.size).c_str());

  MakeMessageWorkDir(work_dir);

  m.work_dir = px::no_trailing_slash(work_dir);
  int dup_fd = ::dup(file.fd());
  m.spool = std::move(file);
  m.spool_stream = dup_fd >= 0 ? ::fdopen(dup_fd, "r+b") : nullptr;
  if (!m.spool_stream) {
    const int error = errno ? errno : EIO;
    if (dup_fd >= 0) ::close(dup_fd);
    batch.reset();
    SetFileFault(m, "reading", path, error);
  }
  context.parts.Release(false);
  context.parts.AddPartNode(path, px::engine::kPartMessageFile, px::engine::kEncodingNone, 0, std::nullopt, 0);

  if (!m.fault) HeaderPass(context, spool_mode);
  if (!m.sender.empty()) IsAdminSender(m);
  batch.reset();

  bool not_processed = !m.headers_complete;
  bool own_notice = false;
  if (!not_processed) {
    m.sent_by_engine = m.loop_mark && !m.own_proof.empty() && IsOwnMail(m.message_id, m.own_proof);
    if (m.sent_by_engine) {
      if (m.hop_count < e.hop_limit) {
        ReportMessage("M7", "Not checking as mail originated from Parcelox!\n");
        not_processed = own_notice = true;
      } else {
        ReportMessage("xxx", "Deleting mail as hopcount exceeded MaximumHops!\n");
        MarkForDeletion(m);
      }
    } else {
      const DecisionCode decision = ScanControlDecision(m);
      m.scan_suppressed = decision == kDecisionPassOn;
      if (decision == kDecisionDelete) MarkForDeletion(m);
    }
  }
  if (not_processed) m.fate = MessageFate::kPassOn;
  CloseHeaderFile(m);
  const bool processed = !m.fault && m.fate == MessageFate::kDeliver;
  if (processed) {
    std::string scan = scan_dir;
    ProcessMessage(context, scan, work_dir, spool_mode);
  }
  if (!m.fault) {
    std::string message_file = path;
    const bool looked_into = processed && m.fate != MessageFate::kPassOn && m.fate != MessageFate::kHold;
    if (m.fate == MessageFate::kPassOn || m.fate == MessageFate::kHold)
      ScanUnprocessed(context, path, work_dir, spool_mode, !own_notice);
    else if (processed)
      message_file = FinishProcessed(context);
    if (!m.fault && !message_file.empty()) CarryOutFate(context, message_file, out_dir, looked_into);
  }
  // A message that waits for another pass is put into the quarantine then:
  // the copy this pass made there goes, so it is never kept twice. A copy
  // that stays keeps the message from another pass: it is set aside for
  // the administrator, its copy in the quarantine beside it. When it
  // cannot be set aside either, it waits, and its next tries take it no
  // further than removing the copy or setting it aside.
  const bool copy_stays = m.fault && !WithdrawHeldCopy(m);
  if (copy_stays)
    ReportMessage("XXX", "%s failed after its copy was put into the quarantine: %s.\n", path.c_str(),
                  m.fault.text.c_str());
  CloseSpool(context);
  const bool copy_left_alone = copy_stays && !KeepInPlace(path);
  if (!m.fault) return FileOutcome::kDone;
  const bool said = Wait(path, m.fault, notices, copy_left_alone ? m.held_copy : std::string());
  if (!px::file_exists(path)) return FileOutcome::kDone;
  return said ? FileOutcome::kWaits : FileOutcome::kWaitsAsSaid;
}

// One listing of the directory answers for every name the renames make:
// a new name that no entry has in any letter case is moved to without
// looking it up again.
void DirectoryModeRenames(const std::string& scan_dir) {
  const std::vector<px::FindData> entries = px::list_directory(px::join_path(scan_dir, "*"));
  std::set<std::string> taken;  // lower case
  for (const auto& f : entries) taken.insert(px::to_lower_ascii(f.name));
  for (const bool mes : {false, true}) {
    for (const auto& f : entries) {
      if (f.is_directory || !px::wildcard_match(mes ? "*.MES" : "*.MSG", f.name)) continue;
      std::string name = f.name;
      name.back() = '$';
      if (mes) name[name.size() - 2] = 'S';
      const std::string target = px::join_path(scan_dir, name);
      const bool free = taken.count(px::to_lower_ascii(name)) == 0;
      // Another message of that name is never replaced.
      const std::string used =
          px::move_file_unique(px::join_path(scan_dir, f.name), target, free ? px::MOVEFILE_TARGET_FREE : 0);
      if (used.empty()) continue;
      taken.erase(px::to_lower_ascii(f.name));
      taken.insert(px::to_lower_ascii(px::base_name(used)));
    }
  }
}

// A directory-mode run on a directory below the engine's work directory
// (a second run on a mail found inside an attachment) starts its pass with
// what the run that started it knows of the notice relays, if it was
// handed that. A file that cannot be read whole is said and not taken.
// True when it was handed one: the pass hands it back at its end.
bool TakeHandedNoticePass(const std::string& scan_dir, NoticePass& pass) {
  // This run's own work directory was made in the engine's.
  const auto& e = Engine();
  const std::string work = e.message_work_dir.empty() ? px::no_trailing_slash(e.work_dir)
                                                      : px::dir_name(px::no_trailing_slash(e.message_work_dir));
  if (work.empty() || scan_dir.rfind(work + "/", 0) != 0) return false;
  bool present = false;
  std::string why;
  if (!ReadNoticePassFile(scan_dir, pass, &present, &why))
    ReportMessage("XXX", "The notice relays handed to this run cannot be read whole (%s); not taken.\n", why.c_str());
  return present;
}

void HandBackNoticePass(const std::string& scan_dir, const NoticePass& pass) {
  std::string why;
  if (!WriteNoticePassFile(pass, scan_dir, &why))
    ReportMessage("XXX", "Unable to hand back the notice relays of this run: %s!\n", why.c_str());
}

}  // namespace

px::File OpenSpoolFile(const std::string& path, std::uint32_t access, std::uint32_t share) {
  auto open = [&] {
    return px::File::open(path, access, share, px::Disposition::OpenExisting, px::FILE_FLAG_NO_FOLLOW);
  };
  px::File f = open();
  for (int i = 0; !f && i < Timing().open_retries; ++i) {
    const auto err = px::last_error();
    if (err == px::ERROR_FILE_NOT_FOUND || err == px::ERROR_PATH_NOT_FOUND) break;
    if (px::SpoolEntryOddity(path)) break;  // no longer a spool file: never opened
    SpoolSleep(Timing().open_retry_ms);
    f = open();
  }
  return f;
}

void ProcessSpoolDirectory(const std::string& scan_dir_in, const std::string& out_dir_in,
                           const std::string& work_dir_in, SpoolMode spool_mode) {
  const auto& e = Engine();
  const std::string scan_dir = px::no_trailing_slash(scan_dir_in);
  const std::string out_dir = px::no_trailing_slash(out_dir_in);
  std::string work_dir = px::no_trailing_slash(work_dir_in);
  const bool polling = spool_mode == SpoolMode::kSmtpSpool && e.mode == RunMode::Polling && !e.first_run;
  const SpoolTiming& t = Timing();
  long idle_sleep = t.idle_step_ms;
  long idle_units = 0;
  int trim_count = 0;
  bool stop = false;

  if (spool_mode == SpoolMode::kDirectory) DirectoryModeRenames(scan_dir);

  // A polling run ends when an update has come in, so that the next start
  // installs it: on a gateway that mail keeps busy the idle end never comes.
  auto update_came_in = [&] {
    if (!polling || !UpdateWaiting(e.install_dir)) return false;
    ReportMessage("XXX", "An anti-virus update is waiting. Ending this run so that the next start installs it.\n");
    return true;
  };

  for (;;) {
    // What this pass learns of the notice relays: one found silent in the
    // last pass is tried again.
    NoticePass pass;
    const bool pass_handed = spool_mode == SpoolMode::kDirectory && TakeHandedNoticePass(scan_dir, pass);
    for (const auto& entry : px::list_directory(px::join_path(scan_dir, "*.MS$"))) {
      // A directory (or a link to one) under a spool name is set aside with
      // the other entries that are not spool files, once it is claimed.
      // A message that waits for another try is left alone until its pause
      // has run out.
      const std::string path = px::join_path(scan_dir, entry.name);
      if (!DueForAnotherTry(path)) continue;
      // Everything known about this file's message; the next file starts
      // afresh, but for a copy of it an earlier try left in the quarantine.
      MessageContext context;
      if (std::string copy = HeldCopyLeftBehind(path); !copy.empty()) {
        context.state.held_place = HeldPlace::kInQuarantine;
        context.state.held_copy = std::move(copy);
      }
      // Held until the message is handed on, quarantined or deleted: the
      // fail-safe mover leaves a claimed file alone.
      bool held_elsewhere = false;
      // Another try of a message the log says waits: its lines reach the
      // log only when it comes to another end than that wait.
      std::optional<ReportLogHold> retry;
      if (WaitIsSaid(path)) retry.emplace();
      auto claim = ClaimSpoolFile(entry.name, &held_elsewhere);
      if (!claim && !held_elsewhere) {
        // Not another engine's: the claim itself failed (a full disk, say).
        std::string text;
        GetLastErrorText(text);
        if (Wait(path, MessageFault{FaultKind::kFile, true, "claiming it failed: " + text}, pass,
                 HeldCopyLeftBehind(path)) &&
            retry)
          retry->keep();
        retry.reset();
      } else if (claim) {
        const FileOutcome outcome = HandleFile(context, pass, entry, scan_dir, out_dir, work_dir, spool_mode);
        if (retry && outcome != FileOutcome::kWaitsAsSaid) retry->keep();
        retry.reset();
        ReleaseMessage(context, work_dir);
        claim->release();
        // Mail that only waits does not count as work: the loop slows down
        // and ends as it does when idle.
        if (outcome == FileOutcome::kDone) {
          WaitingFiles().erase(path);
          idle_sleep = t.idle_step_ms;
          idle_units = 0;
        }
      }
      claim.reset();
      // End of each file.
      px::write_file(e.install_dir + "PARCELOX.SEM", "");
      if (!px::file_exists(ExitSem())) {
        if (update_came_in()) return;
        if (++trim_count > 25) {
          trim_count = 0;
          TrimLogs();
        }
        SpoolSleep(t.file_pause_ms);
      } else {
        if (ModeTextIsOne()) px::delete_file(ExitSem());
        stop = true;
        break;
      }
    }
    // End of a pass.
    if (pass_handed) HandBackNoticePass(scan_dir, pass);
    if (px::file_exists(ExitSem()) || !polling) {
      if (ModeTextIsOne()) px::delete_file(ExitSem());
      stop = true;
    }
    if (stop || update_came_in()) return;
    SpoolSleep(static_cast<int>(idle_sleep));
    idle_units += idle_sleep / t.file_pause_ms;
    idle_sleep = std::min<long>(idle_sleep + t.idle_step_ms, t.idle_max_ms);
    if (idle_units >= t.idle_limit_units) return;
  }
}

}  // namespace px::engine
