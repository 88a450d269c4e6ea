#pragma once
// Delivery into the SMTP server's spool.
//
// A spool file is CR LF text: one "X-Really-To: <address>" line per envelope
// recipient, then the RFC 822 message. The engine hands a finished message
// into InDir as ".MSG" (deliver now) or ".MS#" (parked or delayed: the file
// time says when). Files being written there are ".MS_" (a split copy for
// local recipients ".MS$"); the SMTP server leaves both alone.
//
// Mail is never put over another file: every move and every new file in
// InDir draws a fresh name when its name is taken.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/mime/message.h"

namespace px::engine {

// Parking and delay of one message, read by LoadRouterSettings.
struct RouterSettings {
  std::uint16_t park_hour = 0;
  std::uint16_t park_minute = 0;
  std::uint32_t park_size = 0;      // bytes; 0 = no parking
  std::uint32_t delay_minutes = 0;  // 0 = no delay
};

// False when the address has no "@" or its domain (after the first "@", up
// to a second one) matches a local domain pattern.
bool IsRemoteAddress(const std::string& address);

// The message's parking and delay from the SMTP server's Router values
// (missing values are written back with their defaults). A high-priority
// message is parked or delayed only when PriorityEnabled is on (else none).
RouterSettings LoadRouterSettings(bool high_priority);

// Sets the times of a handed-on file from its message's `router`: today at the park time
// when parking applies and the file is at least the park size, else now
// plus the delay, else nothing. The time written is the true moment (the
// park time is read in the local time zone).
void SetSpoolFileTime(const std::string& path, const RouterSettings& router);

// The moment at which the local clock shows that date and time, as
// nanoseconds since 1970 (UTC).
std::int64_t LocalTimeAsInstant(int year, int month, int day, int hour, int minute, int second);

// Hands the message file `source` on to `target` (which ends in ".MSG"):
// parked/delayed as ".MS#", the envelope written anew when recipients were
// rewritten, local recipients split into a copy of their own when the rest
// is parked. True on success, false when the final move failed (the message is then
// kept as MoveWithRecovery says) or the new envelope could not be written
// (the message then fails and the source stays where it is). `target`
// receives the name it went under. `target_free`: the caller has just found
// `target` free in every letter case (px::name_is_free).
bool RouteToOutDir(MessageState& m, std::string& source, std::string& target, bool target_free = false);

// Moves `source` to `target`; true when moved. A file already at `target` is
// never replaced: the message then goes under a fresh name beside it. On
// failure the source is kept under the target name with "#" as its last
// character, or left where it is, and false is returned. `used`, when given,
// receives the path the file went to ("" when it stayed). `target_free`:
// `target` was just found free in every letter case (px::name_is_free) and
// is not looked up again.
bool MoveWithRecovery(const std::string& source, const std::string& target, std::string* used = nullptr,
                      bool target_free = false);

// Files this run has created in the delivery directory (temporary copies),
// so a retry never deletes a file that another process wrote.
bool WrittenByThisRun(const std::string& path);
void RememberWrittenByThisRun(const std::string& path);
void ForgetWrittenByThisRun(const std::string& path);

// The loop's fixed waits. Waits are taken through SpoolSleep, which scales
// them by the factor in the environment variable PARCELOX_TEST_TIMESCALE
// (e.g. "0.01"; tests use it to run ten idle minutes in seconds). The idle
// count is kept in unscaled units, so the rules stay the same.
struct SpoolTiming {
  int file_pause_ms = 50;         // after each spool file; the unit of the idle count
  int idle_step_ms = 50;          // the first sleep after a pass, and its growth per pass
  int idle_max_ms = 2000;         // the longest sleep after a pass
  long idle_limit_units = 12000;  // polling ends after this many units of idle sleep (ten minutes)
  int open_retry_ms = 100;        // between tries to open a spool file
  int open_retries = 20;          // tries after the first
  int rewrite_wait_ms = 20;       // before the source of a rewritten envelope goes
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

}  // namespace px::engine
