#pragma once
// What is done about a virus beyond the scan: the warnings and the alert of
// an infected message (hooks the warning composer and the alerts fill, so
// the scanning stage reaches them without depending on them), and the list
// of senders of infected mail.
#include <functional>
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// The virus warnings and the alert of a message with status above 2. The
// warning composer and the alerts install these; unset hooks send nothing.
struct VirusActionHooks {
  // Warning `section` ("VirusWarningToSender", "VirusWarningToRecipient",
  // "VirusWarningToAdmin") to `to` (comma-separated addresses).
  std::function<void(MessageContext& message, const std::string& section, const std::string& to)> send_warning;
  // True when the recipients' warning is not to be sent.
  std::function<bool(const MessageState& message)> skip_recipient_warning;
  // The virus alert.
  std::function<void(const MessageState& message)> show_virus_alert;
};
VirusActionHooks& VirusActions();

// Adds the sender of an infected or policy-stopped message as one line of
// "INFSEND.LST" in the install directory (a line break first when the file
// does not end with one); control characters become blanks. A new list gets
// the mode of the mail (MailFileMode).
void AppendInfectedSender(const MessageState& m, const std::string& sender);

}  // namespace px::engine
