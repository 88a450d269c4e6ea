#pragma once
// The administrator's attachment rules, applied after the virus scan to the
// message of a PolicyStep (its state and part list): unwanted attachments
// (names not allowed, class-id names, HTML with script-enabling tags),
// attachments with several extensions, and attachments whose message goes to
// the administrator. Each check removes parts, deletes or quarantines their
// files, may set an action for the whole message (its message_action)
// and sends warning mails. Attachment names are matched with the wildcard
// match of the lists, ignoring case, never qualified with a domain.
//
// Sender-based decisions rest on header addresses anyone can forge; none of
// them turns off virus scanning.
#include <functional>
#include <optional>
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// Results of CheckMultipleExtensions.
enum MultipleExtensionResult : int {
  kMultiExtNone = 0,
  kMultiExtDeleted = 1,
  kMultiExtForwarded = 2,
};

// One run of an attachment-policy step: the message it judges and changes
// (its state and part list), and how its warnings go.
struct PolicyStep {
  MessageContext& message;
  std::string work_dir;             // where the warnings are put together
  bool no_warning = false;          // nobody is warned
  const char* recipient = nullptr;  // the recipient warned; null: the message's recipients
  std::string sender;               // the warnings' sender (%F), subject (%S) and message id (%I)
  std::string subject;
  std::string message_id;
};

// Default of [General] ScriptTags.
inline constexpr const char* kDefaultScriptTags = "IFRAME,OBJECT,APPLET";

// Removes the unwanted attachments (and HTML parts holding a script-enabling
// tag): deletes their files or moves them to the quarantine directory,
// raises the attachment alert, and warns administrator, sender and (unless
// SkipRecipientWarning refuses) recipients. Returns 1 when a part was
// removed (the message must be rebuilt), else 0; `script_found` becomes 1
// when a script tag was a reason. An archive the unzip step left packed is
// judged by the names of the files in it as well (its member_names): one of
// them on the list makes the archive unwanted. `recipient` null means the message's
// recipients.
int CheckUnwantedAttachments(const PolicyStep& step, int& script_found);

// 1 when the file holds "<" followed by an entry of the comma list `tags`
// (compared as written against the upper-cased lines) on one line; `tag`
// receives the entry. With `part_name` given, only names with the extension
// HTM, HTML or HTA are looked into.
int FindScriptTag(const std::string& path, const char* part_name, const std::string& tags, std::string& tag);

// Runs when the splitter flagged a name with several extensions
// (the state's double_extension and double_extension_name): removes the matching
// attachment and deletes the message or forwards it to the administrator
// ([General] ActionOnMailsWithMultipleExtensionAtt), with warnings and the
// attachment alert. Returns a MultipleExtensionResult; non-zero ends the
// policy steps for the message.
int CheckMultipleExtensions(const PolicyStep& step);

// [General] AttachmentsOfTypesForwardToAdmin: removes the first attachment
// matching each entry and forwards the message to the administrator, with
// warnings (not to sender and recipients when the message is delivered too).
void ForwardReservedAttachments(const PolicyStep& step);

// 1 when the recipients must not be warned: a recipient is local and
// [General] DoNotSendWarningMailsToRecipientsInLocalDomains is "1", or the
// sender is local and `force_warning` (ForceWarningToMailRecipients) is
// not "1" (reported M31, M32).
int SkipRecipientWarning(const MessageState& m, bool sender_is_external, const std::string& force_warning);

// Moves the part's file into the quarantine directory ([General]
// QuarantineDirectory, the Windows directory when that is empty; made when
// missing with `make_folder`) under the part's own file name as the
// attachment rules write it (a fresh one when that is taken): the path it
// got there, "" when it could not be moved.
std::string MoveToQuarantine(const px::engine::PartNode& node, bool make_folder = false);

// The administrator's address: [General] AdminEmailID, or
// "Postmaster@<own domain>" when that is empty.
std::string AdminAddress();

// A warning mail the checks send. The warning composer installs the hook;
// without it nothing is sent.
struct PolicyWarning {
  MessageContext* message = nullptr;  // the message warned about
  std::string section;                // e.g. "AttachmentRemovedWarningToAdmin"
  std::optional<std::string> to;      // nullopt: the message's recipients
  std::string work_dir;
  std::string sender;      // %F
  std::string subject;     // %S
  std::string message_id;  // %I
};
struct AttachmentPolicyHooks {
  std::function<void(const PolicyWarning&)> send_warning;
};
AttachmentPolicyHooks& AttachmentPolicy();

// Connects the scanning stage's virus actions to this policy and the
// alerts: the recipients' virus warning asks SkipRecipientWarning, and the
// virus alert shows the alert fields of the last report line. The engine
// calls it once at start.
void InstallPolicyHooks();

}  // namespace px::engine
