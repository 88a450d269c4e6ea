/*
 * Turns what a scan found into words for people: desktop alerts, the virus report lines of
 * notices, and the handling of a message that is held as a whole. FormatVirusReport walks the
 * message's parts, finds virus and action for each and writes a line per finding. For a message
 * held whole it first puts a copy into the quarantine, since the action text depends on whether
 * that worked. The last line's texts stay in the message state, where ShowLastVirusAlert picks
 * them up, so that alert has to come after the report. WithdrawHeldCopy takes the quarantine copy
 * back.
 */
#include "engine/policy/alerts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/hand_on_target.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/policy/content_search.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/test_hold.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

namespace {

constexpr const char* kAlertTitle = "Ivrel Alert";
constexpr const char* kAntiVirenKitKey = "SOFTWARE\\G DATA\\AntiVirenKit";
// Exclamation icon.
constexpr unsigned kAlertStyle = 0x30;

// The "%s" places are filled by position: attachment name, virus name, action. A changed text has
// to keep that order, as the callers pass plain C strings.
constexpr const char* kVirusAlertText =
    "ALERT!!!\n\nThe Following attachments in the eMail had Viruses in it!\n\nAttachment Name: %s\nVirus Name: "
    "%s\nAction Taken: %s\n\n";
constexpr const char* kSuspiciousAlertText =
    "ALERT!!!\n\nThe Following attachments in the eMail may have Viruses!\n\nAttachment Name: %s\nAction Taken: "
    "%s\n\n";
constexpr const char* kContentAlertText =
    "ALERT!!!\n\nThe eMail being processed had Restricted Contents in it!\n\nRestricted Content: %s\nAction Taken: "
    "%s\n\n";

// Alerts are for installations integrated with the desktop scanner, and
// the administrator may switch them off.
bool AlertsWanted(const MessageState& m) {
  if (!m.installed_for_ivrel) return false;
  return KeyOn(keys::general::kShowAlertDialog);
}

// Counts plain "%s" places, as a check that a format asks for no more texts than there are. The
// search goes on two characters after each hit, so "%s: %s" gives 2.
std::size_t CountTextConversions(const std::string& format) {
  std::size_t count = 0;
  for (std::size_t pos = format.find("%s"); pos != std::string::npos; pos = format.find("%s", pos + 2)) ++count;
  return count;
}

std::string FileNameOf(const std::string& path) {
  // Accepts both kinds of separator. A path that ends in one gives an empty name, so callers strip
  // it first.
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The virus name and action the scan left for one part.
void FindPartVirus(const MessageState& m, const px::engine::PartNode& node, std::string& virus, std::string& action) {
  // Both are cleared first: an empty virus name is how the callers see that nothing was found.
  virus.clear();
  action.clear();
  // The result is already in the part here, so no log is read. Results 1 and 3 mean the part was
  // taken out, into the quarantine or deleted, and 2 that it was disinfected; any other result
  // leaves both texts empty.
  if (m.scan_way == kScanWayInterface) {
    if (node.scan_result == 1 || node.scan_result == 3) {
      action = node.quarantined ? GetLanguageText("M96", "Quarantined (Saved in Directory)")
                                : GetLanguageText("M90", "Deleted");
      virus = node.virus_name;
    } else if (node.scan_result == 2) {
      action = GetLanguageText("M89", "Disinfected");
      virus = node.virus_name;
    }
    return;
  }
  if (m.scan_way == kScanWayMonitor) {
    const std::string name = node.name.value_or("");
    std::string file;
    // A name ending in "COM" is looked up under the attachment's own name, any other part under
    // the file name of its stored path.
    if (name.size() >= 3 && ifpresent1(std::string_view(name).substr(name.size() - 3), "COM") == 0) {
      file = name;
    } else {
      std::string path = node.path;
      file = getfnptr(path);
    }
    std::string work = m.work_dir.empty() ? Engine().message_work_dir : m.work_dir;
    // The trailing slash has to go before FileNameOf is used, which would otherwise return an
    // empty folder name.
    removeslash(work);
    // For a work folder ending in "A1" and a part file "22222222.ATT" this gives
    // "PXLTEMP/A1/22222222.ATT".
    const std::string tail = "PXLTEMP/" + FileNameOf(work) + "/" + file;
    // The report is searched for the full path first and for the part below the install directory
    // only if that names no virus.
    ParseAvReportVirus(m.scan_log, m.scan_from, virus, action, Engine().install_dir + tail);
    if (virus.empty()) ParseAvReportVirus(m.scan_log, m.scan_from, virus, action, tail);
    return;
  }
  const std::string& report = m.scan_log.empty() ? Engine().report_log : m.scan_log;
  ParseAvReportFile(report, m.scan_from, virus, action, node.path);
}

// True when an item of the configured comma list occurs anywhere in the virus name, not only at
// its start. At most 999 characters of the list are looked at.
bool ReservedVirusIn(const std::string& virus) {
  std::string list = KeyText(keys::general::kReservedViruses);
  if (list.size() > 999) list.resize(999);
  std::string item;
  int position = 0;
  for (;;) {
    processcommalist(list, item, position);
    // A negative position or an empty item ends the list, so with nothing configured no virus is
    // reserved.
    if (position < 0 || item.empty()) return false;
    if (ifpresent1(virus, item) >= 0) return true;
  }
}

}  // namespace

// Returns -1 when the key cannot be opened. The buffer starts out zeroed, so a value that cannot
// be read from an existing key gives 0. The two must stay distinct, because ShowVirusAlert stays
// silent on 0 only.
std::int32_t ReadAntiVirenKitValue(const char* value_name) {
  px::HKEY key = nullptr;
  if (px::RegOpenKeyEx(px::HKEY_LOCAL_MACHINE, kAntiVirenKitKey, 0, px::KEY_READ, &key) != px::ERROR_SUCCESS) return -1;
  px::BYTE data[8] = {};
  px::DWORD size = sizeof data;
  px::DWORD type = 0;
  px::RegQueryValueEx(key, value_name, nullptr, &type, data, &size);
  px::RegCloseKey(key);
  std::int32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

void ShowVirusAlert(const MessageState& m, const std::string& virus_names, const std::string& attachment_name,
                    const std::string& action) {
  if (!m.installed_for_ivrel || virus_names.empty() || !AlertsWanted(m)) return;
  // Only an explicit 0, or a value missing from an existing key, suppresses the alert. Without the
  // key the result is -1 and the alert is shown.
  if (ReadAntiVirenKitValue("InfectAutomatic") == 0) return;
  std::string names;
  for (char c : virus_names)
    if (c != '"') names += c;
  // The attachment name goes first although the parameters start with the virus names: the order
  // follows the text, not the signature.
  ShowAlertById("M86", kVirusAlertText, kAlertTitle, kAlertStyle, attachment_name.c_str(), names.c_str(),
                action.c_str());
}

// Shows the entry that FormatVirusReport wrote last. After several findings that is the last one,
// and before any the virus name is empty and no alert appears.
void ShowLastVirusAlert(const MessageState& m) {
  const VirusAlertFields& f = m.last_virus_report;
  ShowVirusAlert(m, f.virus_name, f.attachment_name, f.action);
}

void ShowSuspiciousAttachmentAlert(const MessageState& m, const std::string& attachment_name,
                                   const std::string& action) {
  if (!AlertsWanted(m)) return;
  ShowAlertById("M87", kSuspiciousAlertText, kAlertTitle, kAlertStyle, attachment_name.c_str(), action.c_str());
}

void ShowRestrictedContentAlert(const MessageState& m, const std::string& content, const std::string& action) {
  if (!AlertsWanted(m)) return;
  ShowAlertById("M88", kContentAlertText, kAlertTitle, kAlertStyle, content.c_str(), action.c_str());
}

// Works character by character, so the "&" of an entity just added is not escaped again: "a<b"
// becomes "a&lt;b".
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string MakeVirusReportLine(const std::string& format, const std::string& name, const std::string& virus,
                                const std::string& action, const std::string& line_end) {
  // There are four texts to fill in, so a format asking for more is replaced by the default one.
  // Binding the result to a const reference keeps the temporary string alive to the end of the
  // function.
  const std::string& used = CountTextConversions(format) > 4 ? std::string(kDefaultVirusLineFormat) : format;
  std::string line = FormatCatalogueText(used, {name, virus, action, line_end});
  if (line.size() > kVirusReportLineMax) line.resize(kVirusReportLineMax);
  return line;
}

// True for a message with a part that stands for the whole message, unless it is already marked
// for deletion, in which case there is nothing left to hold.
bool HeldWhole(const MessageContext& context) {
  if (MarkedForDeletion(context.state)) return false;
  for (const px::engine::PartNode& node : context.parts)
    if (node.whole_message) return true;
  return false;
}

namespace {

// Reads `n` bytes of the file open as `fd` from `at` into `buf`; false when
// they cannot be read.
bool ReadAt(int fd, char* buf, std::size_t n, off_t at) {
  while (n > 0) {
    // pread leaves the file position alone, which matters because the descriptor is the engine's
    // own open spool file. A signal only repeats the read, while an early end of file counts as
    // failure.
    const ssize_t got = ::pread(fd, buf, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

// Whether the regular file `path` (opened without following a link) holds
// exactly the bytes of the file open as `fd`. One that cannot be read whole
// is not taken for the same.
bool HoldsTheSameBytes(const std::string& path, int fd) {
  px::File other = px::File::open(path, px::GENERIC_READ, px::FILE_SHARE_READ, px::Disposition::OpenExisting,
                                  px::FILE_FLAG_NO_FOLLOW);
  if (!other) return false;
  struct stat mine {};
  struct stat theirs {};
  // Comparing the sizes first settles most differences without reading. Two empty files match,
  // since the loop below then has nothing to do.
  if (::fstat(fd, &mine) != 0 || ::fstat(other.fd(), &theirs) != 0 || !S_ISREG(theirs.st_mode) ||
      mine.st_size != theirs.st_size)
    return false;
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<char> a(kChunk), b(kChunk);
  for (off_t at = 0; at < mine.st_size;) {
    // The last chunk is cut to what is left: 150000 bytes are compared as 65536, 65536 and 18928.
    const auto n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kChunk), mine.st_size - at));
    if (!ReadAt(fd, a.data(), n, at) || !ReadAt(other.fd(), b.data(), n, at) || std::memcmp(a.data(), b.data(), n) != 0)
      return false;
    at += static_cast<off_t>(n);
  }
  return true;
}

}  // namespace

void PlaceHeldWhole(MessageContext& context) {
  MessageState& m = context.state;
  // Decides once per message. Later calls find held_place changed and return, so several notices
  // about one message do not make several copies.
  if (m.held_place != HeldPlace::kUndecided || !HeldWhole(context)) return;
  // Set before anything can fail: on an early return below the message still counts as held, only
  // without a copy in the quarantine.
  m.held_place = HeldPlace::kSetAside;
  const std::string qdir = UsableQuarantineDirectory();
  if (qdir.empty()) return;
  std::string path = m.spool_path;
  for (const px::engine::PartNode& node : context.parts)
    if (node.kind == px::engine::kPartMessageFile) {
      path = node.path;
      break;
    }
  const std::string qdir_path = px::no_trailing_slash(qdir);
  // The spool file as it stands, read through the engine's own open file.
  const bool own_file = m.spool && path == m.spool_path;
  // A copy of this very message that an earlier run of the engine put
  // there and could not take back (its spool file stayed): it is the
  // message's copy, and no second one is made.
  const std::string earlier = px::join_path(qdir_path, HandOnName(path));
  // Compared through the open descriptor, so the bytes are those the engine is working on,
  // whatever the path names by now. Equal bytes are required because the name alone could belong
  // to another message.
  if (own_file && HoldsTheSameBytes(earlier, m.spool.fd())) {
    ReportMessage("xxx", "The message is in the quarantine already as %s: no second copy is made.\n", earlier.c_str());
    m.held_place = HeldPlace::kInQuarantine;
    m.held_copy = earlier;
    return;
  }
  const std::string target = HandOnTarget(qdir_path, path);
  const int mode = static_cast<int>(MailFileMode(m));
  const std::string copy =
      own_file ? px::copy_open_file_unique(m.spool.fd(), target, mode) : px::copy_file_unique(path, target, mode);
  // On failure held_place stays at kSetAside, so the notices say the message is held for review
  // and do not claim a quarantine copy.
  if (copy.empty()) {
    std::string reason;
    GetLastErrorText(reason);
    const std::string said = target + " (" + reason + ")";
    ReportMessage("xxx", "Unable to save %s in the quarantine as %s: the message is held for review.\n", path.c_str(),
                  said.c_str());
    return;
  }
  ReportMessage("M49", "Saving Original message in Q-Dir as %s.\n", copy.c_str());
  m.held_place = HeldPlace::kInQuarantine;
  // The name kept is the one the copy function returned, which may differ from the wanted target.
  // WithdrawHeldCopy deletes exactly this file.
  m.held_copy = copy;
  TestHoldPoint("held");
}

// True means that no copy is left to take back, also when there was none. On false the state is
// unchanged, so the copy is still known and the call can be repeated.
bool WithdrawHeldCopy(MessageState& m) {
  if (m.held_place != HeldPlace::kInQuarantine) return true;
  // One no longer there (the administrator took it out) is gone as well.
  if (!px::delete_file(m.held_copy) && px::last_error() != px::ERROR_FILE_NOT_FOUND &&
      px::last_error() != px::ERROR_PATH_NOT_FOUND) {
    std::string reason;
    GetLastErrorText(reason);
    ReportMessage("xxx", "Unable to remove %s from the quarantine (%s)!\n", m.held_copy.c_str(), reason.c_str());
    return false;
  }
  ReportMessage("xxx", "Removed %s from the quarantine: the message waits in the spool.\n", m.held_copy.c_str());
  // Back to undecided, so that PlaceHeldWhole can place the message anew on a later attempt.
  m.held_place = HeldPlace::kUndecided;
  m.held_copy.clear();
  return true;
}

std::string HeldWholeActionText(const MessageState& m) {
  if (m.held_place == HeldPlace::kInQuarantine)
    return GetLanguageText("M99", "Message Quarantined (Saved in Directory)");
  return GetLanguageText("XXX", "Message Held for Review (Not Delivered)");
}

// With a null `out` no text is written, but the other effects remain: a held message is placed,
// last_virus_report is filled and reserved_virus may be set.
void FormatVirusReport(MessageContext& context, std::FILE* out, bool html, bool sender_notice, bool virus_notice) {
  MessageState& m = context.state;
  std::string format = kDefaultVirusLineFormat;
  bool default_format = true;
  if (html) {
    std::string configured = KeyText(keys::general::kHTMLVirusStringFormat);
    if (configured.size() > kHtmlLineFormatMax) configured.resize(kHtmlLineFormatMax);
    // A configured format with more than four "%s" is ignored and the default stays in use.
    if (!configured.empty() && CountTextConversions(configured) <= 4) {
      format = configured + "\n";
      default_format = false;
    }
  }
  // True when there is no position in a log to search from and the result is not held in the parts
  // either. Removed and cleaned parts then get their line from their state alone.
  const bool no_position = m.scan_from < 0 && m.scan_way != kScanWayInterface;
  VirusAlertFields& fields = m.last_virus_report;

  // A message scanned whole (it could not be taken apart) is kept from
  // delivery as a whole: unless the virus actions delete it, it is held (in
  // the quarantine when there is one), and nothing of it was deleted or
  // delivered. Its copy is named as readers know the message, by its
  // subject, or by its own name when the subject is empty; a copy without a
  // virus of its own gets a line only when no part found in it got one.
  const bool held_whole = HeldWhole(context);
  // Must come before the action text is fetched, which says "quarantined" only once the copy is
  // really there.
  if (held_whole) PlaceHeldWhole(context);
  const std::string held_action = held_whole ? HeldWholeActionText(m) : std::string();

  // Carries two sets of texts, because alert and notice line can differ: a removed part without a
  // known virus is "Unknown" in the alert fields and "(Unknown)" in the line.
  struct Entry {
    VirusAlertFields fields;
    std::string name, virus, action;
    bool blank_rule;
    bool found;  // the scan named a virus
  };
  auto entry_of = [&](const px::engine::PartNode& node) -> std::optional<Entry> {
    // Names and virus names go into notice lines: one line each.
    std::string name = OneLineText(node.whole_message ? m.subject : *node.name);
    // A subject that is empty or all blanks would leave the line without a name, so the part's own
    // name is used.
    if (name.find_first_not_of(' ') == std::string::npos) name = OneLineText(*node.name);
    std::string virus, action;
    FindPartVirus(m, node, virus, action);
    virus = OneLineText(virus);
    action = OneLineText(action);
    if (!virus.empty()) return Entry{{virus, action, name}, name, virus, action, default_format, true};
    if (no_position) {
      if (node.state == px::engine::kPartRemoved)
        return Entry{{"Unknown", GetLanguageText("M92", "File Removed"), name},
                     name,
                     "(Unknown)",
                     GetLanguageText("M93", "File was Deleted"),
                     true,
                     false};
      if (node.state == px::engine::kPartCleaned)
        return Entry{{"Unknown", "File was Cleaned", name}, name, "(Unknown)", "File was Cleaned", true, false};
      return std::nullopt;
    }
    // With a scan position to go by, a part without a virus gets a line only if it was removed,
    // and the text then gives the administrator's rules as the reason.
    if (node.state != px::engine::kPartRemoved) return std::nullopt;
    return Entry{{"Unknown", "File Removed", name},
                 name,
                 "(None)",
                 GetLanguageText("M97", "File was Deleted as per Server Administrator Rules"),
                 true,
                 false};
  };

  auto write = [&](Entry e) {
    // Replaces the action of every line, since for a message held whole no single part was deleted
    // or cleaned.
    if (held_whole) e.fields.action = e.action = held_action;
    fields = e.fields;
    // Set only while a virus notice to the sender is being written, and not cleared here. The
    // notice code uses the flag to keep that notice from going out.
    if (e.found && sender_notice && virus_notice && !m.reserved_virus && ReservedVirusIn(e.virus))
      m.reserved_virus = true;
    std::string line;
    if (html && default_format) {
      // Columns padded on the texts as they are, then escaped as a whole.
      line = HtmlEscape(MakeVirusReportLine(format, e.name, e.virus, e.action, "\n"));
      px::engine::SpacesToNbsp(line, true);
    } else if (html) {
      // A configured format is HTML itself, so only the texts put into it are escaped.
      line = MakeVirusReportLine(format, HtmlEscape(e.name), HtmlEscape(e.virus), HtmlEscape(e.action), "\n");
      if (e.blank_rule) px::engine::SpacesToNbsp(line, true);
    } else {
      line = MakeVirusReportLine(format, e.name, e.virus, e.action, "\n");
    }
    if (out) std::fwrite(line.data(), 1, line.size(), out);
  };

  std::optional<Entry> whole_without_virus;
  bool written = false;
  for (const px::engine::PartNode& node : context.parts) {
    // Parts without a name get no line; this check also makes it valid for entry_of to dereference
    // the name.
    if (!node.name || node.name->empty()) continue;
    std::optional<Entry> e = entry_of(node);
    if (!e) continue;
    // Kept back until the loop is done, because a part later in the list may still produce a line
    // that makes this one needless.
    if (node.whole_message && !e->found) {
      whole_without_virus = std::move(e);
      continue;
    }
    write(std::move(*e));
    written = true;
  }
  if (whole_without_virus && !written) write(std::move(*whole_without_virus));
}

}  // namespace px::engine
