#pragma once
// Starting programs and waiting for them, with the failure log
// "CPERROR.LOG" in the Windows directory. QtCore only: the automatic runs
// of the downloaders use it without the GUI libraries.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

namespace px {

// What RunAndWait answers when it did not wait or could not start.
inline constexpr int kStillActive = 259;

// Starts the command line `program` + " " + `parameters` (split by the
// Windows rules: quote paths holding blanks) in `startDirectory` and, with
// `wait`, waits for it: the child's exit code; 259 without waiting. A start
// that fails appends one line to "CPERROR.LOG" in the Windows directory
// (this program's path, five blanks, the command line, five blanks, the
// system's text of the failure) and answers 259. `showWindow` is accepted
// for the callers' sake: hidden and shown make no difference here.
int RunAndWait(const QString& program, const QString& parameters, const QString& startDirectory, int showWindow,
               bool wait);
// The same, with the application's event loop running while it waits, so
// the calling window keeps painting and its timers fire.
int RunAndWaitPumping(const QString& program, const QString& parameters, const QString& startDirectory, int showWindow,
                      bool wait);
// The same from an argument vector (no splitting, no quoting), waiting.
int RunAndWaitPumping(const QStringList& arguments, const QString& startDirectory);
// An unnamed private file in the temporary directory, gone when it is
// closed (close-on-exec), for a child's output; -1 when none can be had.
int UnnamedTempFile();
// Runs `argv` (no shell) and waits for it at most `timeoutMs` (then it is
// killed): its exit code, or -1 when it could not be started or did not
// end. `out` and `err` get what it wrote (at most 64 KB of each).
long RunCapturing(const std::vector<std::string>& argv, std::uint32_t timeoutMs, std::string* out, std::string* err);
// The system's text of the last error of a failed start, without trailing
// blanks and full stops, as the start failures in "CPERROR.LOG" give it.
QString StartFailureText(std::uint32_t code);
// Appends "dd-mmm-yyyy hh:mm:ss <message>" (English month names, time from
// clock.h) to "CPERROR.LOG" in the Windows directory; errors are swallowed.
void LogCPError(const QString& message);
// "dd-mmm-yyyy hh:mm:ss" of the clock's now, as the programs' logs begin.
QString LogLineStamp();
// An address as it may stand in a log: the password of its
// "user:password@" login shown as "****" (utility/secrets.h).
QString LogAddress(const QString& address);

}  // namespace px
