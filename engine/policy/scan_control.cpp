/*
 * Answers questions about one message by testing its addresses against comma lists from the
 * settings. Each check reads its list text, has Entries split it into patterns, and passes these
 * to Matches or FirstMatch. ScanControlDecision runs the five scan-control checks in a fixed order
 * and stops at the first one that settles the matter. The remaining checks stand alone and answer
 * for script tags, reserved attachments, disclaimers, deletion and the administrator. Results that
 * later steps need are kept in the MessageState, so those functions take it by non-const
 * reference.
 */
#include "engine/policy/scan_control.h"

#include <cctype>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/header_words.h"
#include "engine/mime/message.h"
#include "utility/general.h"

namespace px::engine {

namespace {

// Length is measured after qualification: 495 characters without "@" pass unqualified, but with
// "@example.org" they make 507 and the entry is dropped.
std::vector<std::string> Entries(const std::string& list, bool qualify) {
  std::vector<std::string> out;
  std::string item;
  int pos = 0;
  for (;;) {
    processcommalist(list, item, pos);
    if (pos == -1 || item.empty()) break;
    std::string entry = qualify ? QualifyListEntry(item) : item;
    // An over-long entry names no address: it matches nothing.
    if (entry.size() <= kListEntryMax) out.push_back(entry);
  }
  return out;
}

bool Matches(const std::vector<std::string>& entries, const std::string& address) {
  // Without this test an unqualified "*" could match a message that has no sender.
  if (address.empty()) return false;
  for (const auto& e : entries)
    if (WildcardMatch(e.c_str(), address.c_str())) return true;
  return false;
}

// The first of `addresses` that an entry of the list matches, or null.
const std::string* FirstMatch(const std::vector<std::string>& entries, const std::vector<std::string>& addresses) {
  // The outer loop runs over the addresses, so the result is the earliest matching address,
  // whatever the order of the entries. The pointer refers into the caller's vector and is valid
  // only as long as that is unchanged.
  for (const auto& a : addresses)
    if (Matches(entries, a)) return &a;
  return nullptr;
}

// The script-check lists: "XXX" (any case) reads as an empty list.
std::string ScriptList(const px::SettingKey& key) {
  std::string v = KeyText(key);
  // Only the exact three-letter value counts; "XXX,bob" is read as an ordinary list. The casts
  // keep characters above 127 from reaching toupper as negative numbers.
  if (v.size() == 3 && std::toupper(static_cast<unsigned char>(v[0])) == 'X' &&
      std::toupper(static_cast<unsigned char>(v[1])) == 'X' && std::toupper(static_cast<unsigned char>(v[2])) == 'X')
    return "";
  return v;
}

}  // namespace

std::string QualifyListEntry(const std::string& entry) {
  if (entry.find('@') != std::string::npos) return entry;
  return entry + "@" + Engine().this_domain;
}

int ListMatchesAddress(const std::string& list, const std::string& address, bool qualify) {
  return Matches(Entries(list, qualify), address) ? 1 : 0;
}

int MatchCommaList(const std::string& list, const std::string& name) {
  return Matches(Entries(list, false), name) ? 1 : 0;
}

int ReadScanControlPolicy() { return static_cast<int>(KeyNumber(keys::general::kScanControlPolicy)); }

int CheckForcedDeleteSenders(const MessageState& m) {
  if (!Matches(Entries(KeyText(keys::general::kForciblyDeleteMailsFromUser), true), m.sender)) return 0;
  ReportMessage("M53", "Deleting Mail as it is from User %s.", m.sender.c_str());
  return 2;
}

int CheckScanOnlySenders(MessageState& m) {
  // Read before the empty-list exit, so the policy is stored even when no sender list is
  // configured.
  m.scan_control = ReadScanControlPolicy();
  const auto entries = Entries(KeyText(keys::general::kScanMailsOnlyFromUser), true);
  // A list whose entries were all dropped as over-long also counts as empty here, and so restricts
  // nothing.
  if (entries.empty()) return 0;
  if (Matches(entries, m.sender)) return 1;
  ReportMessage("M52", "From User %s does not match list.", m.sender.c_str());
  return 2;
}

int CheckScanOnlyRecipients(const MessageState& m) {
  const auto entries = Entries(KeyText(keys::general::kScanMailsOnlyToUser), true);
  if (entries.empty()) return 0;
  if (FirstMatch(entries, m.recipients)) return 1;
  // front() needs at least one recipient. Without recipients the answer is still 2, just without a
  // report.
  if (!m.recipients.empty())
    ReportMessage("M51", "Not Scanning Mail as it is to User %s.", m.recipients.front().c_str());
  return 2;
}

int CheckDoNotScanRecipients(const MessageState& m) {
  // The temporary entry list is gone after this statement, but hit points into m.recipients and
  // stays valid for the report.
  const std::string* hit = FirstMatch(Entries(KeyText(keys::general::kDoNotScanMailsToUser), true), m.recipients);
  if (!hit) return 0;
  ReportMessage("M51", "Not Scanning Mail as it is to User %s.", hit->c_str());
  return 1;
}

int CheckDoNotScanSenders(const MessageState& m) {
  if (!Matches(Entries(KeyText(keys::general::kDoNotScanMailsFromUser), true), m.sender)) return 0;
  ReportMessage("M52", "Not Scanning Mail as it is from User %s.", m.sender.c_str());
  // The same key is read here as a switch and in CheckDeleteSenders as a list of addresses.
  if (KeyOn(keys::general::kDeleteMailFromUsers)) {
    ReportMessage("M53", "Deleting eMail as it is from User %s.", m.sender.c_str());
    return 2;
  }
  return 1;
}

// Forced deletion goes first, so it beats every exemption. A match in either scan-only list then
// means full processing, and the do-not-scan lists are not consulted. With
// ScanMailsOnlyFromUser=zed and sender alice, from_only is 2 and to_only 0: the message is passed
// on with the sender flag set.
DecisionCode ScanControlDecision(MessageState& m) {
  m.scan_suppressed_by_sender = false;
  if (CheckForcedDeleteSenders(m) == 2) return kDecisionDelete;
  const int from_only = CheckScanOnlySenders(m);
  if (from_only == 1) return kDecisionProcess;
  const int to_only = CheckScanOnlyRecipients(m);
  if (to_only == 1) return kDecisionProcess;
  if (from_only == 2 || to_only == 2) {
    // Only the sender put the message in the group when the recipients' list
    // did not.
    m.scan_suppressed_by_sender = to_only != 2;
    return kDecisionPassOn;
  }
  // Recipients are asked before the sender, so a recipient match passes the message on even where
  // the sender check would have deleted it.
  if (CheckDoNotScanRecipients(m) == 1) return kDecisionPassOn;
  const int from = CheckDoNotScanSenders(m);
  m.scan_suppressed_by_sender = from == 1;
  return from == 2 ? kDecisionDelete : from == 1 ? kDecisionPassOn : kDecisionProcess;
}

bool CheckDeleteSenders(MessageState& m) {
  if (!Matches(Entries(KeyText(keys::general::kDeleteMailFromUsers), false), m.sender)) return false;
  // Set on a match only; a miss leaves an earlier value alone.
  m.delete_flag = true;
  ReportMessage("M72", "Mail deleted as it is from unauthorised user/domain: %s!\n", m.sender.c_str());
  return true;
}

bool IsScriptCheckDisabledForSender(const MessageState& m) {
  const auto entries = Entries(ScriptList(keys::general::kScriptCheckDisabledForMailsFrom), true);
  for (const std::string* a : {&m.sender, &m.from_address}) {
    if (Matches(entries, *a)) {
      ReportMessage("M117", "Not Checking for Script Tags and Content as Mail is from User %s.", a->c_str());
      return true;
    }
  }
  return false;
}

bool IsScriptCheckDisabledForRecipients(const MessageState& m) {
  const auto entries = Entries(ScriptList(keys::general::kScriptCheckDisabledForMailsTo), true);
  // The header address is tried first, so it is the one reported when both it and a recipient
  // match.
  const std::string* hit = Matches(entries, m.to_address) ? &m.to_address : FirstMatch(entries, m.recipients);
  if (!hit) return false;
  ReportMessage("M116", "Not Checking for Script Tags and Content as Mail is to User %s.", hit->c_str());
  return true;
}

bool IsScriptCheckDisabled(MessageState& m) {
  m.script_check_asked = true;
  // The recipients' list is neither read nor reported once the sender's has matched.
  m.script_check_disabled = IsScriptCheckDisabledForSender(m) || IsScriptCheckDisabledForRecipients(m);
  return m.script_check_disabled;
}

bool IsReservedCheckExcluded(MessageState& m) {
  if (m.reserved_check_excluded) return true;
  const std::string* hit =
      FirstMatch(Entries(KeyText(keys::general::kReservedAttachmentsCheckExcludedForUsers), true), m.recipients);
  if (!hit) return false;
  m.reserved_check_excluded = true;
  ReportMessage("M71", "Will not do Reserved Attachments Check as mail is to %s.\n", hit->c_str());
  return true;
}

bool IsDisclaimerSuppressed(const MessageState& m) {
  const auto entries = Entries(KeyText(keys::general::kDoNotSendDisclaimerForMailsTo), true);
  return FirstMatch(entries, m.recipients) || Matches(entries, m.sender);
}

void IsAdminSender(MessageState& m) {
  std::string list = KeyText(keys::general::kAdminEmailID);
  // The fallback is built with the domain already in it, because this list is split without
  // qualification.
  if (list.empty()) list = "Postmaster@" + Engine().this_domain;
  m.sender_is_admin = Matches(Entries(list, false), m.sender);
}

}  // namespace px::engine
