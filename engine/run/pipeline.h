#pragma once
// The per-message pipeline: split, scan, policy, rebuild. It works on the
// message context it is given (state and part list) and leaves its verdict
// there.
#include <optional>
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// Runs the pipeline on the message. `scan_dir` is the directory of the
// spool file (a rebuilt file is written there), `work_dir` the message work
// directory. spool_mode kSmtpSpool for mail from the spool, kDirectory in directory mode.
void ProcessMessage(MessageContext& context, const std::string& scan_dir, const std::string& work_dir,
                    SpoolMode spool_mode);

// While content control is on, a phrase file that is there but cannot be
// opened (one its writer's umask kept from the product's group, a FIFO in
// its place): what is wrong, for the report line. The mail then waits in
// the spool rather than pass unsearched. Nullopt when it opens or is not
// there (no phrase search).
std::optional<std::string> UnreadablePhraseFile();

}  // namespace px::engine
