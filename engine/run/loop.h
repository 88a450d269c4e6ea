#pragma once
// The spool-directory loop.
#include <string>

#include "engine/run/delivery.h"
#include "platform/files.h"

namespace px::engine {

// Works through the spool files of `scan_dir`, handing each processed
// message into `out_dir`. spool_mode kSmtpSpool: the SMTP server's spool (polling
// or one pass); kDirectory: directory mode.
void ProcessSpoolDirectory(const std::string& scan_dir, const std::string& out_dir, const std::string& work_dir,
                           SpoolMode spool_mode);

// Opens `path` with `access` (px::GENERIC_*) and `share`; when the first try
// fails, tries up to Timing().open_retries more times, Timing().open_retry_ms
// apart. A file that is not there is not waited for. Invalid File when all
// tries failed (last error set).
px::File OpenSpoolFile(const std::string& path, std::uint32_t access, std::uint32_t share);

}  // namespace px::engine
