/*
 * Applies the administrator's attachment rules to one message, changing its part list and state in
 * place. A check turns settings into patterns, compares them with the names a part can be shown
 * under, marks matching parts removed and then sends warnings through an installed hook. Parts
 * already marked removed are passed over, so checks can follow one another on the same list
 * without handling a part twice. What a check decides stays in the shared message state (changed
 * flag, message action), where later steps find it. Warnings go out only after the part walk is
 * finished, and without a hook they are silently dropped.
 */
#include "engine/policy/attach_policy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/policy/alerts.h"
#include "engine/policy/scan_control.h"
#include "engine/policy/virus_actions.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "utility/general.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

// The markers travel as ordinary entries of the pattern list, so the class-id, script and
// allow-list passes run in the same loop as the administrator's patterns. They are compared
// exactly, case included.
constexpr const char* kClsidMarker = "CLSIDXXX";
constexpr const char* kScriptMarker = "SCRIDXXX";
constexpr const char* kLastMarker = "lastmember";
constexpr int kScriptLineChars = 4999;

bool IsMarker(const std::string& entry) {
  return entry == kClsidMarker || entry == kScriptMarker || entry == kLastMarker;
}

bool IsExeOrCom(const std::string& entry) { return px::iequals(entry, "*.exe") || px::iequals(entry, "*.com"); }

// The extension (after the first ".") names a class id: 38 characters, or
// braces at either end.
bool IsClsidName(const std::string& name) {
  // Everything after the first dot counts, so "a.txt.{...}" yields "txt.{...}" and is caught by
  // its closing brace. The 38 characters are the 36 of a written class id plus its two braces.
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  // Must precede the test below: front() and back() are undefined on an empty string, which a name
  // such as "a." would give.
  if (ext.empty()) return false;
  return ext.size() == 38 || ext.front() == '{' || ext.back() == '}';
}

// A part that passes is searched for script tags even when it has no name or is not an attachment,
// as with an HTML body.
bool IsHtmlPartForScript(const px::engine::PartNode& node) {
  return node.html == 1 && node.encoding != px::engine::kEncodingUuencodedBlock &&
         node.kind != px::engine::kPartUuencoded && node.x_uue == 0;
}

std::string LiveName(const px::engine::PartNode& node) { return node.name ? *node.name : std::string(); }

// Every name the part may be shown under: its name, then the others mail
// readers may give it. The policy judges each.
std::vector<std::string> NamesOf(const px::engine::PartNode& node) {
  std::vector<std::string> names;
  if (node.name && !node.name->empty()) names.push_back(*node.name);
  for (const std::string& other : node.other_names)
    if (!other.empty()) names.push_back(other);
  return names;
}

// The names the block list judges: the part's names, and for an archive
// left packed the names of the files in it (what unpacking would have made
// attachments of their own), each also as an attachment's name is judged
// (AttachmentNamesOf: "setup.v2.exe" and "invoice.exe." are executables
// once a file system has them).
std::vector<std::string> BlockListNamesOf(const px::engine::PartNode& node) {
  // The part's own names come first, so a search through the result reports one of them before the
  // name of a file inside the archive.
  std::vector<std::string> names = NamesOf(node);
  for (const std::string& member : node.member_names) {
    if (member.empty()) continue;
    names.push_back(member);
    bool double_extension = false;  // the splitter's flag is not this step's
    // The derived names may repeat one already listed; the lookup keeps such a repeat out.
    for (std::string& name : AttachmentNamesOf(member, double_extension))
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

// The first of the part's names that matches the list pattern, or "".
std::string MatchingName(const std::string& pattern, const px::engine::PartNode& node) {
  // NamesOf drops empty names, so the "" returned below can only mean that nothing matched.
  for (const std::string& name : NamesOf(node))
    if (WildcardMatch(pattern.c_str(), name.c_str()) == 1) return name;
  return "";
}

void SendWarning(const std::string& section, std::optional<std::string> to, const PolicyStep& step) {
  auto& hook = AttachmentPolicy().send_warning;
  if (!hook) return;
  // The warning holds a pointer to the message, not a copy, so the hook sees the state as it
  // stands at this call. State the warning depends on has to be set before it.
  hook(PolicyWarning{&step.message, section, std::move(to), step.work_dir, step.sender, step.subject, step.message_id});
}

std::optional<std::string> RecipientsOr(const char* recipient) {
  if (recipient) return std::string(recipient);
  return std::nullopt;
}

bool RecipientWarningRefused(const MessageState& m) {
  return SkipRecipientWarning(m, m.sender_not_local, KeyText(keys::general::kForceWarningToMailRecipients)) == 1;
}

// The file name of the quarantine copy of an attachment: its name as
// getfnptr gives it, made safe (never a path, nothing a shell or a file
// system trips over), else its work file's.
std::string QuarantineName(const px::engine::PartNode& node) {
  std::string name = LiveName(node);
  return px::engine::SafeFileName(getfnptr(name), px::base_name(node.path));
}

// Deletes the part's file, or moves it into the quarantine directory.
void DisposeOfFile(const px::engine::PartNode& node, bool quarantine) {
  if (node.path.empty()) return;
  if (quarantine) {
    // MoveToQuarantine gives "" on failure, and control then falls through to the deletion: a file
    // that cannot be quarantined is not kept. The folder is not created on this path, since
    // make_folder stays false.
    if (!MoveToQuarantine(node).empty()) return;
    ReportMessage("XXX", "MoveFile not successful! Deleting reserved attachment %s.", LiveName(node).c_str());
  }
  RemoveFile(node.path);
}

}  // namespace

std::string MoveToQuarantine(const px::engine::PartNode& node, bool make_folder) {
  if (node.path.empty()) return "";
  std::string dir = KeyText(keys::general::kQuarantineDirectory);
  if (dir.empty()) GetWindowsDirectoryx(dir, kShortValueMax + 1);
  // The file name is appended directly to the directory below, so the separator has to be there.
  addslash(dir);
  if (make_folder) px::create_directories(dir);  // a failure shows in the move
  // An earlier file of that name stays: this one gets a fresh name.
  return px::move_file_unique(node.path, dir + QuarantineName(node));
}

AttachmentPolicyHooks& AttachmentPolicy() {
  // One set of hooks serves the whole process. It is built on first use, and its function stays
  // empty until something is assigned.
  static AttachmentPolicyHooks hooks;
  return hooks;
}

std::string AdminAddress() {
  std::string admin = KeyText(keys::general::kAdminEmailID);
  if (admin.empty()) admin = "Postmaster@" + Engine().this_domain;
  return admin;
}

int SkipRecipientWarning(const MessageState& m, bool sender_is_external, const std::string& force_warning) {
  // This refusal comes first and returns without a report line; only the local-sender refusal
  // below is explained in the report.
  if (!m.no_recipient_local && KeyOn(keys::general::kDoNotSendWarningMailsToRecipientsInLocalDomains)) return 1;
  if (!sender_is_external && !KeyOnText(keys::general::kForceWarningToMailRecipients, force_warning)) {
    ReportMessage("M31", "Not sending warning message to Mail-Recipient.");
    ReportMessage("M32", "Reason: 'From:' is local and ForceWarningToMailRecipients = 0.");
    return 1;
  }
  return 0;
}

int FindScriptTag(const std::string& path, const char* part_name, const std::string& tags, std::string& tag) {
  if (path.empty()) return 0;
  // A null name skips the extension test, so the file is searched whatever it is called. This lets
  // unnamed HTML parts be examined.
  if (part_name) {
    const char* dot = std::strchr(part_name, '.');
    if (!dot) return 0;
    const std::string ext = dot + 1;
    if (!px::iequals(ext, "HTM") && !px::iequals(ext, "HTML") && !px::iequals(ext, "HTA")) return 0;
  }
  // Read as bytes: a Ctrl-Z or NUL byte does not hide the rest of the file.
  FILE* f = textfile_open(path.c_str(), "rb");
  if (!f) return 0;
  const std::vector<std::string> entries = CommaListItems(tags);
  std::vector<char> buf(kScriptLineChars + 2);
  int found = 0;
  while (!found && myfgets(buf.data(), kScriptLineChars + 1, f)) {
    std::string line(buf.data());
    if (line.empty()) continue;
    // Only the line is raised to capitals, and only the letters a to z. "<object data=x>" becomes
    // "<OBJECT DATA=X>" and matches the entry "OBJECT"; an entry written "object" would find
    // nothing.
    for (char& c : line)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    for (const std::string& entry : entries) {
      if (line.find("<" + entry) == std::string::npos) continue;
      ReportMessage("XXX", "Script Enabling Tag \"%s\" found in \"%s\".", entry.c_str(),
                    part_name ? part_name : path.c_str());
      tag = entry;
      found = 1;
      break;
    }
  }
  // A hit leaves the loops through break and `found` rather than a return, so the file is closed
  // on both outcomes.
  textfile_close(f);
  return found;
}

// Walks all parts once per list entry. The first entry that condemns a part settles how its file
// is disposed of and what is reported, because later entries skip removed parts.
int CheckUnwantedAttachments(const PolicyStep& step, int& script_found) {
  MessageState& m = step.message.state;
  px::engine::PartList& parts = step.message.parts;
  const bool allow_list = KeyOn(keys::general::kBlockListValue);
  const bool clsid_on = KeyOn(keys::general::kDeleteFilesWithCLSIDExtension);
  bool script_on = KeyOn(keys::general::kDeleteHTMLWithScripts);
  const std::string tags = KeyText(keys::general::kScriptTags);  // empty: IFRAME,OBJECT,APPLET
  if (script_on && IsScriptCheckDisabled(m)) script_on = false;
  const bool held_whole = HeldWhole(step.message);

  std::string list = KeyText(keys::general::kAttachmentsNotAllowed);
  if (list.empty() && !clsid_on && !script_on) return 0;
  if (allow_list) list = KeyText(keys::general::kAttachmentsAllowed);
  // With both switches on, "*.vbs" grows to "*.vbs,CLSIDXXX,SCRIDXXX"; an allow list "*.doc"
  // becomes "*.doc,CLSIDXXX,SCRIDXXX,lastmember". The last marker must stay at the end, as the
  // loop stops after it.
  auto append = [&list](const char* marker) {
    if (!list.empty()) list += ",";
    list += marker;
  };
  if (clsid_on) append(kClsidMarker);
  if (script_on) append(kScriptMarker);
  if (allow_list) append(kLastMarker);

  const std::string excluded = KeyText(keys::general::kReservedAttachmentsExcluded);
  const bool quarantine_all = KeyOn(keys::general::kReservedAttachmentsToBeQuarantined);
  bool removed_any = false;

  for (const std::string& entry : CommaListItems(list)) {
    // "*.exe" and "*.com" pass the files an unpacked archive held; a part
    // the mail carried itself is judged by them all the same.
    const bool pass_unpacked = !allow_list && IsExeOrCom(entry) && m.zip_unpacked;
    // Allowed patterns are not tried one at a time: failing one of them proves nothing. The whole
    // list is consulted once, under the last marker.
    if (allow_list && !IsMarker(entry)) continue;
    const bool last = entry == kLastMarker;
    // Reset for each entry: one alert is raised per entry, naming the first part it condemns,
    // while the report gets a line for every part.
    bool alerted = false;

    for (px::engine::PartNode& node : parts) {
      if (node.state == px::engine::kPartRemoved || (pass_unpacked && node.zip_depth > 0)) continue;
      std::string name = LiveName(node);
      const std::vector<std::string> names = BlockListNamesOf(node);
      bool unwanted = false;
      bool by_script = false;
      std::string tag;

      const bool html_searched = entry == kScriptMarker && IsHtmlPartForScript(node);
      // A tag found here bypasses the else branch, so neither the attachment conditions nor the
      // exclusion list can spare the part. When no tag is found, the part is still judged below as
      // an attachment, if it is one.
      if (html_searched && FindScriptTag(node.path, node.name ? node.name->c_str() : nullptr, tags, tag) == 1) {
        unwanted = by_script = true;
      } else {
        if (node.is_attachment != 1 || name.empty() || node.path.empty()) continue;
        // Besides testing, this leaves the matching name in `name`, which the exclusion test,
        // alert and report then use. For a packed "a.zip" holding "setup.exe" under the entry
        // "*.exe", they speak of "setup.exe", though the file disposed of is the archive.
        auto any_name = [&](auto&& test) {
          for (const std::string& n : names)
            if (test(n)) {
              name = n;
              return true;
            }
          return false;
        };
        if (entry == kClsidMarker && any_name([](const std::string& n) { return IsClsidName(n); })) {
          unwanted = true;
        } else if (entry == kScriptMarker && !html_searched && FindScriptTag(node.path, name.c_str(), tags, tag) == 1) {
          // Reached by attachments that are not HTML parts by their node, such as one merely named
          // "page.htm"; `html_searched` prevents a second search of the same file.
          unwanted = by_script = true;
        } else if (node.state == px::engine::kPartUudecodeFailed) {
          // An attachment that could not be uudecoded is condemned by whichever entry reaches it,
          // without any name having to match.
          unwanted = true;
        } else if (!allow_list &&
                   any_name([&](const std::string& n) { return WildcardMatch(entry.c_str(), n.c_str()) == 1; })) {
          unwanted = true;
        } else if (allow_list && last && any_name([&](const std::string& n) { return MatchCommaList(list, n) == 0; })) {
          // One name outside the list is enough. With "*.doc" allowed, "a.rar" matches nothing and
          // goes; a part shown as both "a.doc" and "a.exe" goes as well.
          unwanted = true;
        }
        // Under an allow list the exclusion key works the other way round: a name on it is removed
        // although the list allows it.
        if (allow_list && last && !unwanted &&
            any_name([&](const std::string& n) { return MatchCommaList(excluded, n) == 1; }))
          unwanted = true;
        // Under a block list the key spares the part, but only for this entry; the next entry
        // judges the part afresh.
        if (!allow_list && unwanted && MatchCommaList(excluded, name) == 1) {
          ReportMessage("M28", "No action on attachment %s as it is excluded.", name.c_str());
          continue;
        }
      }
      if (!unwanted) continue;

      // Parts caught by the entries "*.exe" or "*.com" are quarantined even when the general
      // quarantine switch is off.
      const bool quarantine = IsExeOrCom(entry) || quarantine_all;
      if (!alerted) {
        alerted = true;
        if (held_whole) PlaceHeldWhole(step.message);
        // A message scanned whole keeps the file: the message is held.
        ShowSuspiciousAttachmentAlert(m, name,
                                      held_whole   ? HeldWholeActionText(m)
                                      : quarantine ? GetLanguageText("M96", "Quarantined (Saved in Directory)")
                                                   : GetLanguageText("M95", "Removed"));
      }
      if (quarantine)
        ReportMessage("M30", "Reserved Attachment <%s>. Quarantining!", name.c_str());
      else
        ReportMessage("M29", "Reserved Attachment <%s>. Deleting!", name.c_str());
      if (by_script) {
        script_found = 1;
        node.set_removal_tag(tag);
      }
      // Needs the node's path and name, so it runs before the part is marked removed.
      DisposeOfFile(node, quarantine);
      px::engine::MarkPartRemoved(node);
      removed_any = true;
    }
    if (allow_list && last) break;
  }
  parts.cursor = parts.end();

  if (!removed_any) return 0;
  m.changed = true;
  // no_warning silences the mails and also skips recording the sender; the removal, the changed
  // flag and the result 1 stand regardless.
  if (!step.no_warning) {
    SendWarning("AttachmentRemovedWarningToAdmin", AdminAddress(), step);
    SendWarning("AttachmentRemovedWarningToSender", step.sender, step);
    AppendInfectedSender(m, step.sender);
    if (!RecipientWarningRefused(m))
      SendWarning("AttachmentRemovedWarningToRecipient", RecipientsOr(step.recipient), step);
  }
  return 1;
}

int CheckMultipleExtensions(const PolicyStep& step) {
  MessageState& m = step.message.state;
  px::engine::PartList& parts = step.message.parts;
  if (!m.double_extension) return kMultiExtNone;
  std::string recorded = m.double_extension_name;
  if (recorded.size() > 4 && KeyOn(keys::general::kAllowMultipleExtensionAttForZip) &&
      px::iequals(recorded.substr(recorded.size() - 4), ".ZIP"))
    return kMultiExtNone;
  const std::string allowed = KeyText(keys::general::kAllowMultipleExtensionAttForExtensions);
  if (!allowed.empty() && recorded.size() > 4) {
    // Exactly three characters are compared, so "report.v2.doc" is let through by the entry "doc",
    // while an entry of another length, or one with a dot, cannot match.
    const std::string last3 = recorded.substr(recorded.size() - 3);
    for (const std::string& entry : CommaListItems(allowed))
      if (px::iequals(entry, last3)) return kMultiExtNone;
  }
  const std::string action = KeyText(keys::general::kActionOnMailsWithMultipleExtensionAtt);
  // "0" or an empty value turns the check off, "1" deletes the message, and any other value
  // forwards it to the administrator.
  if (action.empty() || action == "0") return kMultiExtNone;
  (void)KeyText(keys::general::kMultipleExtensionRule);  // read, without effect

  std::string copy = recorded, pattern;
  getfn(copy, pattern);
  bool removed = false;
  for (px::engine::PartNode& node : parts) {
    if (node.state == px::engine::kPartRemoved || node.is_attachment != 1 || !node.name) continue;
    const std::string matched = MatchingName(pattern, node);
    if (matched.empty()) continue;
    px::engine::MarkPartRemoved(node);
    // On equal length the part's own spelling wins, which matters because matching ignores case; a
    // shorter match leaves the recorded name in the reports.
    if (matched.size() >= recorded.size()) recorded = matched;
    removed = true;
    break;
  }
  parts.cursor = parts.end();
  // A flagged name that fits no remaining attachment leaves the message as it was, and the policy
  // steps go on.
  if (!removed) return kMultiExtNone;
  m.changed = true;
  m.double_extension_name = recorded;

  const bool deleting = action == "1";
  if (deleting) {
    m.message_action = kMessageActionDelete;
    MarkForDeletion(m);
  } else {
    m.message_action = kMessageActionForwardToAdmin;
  }
  // This flag swaps the M33 report line for a quarantine mark and selects a different warning text
  // for the recipients.
  const bool ivrel = m.installed_for_ivrel;
  if (!ivrel)
    ReportMessage("M33",
                  "Reserved Attachment <%s>. eMail will be forwarded to Admin\\n\\tif appropriate warnings are "
                  "enabled!",
                  recorded.c_str());
  if (!step.no_warning) SendWarning("ReservedAttachmentWarningToAdmin", AdminAddress(), step);
  if (ivrel) MarkForQuarantine(m);
  ShowSuspiciousAttachmentAlert(m, recorded, GetLanguageText("M99", "Message Quarantined (Saved in Directory)"));
  if (!step.no_warning) {
    SendWarning("AttachmentRemovedWarningToSender", step.sender, step);
    if (!RecipientWarningRefused(m))
      SendWarning(ivrel ? "AttachmentRemovedWarningToRecipient" : "ReservedAttachmentWarningToRecipient",
                  RecipientsOr(step.recipient), step);
  }
  return deleting ? kMultiExtDeleted : kMultiExtForwarded;
}

void ForwardReservedAttachments(const PolicyStep& step) {
  MessageState& m = step.message.state;
  px::engine::PartList& parts = step.message.parts;
  // Set before the list is looked at, so it holds even when no list is configured or nothing
  // matches. It is never cleared here.
  if (KeyOn(keys::general::kReservedAttachmentsSendOriginalMailToUserAlso)) m.deliver_also = true;
  const std::string list = KeyText(keys::general::kAttachmentsOfTypesForwardToAdmin);
  if (list.empty()) return;

  bool removed = false;
  for (const std::string& entry : CommaListItems(list)) {
    for (px::engine::PartNode& node : parts) {
      if (node.state == px::engine::kPartRemoved || node.is_attachment != 1 || !node.name) continue;
      const std::string matched = MatchingName(entry, node);
      if (matched.empty()) continue;
      ReportMessage("M33",
                    "Reserved Attachment <%s>. eMail will be forwarded to Admin\\n\\tif appropriate warnings are "
                    "enabled!",
                    matched.c_str());
      px::engine::MarkPartRemoved(node);
      removed = true;
      // Each entry takes one part only. With "*.doc,*.xls" and the parts a.doc, b.doc and c.xls,
      // a.doc and c.xls are removed and b.doc stays.
      break;
    }
  }
  parts.cursor = parts.end();
  if (!removed) return;
  m.changed = true;
  m.message_action = kMessageActionForwardToAdmin;
  if (step.no_warning) return;
  SendWarning("ReservedAttachmentWarningToAdmin", AdminAddress(), step);
  if (m.deliver_also) return;
  SendWarning("AttachmentRemovedWarningToSender", step.sender, step);
  if (!RecipientWarningRefused(m))
    SendWarning("ReservedAttachmentWarningToRecipient", RecipientsOr(step.recipient), step);
}

void InstallPolicyHooks() {
  // Virus warnings ask the same function as the attachment checks, so both follow one rule about
  // warning recipients.
  VirusActions().skip_recipient_warning = [](const MessageState& m) { return RecipientWarningRefused(m); };
  VirusActions().show_virus_alert = [](const MessageState& m) { ShowLastVirusAlert(m); };
}

}  // namespace px::engine
