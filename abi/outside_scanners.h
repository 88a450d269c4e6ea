#pragma once
// What the engine and the outside scanners of its other ways of scanning
// agree on: the exit codes of the command-line scanner AVPDOS32 and the
// on-access monitor's sign of life.

namespace pxscan {

// Exit codes of the command-line scanner. The engine takes 0, 3, 4, 5, 6
// and 8 as verdicts (254 and 255 count as 0); every other code, and a
// scanner that cannot be started, is no verdict: the mail it was to scan
// waits in the spool.
inline constexpr int kAvpNothingFound = 0;
inline constexpr int kAvpInfected = 4;  // a virus was found, the file left alone
inline constexpr int kAvpDeleted = 6;   // every infected file was deleted ("/E")
// No usable anti-virus engine or virus database: nothing was scanned.
inline constexpr int kAvpNoDatabase = 78;
// A file could not be read or scanned (whatever else was found).
inline constexpr int kAvpNotScanned = 74;

// The on-access monitor holds a named event of this name while it serves:
// its engine has a usable database and its folders are watched. The event
// goes with the monitor, also when the monitor is killed.
inline constexpr const char* kMonitorServingEvent = "AVKWaechterServing";

}  // namespace pxscan
