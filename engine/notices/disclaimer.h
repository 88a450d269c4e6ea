#pragma once
// Disclaimers: a text appended to the body of mail the engine passes, one
// for the whole installation ("DISCLAIM.TXT" in the install directory) or
// one per local sending domain (the main ini's section named after the
// domain: DisclaimerEnabled, DisclaimerFile). Plain-text body parts get the
// text as it stands; HTML parts get each line followed by "<br>".
#include <cstdint>
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// Adds the disclaimer to the message when the settings ask for it. Nothing
// happens outside a spool pass or for a signed message. True when the
// disclaimer was added.
bool AddDisclaimer(MessageContext& context, bool no_local_recipient, bool spool_pass, bool signed_message);

// The file AddDisclaimer uses for the message, or "" when the sender's
// domain switched disclaimers off.
std::string ChooseDisclaimerFile(const MessageState& m);

// A disclaimer is a few lines of text: a file larger than this is none.
inline constexpr std::int64_t kDisclaimerMaxBytes = 1024 * 1024;

// Appends `disclaimer_file` to the body parts (all but uuencoded ones).
// False when the file is missing, the message has inline parts or no
// message file; also, with a report line naming the file and the reason,
// when it is no regular file (a FIFO, a folder, a link to a device), is
// larger than kDisclaimerMaxBytes or holds a NUL byte in its text.
bool InsertDisclaimer(MessageContext& context, const std::string& disclaimer_file);

}  // namespace px::engine
