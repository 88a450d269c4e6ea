#pragma once
// Scan-control lists: the administrator's comma lists of users and domains in
// the main ini's [General] section that exempt mail from scanning, scan only
// some mail, delete mail of some senders, exempt mail from single policy
// steps, and name the administrator.
//
// List syntax: entries separated by ",", trimmed, empty ones skipped. In the
// qualified lists an entry without "@" gets "@" and the own domain (smtp.ini
// thisdomain): "bob" is bob of the own domain, "*" every user of the own
// domain. Entries match addresses with WildcardMatch, ignoring case. Lists
// are read afresh at every question.
//
// Every answer is about the message state it is given: its sender, the
// addresses of its "From:" and "To:" header lines and its envelope
// recipients.
#include <cstddef>
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// Steps that still run for a message in the scan-control group
// (ScanControlPolicy bits).
enum ScanControlBits : int {
  kScanControlVirusScan = 1,
  kScanControlContent = 2,
  kScanControlReserved = 4,  // reserved-attachment and multiple-extension checks
  kScanControlUnwanted = 8,
};

// An entry longer than this after qualification matches nothing.
inline constexpr std::size_t kListEntryMax = 499;

// Appends "@" and the own domain to an entry without "@".
std::string QualifyListEntry(const std::string& entry);

// 1 when an entry of the comma list `list` (qualified first when `qualify`)
// matches `address`; 0 otherwise.
int ListMatchesAddress(const std::string& list, const std::string& address, bool qualify);

// 1 when any entry of `list`, unqualified, matches `name` (attachment names).
int MatchCommaList(const std::string& list, const std::string& name);

// ScanControlPolicy: the decimal digits at the start of the value, 9 when
// it is empty, 0 when it does not begin with a digit.
int ReadScanControlPolicy();

// The single checks of the scan-control decision (results as the loop uses
// them: 0 process, 1 scan-control group, 2 delete).
int CheckForcedDeleteSenders(const MessageState& m);  // ForciblyDeleteMailsFromUser: 2 on a match
int CheckScanOnlySenders(MessageState& m);  // ScanMailsOnlyFromUser: 1 match, 2 no match, 0 empty; reloads the policy
int CheckScanOnlyRecipients(const MessageState& m);   // ScanMailsOnlyToUser: 1 match, 2 no match, 0 empty
int CheckDoNotScanRecipients(const MessageState& m);  // DoNotScanMailsToUser: 1 on a match
int CheckDoNotScanSenders(
    const MessageState& m);  // DoNotScanMailsFromUser: 1 on a match (2 with DeleteMailFromUsers "1...")

// The decision for the message in hand: process, pass on (the scan-control
// group: processed with the ScanControlPolicy restrictions) or delete. Also
// stores the policy in the state's scan_control, and whether the group was
// chosen by the sender's address alone (its scan_suppressed_by_sender:
// such an exemption never switches virus scanning off).
DecisionCode ScanControlDecision(MessageState& m);

// DeleteMailFromUsers (unqualified) against the sender: sets the message's
// delete flag and returns true on a match.
bool CheckDeleteSenders(MessageState& m);

// Script-check exemptions (ScriptCheckDisabledForMailsFrom / ...To; the
// value "XXX" counts as empty). IsScriptCheckDisabled notes that the
// question was asked and keeps the answer for the message.
bool IsScriptCheckDisabledForSender(const MessageState& m);
bool IsScriptCheckDisabledForRecipients(const MessageState& m);
bool IsScriptCheckDisabled(MessageState& m);

// ReservedAttachmentsCheckExcludedForUsers: once set for a message, stays
// set (and is not evaluated again). Returns the exclusion.
bool IsReservedCheckExcluded(MessageState& m);

// DoNotSendDisclaimerForMailsTo against the recipients, then the sender.
bool IsDisclaimerSuppressed(const MessageState& m);

// AdminEmailID (unqualified; empty: "Postmaster@<own domain>") against the
// sender: sets or clears the message's administrator flag.
void IsAdminSender(MessageState& m);

}  // namespace px::engine
