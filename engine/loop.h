#pragma once
// The spool-directory loop.
#include <string>

#include "platform/files.h"

// Works through the spool files of `scan_dir`, handing each processed
// message into `out_dir`. spool_mode 1: the SMTP server's spool (polling
// or one pass); 0: directory mode.
void ProcessSpoolDirectory(const std::string& scan_dir, const std::string& out_dir, const std::string& work_dir,
                           int spool_mode);

// Opens `path` with `access` (px::GENERIC_*) and `share`; when the first try
// fails, tries up to Timing().open_retries more times, Timing().open_retry_ms
// apart. A file that is not there is not waited for. Invalid File when all
// tries failed (last error set).
px::File OpenSpoolFile(const std::string& path, std::uint32_t access, std::uint32_t share);

// The loop's fixed waits. Waits are taken through SpoolSleep, which scales
// them by the factor in the environment variable PARCELOX_TEST_TIMESCALE
// (e.g. "0.01"; tests use it to run ten idle minutes in seconds). The idle
// count is kept in unscaled units, so the rules stay the same.
struct SpoolTiming {
  int file_pause_ms = 50;        // after each spool file; the unit of the idle count
  int idle_step_ms = 50;         // the first sleep after a pass, and its growth per pass
  int idle_max_ms = 2000;        // the longest sleep after a pass
  long idle_limit_units = 12000;  // polling ends after this many units of idle sleep (ten minutes)
  int open_retry_ms = 100;       // between tries to open a spool file
  int open_retries = 20;         // tries after the first
  int rewrite_wait_ms = 20;      // before the source of a rewritten envelope goes
  // A message that failed waits in the spool: first this long before it is
  // tried again, twice as long after each further failure, at most
  // wait_max_ms; after set_aside_after failures of its own (not a full
  // disk, a read-only directory or a missing scanner) it is set aside as
  // ".MS!".
  long wait_first_ms = 1000;
  long wait_max_ms = 60000;
  int set_aside_after = 5;
};
SpoolTiming& Timing();
void SpoolSleep(int ms);
// The factor of PARCELOX_TEST_TIMESCALE (1 when unset).
double TimeScale();
