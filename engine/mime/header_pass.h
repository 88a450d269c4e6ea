#pragma once
// The header pass: the first read of a spooled message. It reads the
// top-level header block field by field from the message's spool stream,
// takes the envelope recipients ("X-Really-To: " lines) and the sender,
// runs the header field handlers on every other field, and copies the block
// into the header part file (the ".HDR" node of the part list).
#include "engine/mime/message.h"

namespace px::engine {

// Runs the header pass over `context`, whose spool stream stands at the
// start of the message and whose work_dir is set. Leaves headers_complete
// set when the header ended properly with a recipient; a header that ended
// otherwise sets the decision to pass the message on unprocessed; a file
// that failed sets the fault. spool_mode kDirectory: a message
// that does not begin with an envelope line goes to the postmaster of the
// first local domain.
void HeaderPass(MessageContext& context, SpoolMode spool_mode);

// Closes the header part file; a write that did not reach it makes the
// message fail.
void CloseHeaderFile(MessageState& m);

}  // namespace px::engine
