#pragma once
// Desktop alerts for infected, suspicious and restricted mail (shown only
// when the product is installed for the product family's desktop scanner),
// and the virus report lines of the warning mails.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// Report line limits: a line holds at most this many characters, and a
// configured HTML line format at most kHtmlLineFormatMax.
inline constexpr std::size_t kVirusReportLineMax = 999;
inline constexpr std::size_t kHtmlLineFormatMax = 199;
// Line format: attachment name, virus name, action text, line end.
inline constexpr const char* kDefaultVirusLineFormat = "%-23s %-23s %s%s";

// HKLM "SOFTWARE\G DATA\AntiVirenKit" `value_name`: -1 when the key cannot
// be opened, 0 when the value is missing, else its first four bytes.
std::int32_t ReadAntiVirenKitValue(const char* value_name);

// Alert M86 (attachment, virus names without double quotes, action). Only
// for a message of an installation for the product family
// (the state's installed_for_ivrel), with virus names, with [General]
// ShowAlertDialog not beginning with "0" and InfectAutomatic not 0.
void ShowVirusAlert(const MessageState& m, const std::string& virus_names, const std::string& attachment_name,
                    const std::string& action);
// ShowVirusAlert with the message's alert fields (m.last_virus_report): a
// message that made no virus report line shows no alert.
void ShowLastVirusAlert(const MessageState& m);
// Alert M87 (attachment, action); same conditions but the registry value.
void ShowSuspiciousAttachmentAlert(const MessageState& m, const std::string& attachment_name,
                                   const std::string& action);
// Alert M88 (content, action); same conditions but the registry value.
void ShowRestrictedContentAlert(const MessageState& m, const std::string& content, const std::string& action);

// Whether the message in hand was scanned whole (it could not be taken
// apart) and is kept from delivery whole: held in the quarantine, unless it
// is marked for deletion. What it holds is then neither removed from it nor
// deleted alone.
bool HeldWhole(const MessageContext& context);
// Puts a message held whole where it is kept, before anything tells what was
// done with it: a copy of the message file in the quarantine (the spool
// loop deletes the spool file once the message is done), or, without a
// usable quarantine or when the copy cannot be made (said in the report
// log), set aside in the spool. Sets m.held_place once; does nothing for a
// message not held whole.
void PlaceHeldWhole(MessageContext& context);
// A message held whole that fails later in its pass waits in the spool for
// another pass, which makes its own copy: the copy PlaceHeldWhole made goes
// (said in the report log). False, with the reason said there, when it
// cannot be removed and stays in the quarantine.
bool WithdrawHeldCopy(MessageState& m);
// What the notices and alerts of a message held whole say was done with it:
// "Message Quarantined (Saved in Directory)" (M99) when PlaceHeldWhole put
// it into the quarantine; otherwise it is set aside in the spool for the
// administrator, neither quarantined nor delivered, and they say so.
std::string HeldWholeActionText(const MessageState& m);

// Writes one report line per reported part of the message to `out`:
// attachment name, virus name, action (from the part's interface result, the
// command-line scanner's report or the monitor's log, as the message was
// scanned), in the default format or, for an HTML notice, [General]
// HTMLVirusStringFormat. In HTML notices the texts are HTML-escaped and,
// under the default format, blanks become "&nbsp;". Sets the message's alert
// fields, and for a sender's virus notice the message's reserved-virus flag
// when a [General] ReservedViruses entry occurs in a virus name.
// A message scanned whole is held whole: unless it is marked for deletion
// every line's action is HeldWholeActionText() (placed first); its copy is named by the
// message's subject (by its spool file when the subject is empty) and
// listed only when it holds a virus of its own or no other line was
// written.
void FormatVirusReport(MessageContext& context, std::FILE* out, bool html, bool sender_notice, bool virus_notice);

// Fills a line format with the four texts; only "%s"-style conversions are
// substituted (a format with more than four of them is replaced by the
// default), and the line is cut to kVirusReportLineMax characters.
std::string MakeVirusReportLine(const std::string& format, const std::string& name, const std::string& virus,
                                const std::string& action, const std::string& line_end);

// Escapes & < > " for HTML text.
std::string HtmlEscape(const std::string& text);

}  // namespace px::engine
