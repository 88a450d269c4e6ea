#pragma once
// MessageState: everything the engine knows about one message, held in the
// MessageContext the spool loop makes for each spool file and read by every
// step of the pipeline. Fields are grouped by the step that fills them; a step
// that needs more per-message state adds it to its own group here.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/notice_pass.h"
#include "engine/mime/mail_reader.h"
#include "engine/mime/mime_fields.h"
#include "engine/mime/parts.h"
#include "platform/files.h"

namespace px::engine {

// How the attachments of the message in hand were scanned.
enum ScanWay : int {
  kScanWayNone = 0,
  kScanWayCommandLine = 1,
  kScanWayInterface = 2,
  kScanWayMonitor = 3,
  kScanWayBackground = 4,
};

// What the scan-control lists decide for the message in hand.
enum DecisionCode : int { kDecisionProcess = 0, kDecisionPassOn = 1, kDecisionDelete = 2 };

// What becomes of the message in hand. The header pass and the pipeline set
// it (MarkForDeletion, MarkForQuarantine), the spool loop acts on it in one
// place. A message that fails (its fault) waits in the spool whatever its
// fate says.
enum class MessageFate : int {
  kDeliver,               // handed on for delivery, rebuilt when the pipeline changed it
  kPassOn,                // not looked into part by part: handed on as it came, after a scan of the whole
  kHold,                  // not looked into part by part and held: kept in the quarantine, set aside without one
  kQuarantine,            // kept in the quarantine; handed on when there is none
  kQuarantineOrSetAside,  // past the hop limit: kept in the quarantine, set aside when there is none
  kQuarantineOrDelete,    // kept in the quarantine, deleted when there is none
  kDelete,                // deleted
};

// Where a message kept from delivery whole (it could not be taken apart) is
// put before its notices say what was done with it: a copy of it in the
// quarantine (its spool file goes once the message is done), or, without a
// usable quarantine or when that copy cannot be made, set aside in the spool.
enum class HeldPlace : int { kUndecided, kInQuarantine, kSetAside };

// How the scan of the message in hand ended. The values are the exit codes
// of the command-line scanner (abi/outside_scanners.h), in which the other
// ways of scanning report too.
enum ScanStatus : int {
  kScanStatusScannerMissing = -1,  // no scanner gave a verdict: the message fails
  kScanStatusNothingFound = 0,
  kScanStatusSuspicious = 3,
  kScanStatusInfected = 4,  // a virus found and left in place
  kScanStatusCleaned = 5,
  kScanStatusRemoved = 6,    // an infected part was removed
  kScanStatusCorrupted = 8,  // a corrupted file, counted as infected (MarkCorruptedFilesAsInfected)
};
// Something was found: warnings and alerts go out.
inline bool ScanStatusSomethingFound(ScanStatus s) {
  return s != kScanStatusNothingFound && s != kScanStatusScannerMissing;
}
// A virus was found: the message is rebuilt and not compressed.
inline bool ScanStatusVirusFound(ScanStatus s) {
  return s == kScanStatusInfected || s == kScanStatusCleaned || s == kScanStatusRemoved || s == kScanStatusCorrupted;
}
// A virus was cleaned or removed, or a corrupted file counted as one: what
// DeleteEmailsHavingAnyVirus deletes the message for.
inline bool ScanStatusVirusActedOn(ScanStatus s) {
  return s == kScanStatusCleaned || s == kScanStatusRemoved || s == kScanStatusCorrupted;
}
// Attachments may still be infected after a command-line scan: each is
// scanned again on its own.
inline bool ScanStatusStillInfected(ScanStatus s) {
  return s == kScanStatusSuspicious || s == kScanStatusInfected || s == kScanStatusRemoved || s == kScanStatusCorrupted;
}

// What happens to the whole message after the attachment policy.
enum MessageAction : int {
  kMessageActionNone = 0,
  kMessageActionQuarantine = 1,
  kMessageActionDelete = 2,
  kMessageActionForwardToAdmin = 3,
};

// What content control does with a message holding a reserved phrase (the
// phrase list's action columns 1 to 3).
enum class ContentAction : int { kNone = 0, kQuarantine = 1, kDelete = 2, kForwardToPostmaster = 3 };

// Content kind of the top-level header.
enum ContentKind : int { kContentPlain = 0, kContentMultipart = 1, kContentBase64 = 2, kContentQuotedPrintable = 4 };

inline constexpr int kBoundaryEntries = 200;
inline constexpr std::size_t kBoundaryMax = 199;
inline constexpr std::size_t kAddressMax = 199;
inline constexpr std::size_t kSubjectMax = 349;
inline constexpr std::size_t kSubjectsShownMax = 16;  // repeated Subject fields the phrase search reads
inline constexpr std::size_t kMessageIdMax = 99;

// What keeps the message in hand from being delivered as processed. The
// engine fails closed: a message whose files could not be read or written
// whole, or that no scanner could look at, is never handed on; it waits in
// the spool for another pass (or, after repeated failures of its own, is set
// aside under a name the SMTP server does not deliver).
enum class FaultKind : int {
  kNone = 0,
  kFile,        // a read, write, sync or rename of one of its files failed
  kNoScanner,   // no scanner was there to look at it
  kNotScanned,  // the scanner gave no verdict on one of its parts
  kSettings,    // a policy setting cannot be read whole: nothing is scanned with part of it
};
struct MessageFault {
  FaultKind kind = FaultKind::kNone;
  // A condition of the machine rather than of the message (disk full,
  // read-only or forbidden directory, no scanner): the message waits it out
  // however often it meets it.
  bool lasting = false;
  std::string text;  // what failed and why, for the report line
  explicit operator bool() const { return kind != FaultKind::kNone; }
};

// What the last virus report line of the message was about; the scanning
// stage shows it in the desktop alert after the administrator's warning.
struct VirusAlertFields {
  std::string virus_name;
  std::string action;
  std::string attachment_name;
};

struct MessageState {
  // --- files -------------------------------------------------------------
  std::string spool_path;             // the spool file
  std::string work_dir;               // where this message's work files go (ends without "/")
  px::File spool;                     // open for exclusive read/write
  std::FILE* spool_stream = nullptr;  // binary stream over `spool` (same open file)
  int blank_lines_seen = 0;           // the line reader's flag: it passed over an empty line
  std::string header_path;            // the ".HDR" part file
  std::FILE* header = nullptr;        // open for writing (text)
  std::string body_path;              // current body part file (splitter)
  std::string attachment_path;        // attachment being decoded (splitter)
  std::string attachment_name;

  // --- envelope ------------------------------------------------------------
  std::vector<std::string> recipients;  // X-Really-To addresses, in order
  bool recipient_found = false;
  bool envelope_ended = false;
  std::int64_t envelope_end_offset = 0;  // just after the last "X-Really-To: " line
  bool domain_replaced = false;
  bool some_recipient_remote = false;
  bool no_recipient_local = true;

  // --- sender --------------------------------------------------------------
  std::string sender;
  bool sender_not_local = false;
  bool sender_is_admin = false;
  std::string from_address;  // address of the "From:" header line
  std::string to_address;    // address of the "To:" header line
  std::string message_id;

  // --- header facts (header handlers) -------------------------------------
  int hop_count = 0;
  bool high_priority = false;
  bool sent_by_engine = false;  // "X-Originator: Parcelox" with this installation's proof
  bool loop_mark = false;       // the line "X-Originator: Parcelox" was seen
  std::string own_proof;        // value of the "X-Parcelox-Proof:" line
  bool headers_complete = false;
  // The header ended at a line that is no field (readers that pass over
  // such a line read the header on to its empty line).
  bool header_ended_at_other_line = false;
  std::string subject;                      // the first Subject field as readers show it, cut to kSubjectMax
  std::vector<std::string> subjects_shown;  // every Subject field as readers show it, whole (the phrase search)
  // The Subject of each mail forwarded inline (a message/rfc822 part without
  // a name or disposition) as readers show it above its text (the phrase
  // search reads it with that text).
  std::vector<std::string> forwarded_subjects;
  int content_kind = kContentPlain;
  bool x_uue = false;
  bool uuencode = false;
  bool tnef = false;
  bool html_body = false;
  bool multipart_mixed = false;
  bool multipart_digest = false;
  bool asian_charset = false;
  bool cjk_charset_seen = false;  // an encoded word of a header named a charset beginning GB, KS, BIG or EUC
  bool partial = false;
  std::vector<std::string> boundaries = std::vector<std::string>(kBoundaryEntries);
  int boundary_depth = 0;
  std::string part_header_text;
  bool inline_attachment = false;
  bool whole_body_attachment = false;  // Content-Disposition on the top-level header
  std::string whole_body_path;
  std::string whole_body_name;
  bool whole_body_encoded = false;
  std::vector<std::string> whole_body_names;  // every name the whole-body attachment may be shown under
  std::string whole_body_sent_name;           // its name as the mail gave it (AttachmentNameAsSent)
  MimeFields mime;                            // the MIME fields of the top-level header, as collected
  bool mime_field_cut = false;                // one of them is longer than kJoinedLineMax: it was not read whole
  MimeView top_view;                          // what they say (FinishHeaderFields)
  bool double_extension = false;
  // Subject handler's results
  bool skip_content_control = false;
  bool reply_or_forward = false;
  bool advertisement = false;
  bool spaced_subject = false;
  bool rebuild_wanted = false;
  bool no_compression = false;
  // Changes the pipeline made to the top-level header, which the rebuild
  // applies to the header as it came: the first field named `name` becomes
  // `line` (the engine's own text, without a line end), or with `drop` every
  // field of that name goes.
  struct HeaderEdit {
    std::string name;
    std::string line;
    bool drop = false;
  };
  std::vector<HeaderEdit> header_edits;

  // --- decisions -------------------------------------------------------------
  MessageFate fate = MessageFate::kDeliver;
  HeldPlace held_place = HeldPlace::kUndecided;  // a message held whole (PlaceHeldWhole)
  std::string held_copy;                         // its copy in the quarantine (kInQuarantine)
  bool scan_suppressed = false;
  bool scan_suppressed_by_sender = false;  // the scan-control group was chosen by the sender's address
  int scan_control = 9;                    // ScanControlPolicy bits
  bool rebuilt = false;
  bool escape_lone_dot = true;
  bool dot_stuffed = true;  // the message is the stream that follows DATA (a spool file): a leading dot is
                            // doubled; a mail decoded out of a part is not
  bool lone_dot_escaped = false;
  // Scan-control answers for the pipeline
  bool delete_flag = false;              // DeleteMailFromUsers matched the sender
  bool reserved_check_excluded = false;  // a recipient is exempt from the reserved-attachment checks
  bool script_check_asked = false;       // IsScriptCheckDisabled ran for this message
  bool script_check_disabled = false;    // its answer

  // --- pipeline (splitter, scanning, policy, rebuild) ------------------------
  bool changed = false;  // something was removed or cleaned: rebuild
  bool virus_found = false;
  // Pipeline and rebuild (pipeline.cpp, rebuild.h).
  bool plugin_changed = false;     // the content plug-in asked for a rebuild
  std::string plugin_output_path;  // the plug-in's copy target of the rebuilt file ("" none)
  bool policy_removed = false;     // the unwanted-attachment check removed something
  ContentAction content_action = ContentAction::kNone;
  std::string found_phrases;                                         // content control's found list
  px::engine::Census attachment_census = px::engine::Census::kNone;  // CountAttachments
  bool has_zip = false;
  int attachment_count = 0;
  bool is_signed = false;  // an smime.p7s attachment
  // Scanning stage (scan_stage.h): how the attachments were scanned and what
  // was found.
  ScanStatus scan_status = kScanStatusNothingFound;
  ScanWay scan_way = kScanWayNone;  // kScanWayNone: no scan ran
  bool monitor_flag = false;        // the monitor flag of the way choice
  bool delete_instead_of_clean = false;
  std::int64_t scan_from = -1;  // offset in scan_log where this message's scan began; -1 not taken
  std::string scan_log;         // REPORT.LOG or the monitor's log
  bool rescan_changed = false;  // the second engine run removed or changed a mail attachment
  bool scanner_tried = false;   // this message has tried to bind the scanning library
  // Attachment policy, alerts and virus report lines (attach_policy.h,
  // alerts.h).
  bool installed_for_ivrel = false;   // [General] InstalledForIvrel was "1" when the message started
  bool zip_unpacked = false;          // the ZIP step replaced an archive by its files
  std::string double_extension_name;  // the attachment name that set double_extension
  MessageAction message_action = kMessageActionNone;
  bool deliver_also = false;           // a forwarded message is also delivered (without the parts)
  bool reserved_virus = false;         // a ReservedViruses entry is in a reported virus name
  VirusAlertFields last_virus_report;  // set by each virus report line (FormatVirusReport)

  // --- fail-closed state ------------------------------------------------------
  MessageFault fault;  // the first failure; checked before scanning and before delivery
};

// Pause of the split: after every `lines` lines read, sleep `ms`
// milliseconds (0: no pause), so a large message does not take the machine.
struct SplitterTiming {
  int lines = 250;
  int ms = 1;
};

// One message as the engine works on it: its state, its part list and the
// pause of its split. The spool loop makes a fresh one for every spool file
// and hands it down by reference; whatever reads or changes the message
// takes it (or the piece it needs) as an argument. Its work directory is
// state.work_dir, always without a trailing separator.
struct MessageContext {
  MessageState state;
  px::engine::PartList parts;
  SplitterTiming split_timing;
  // The buffer and piece sizes its spool file (and the mails inside it) is
  // read with: the engine's defaults, smaller in tests.
  MailReadSizes read_sizes;
  // The pass over the spool the message is handled in, which its notices
  // belong to (its owner: the spool loop); null for a message outside any
  // pass, whose notices are each a pass of their own.
  NoticePass* notice_pass = nullptr;

  MessageContext() = default;
  MessageContext(const MessageContext&) = delete;
  MessageContext& operator=(const MessageContext&) = delete;
  // Closes the header part file and the spool streams that are still open.
  ~MessageContext();
};

// Closes the header part file and the spool streams of `m` and clears every
// field.
void ClearMessageState(MessageState& m);

// Permission bits for a new file that holds mail of the message (rebuilt
// mail, backups, the list of infected senders): the product group's to read
// and write, never others' (platform/group_files.h), as every file the
// programs make.
unsigned MailFileMode(const MessageState& m);

// The message is to be deleted; one marked for the quarantine as well is
// deleted only when there is no quarantine to keep it in.
void MarkForDeletion(MessageState& m);
// The message is to be kept in the quarantine.
void MarkForQuarantine(MessageState& m);
// Whether the message is marked for deletion (kept in the quarantine
// instead, when one is there).
bool MarkedForDeletion(const MessageState& m);

// Records a failure of the message; the first one recorded stays.
void SetMessageFault(MessageState& m, FaultKind kind, std::string text, bool lasting);
// A file operation failed: `action` ("writing", "renaming", ...) on `path`
// with the system error `error` (errno). Lasting for a full disk, a
// read-only or forbidden directory and the like.
void SetFileFault(MessageState& m, const std::string& action, const std::string& path, int error);
// True for the errors of a file system that cannot take more for now.
bool LastingFileError(int error);

// Appends a copy of `address` to the recipient list of the message; 1 on
// success, 0 when it could not be listed.
int AddRecipient(MessageState& m, const std::string& address);
// Empties the recipient list.
void FreeRecipients(MessageState& m);

}  // namespace px::engine
