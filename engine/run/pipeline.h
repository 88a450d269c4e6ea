#pragma once
// The per-message pipeline: split, scan, policy, rebuild. It works on the
// message context it is given (state and part list) and leaves its verdict
// there.
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// Runs the pipeline on the message. `scan_dir` is the directory of the
// spool file (a rebuilt file is written there), `work_dir` the message work
// directory. spool_mode kSmtpSpool for mail from the spool, kDirectory in directory mode.
void ProcessMessage(MessageContext& context, const std::string& scan_dir, const std::string& work_dir,
                    SpoolMode spool_mode);

}  // namespace px::engine
