#pragma once
// The administrator's attachment rules, applied after the virus scan to the
// message in hand (Message(), part_list()): unwanted attachments (names not
// allowed, class-id names, HTML with script-enabling tags), attachments with
// several extensions, and attachments whose message goes to the
// administrator. Each check removes parts, deletes or quarantines their
// files, may set an action for the whole message (Message().message_action)
// and sends warning mails. Attachment names are matched with the wildcard
// match of the lists, ignoring case, never qualified with a domain.
//
// Sender-based decisions rest on header addresses anyone can forge; none of
// them turns off virus scanning.
#include <functional>
#include <optional>
#include <string>

// What happens to the whole message.
enum MessageAction : int {
  kMessageActionNone = 0,
  kMessageActionQuarantine = 1,
  kMessageActionDelete = 2,
  kMessageActionForwardToAdmin = 3,
};

// Results of CheckMultipleExtensions.
enum MultipleExtensionResult : int {
  kMultiExtNone = 0,
  kMultiExtDeleted = 1,
  kMultiExtForwarded = 2,
};

// Default of [General] ScriptTags.
inline constexpr const char* kDefaultScriptTags = "IFRAME,OBJECT,APPLET";

// Removes the unwanted attachments (and HTML parts holding a script-enabling
// tag): deletes their files or moves them to the quarantine directory,
// raises the attachment alert, and warns administrator, sender and (unless
// SkipRecipientWarning refuses) recipients. Returns 1 when a part was
// removed (the message must be rebuilt), else 0; `script_found` becomes 1
// when a script tag was a reason. `recipient` null means the message's
// recipients.
int CheckUnwantedAttachments(int no_warning, const std::string& work_dir, const char* recipient,
                             const std::string& sender, const std::string& subject, const std::string& message_id, int& script_found);

// 1 when the file holds "<" followed by an entry of the comma list `tags`
// (compared as written against the upper-cased lines) on one line; `tag`
// receives the entry. With `part_name` given, only names with the extension
// HTM, HTML or HTA are looked into.
int FindScriptTag(const std::string& path, const char* part_name, const std::string& tags, std::string& tag);

// Runs when the splitter flagged a name with several extensions
// (Message().double_extension, double_extension_name): removes the matching
// attachment and deletes the message or forwards it to the administrator
// ([General] ActionOnMailsWithMultipleExtensionAtt), with warnings and the
// attachment alert. Returns a MultipleExtensionResult; non-zero ends the
// policy steps for the message.
int CheckMultipleExtensions(int no_warning, const std::string& work_dir, const char* recipient,
                            const std::string& sender, const std::string& subject, const std::string& message_id);

// [General] AttachmentsOfTypesForwardToAdmin: removes the first attachment
// matching each entry and forwards the message to the administrator, with
// warnings (not to sender and recipients when the message is delivered too).
void ForwardReservedAttachments(int no_warning, const std::string& work_dir, const char* recipient,
                                const std::string& sender, const std::string& subject,
                                const std::string& message_id);

// 1 when the recipients must not be warned: a recipient is local and
// [General] DoNotSendWarningMailsToRecipientsInLocalDomains is "1", or the
// sender is local and `force_warning` (ForceWarningToMailRecipients) is
// not "1" (reported M31, M32).
int SkipRecipientWarning(bool sender_is_external, const std::string& force_warning);

// The administrator's address: [General] AdminEmailID, or
// "Postmaster@<own domain>" when that is empty.
std::string AdminAddress();

// A warning mail the checks send. The warning composer installs the hook;
// without it nothing is sent.
struct PolicyWarning {
  std::string section;            // e.g. "AttachmentRemovedWarningToAdmin"
  std::optional<std::string> to;  // nullopt: the message's recipients
  std::string work_dir;
  std::string sender;     // %F
  std::string subject;    // %S
  std::string message_id; // %I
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
