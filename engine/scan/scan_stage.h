#pragma once
// The scanning stage of the per-message pipeline: has the attachment files
// of the message in hand checked for viruses in one of four ways (the
// scanning interface brannock.so, the command-line scanner AVPDOS32, the
// on-access monitor, background scanning), records per part and per message
// what was found, removes, cleans or quarantines attachments, applies the
// message-level deletion settings and gives the virus warnings.
//
// Results live in the message state (scan_status, scan_way, monitor_flag,
// delete_instead_of_clean, scan_from, scan_log, rescan_changed) and in the
// part nodes (state, virus_name, scan_result).
//
// Nothing passes unscanned: where no scanner can give a verdict on a part
// (no scanner there, a command-line scanner that ends with a code that is
// no verdict, such as the one for no usable virus database, an on-access
// monitor that does not serve, a negative interface result, the server
// still lost after the retries, an object the scanner did not scan) the
// message fails (its fault) and waits in the spool; a report line says why.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/mime/message.h"
#include "engine/policy/virus_actions.h"

namespace px::engine {

// Virus scanning of the message in hand (pipeline step "virus scanning"):
// chooses the way, hands mail-file attachments to a second engine run, scans
// and records. `work_dir` is the message work directory, spool_mode kSmtpSpool for
// mail from the spool. Returns the message scan status (also in its state).
ScanStatus ScanMessageAttachments(MessageContext& context, const std::string& work_dir, SpoolMode spool_mode);

// After every way, also when no scan ran: deletion settings, the command-line
// scanner's separate re-scan of still infected attachments with quarantine,
// then (something found) the virus warnings and the alert.
void ApplyVirusActions(MessageContext& context);

// Creates `path` empty when it does not exist.
void TouchFile(const std::string& path);

// A message the engine could not take apart is scanned whole: the message
// (without its envelope lines) is copied into the work directory and given
// to the scanner as one part (marked whole_message, named after the spool
// file in the report log; notices name it by its subject), together with the
// attachments every mail reader could show in it (each way readers read it,
// AddAttachmentsOfEveryReading). A virus found there gets the message-level
// virus actions (warnings, the deletion settings); an attachment that the
// unwanted-attachment check removes (with its warnings) holds the message
// (kHeld). Either way the caller keeps the message from delivery.
enum class WholeScanVerdict { kClean, kInfected, kHeld, kNotScanned };
WholeScanVerdict ScanWholeMessage(MessageContext& context, const std::string& work_dir, SpoolMode spool_mode);

// Waits of the stage (tests shorten them).
struct ScanStageTiming {
  int load_factor_unit_ms = 1000;  // one second of [General] LoadFactor
};
ScanStageTiming& ScanStageTimings();

}  // namespace px::engine
