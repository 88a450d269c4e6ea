#pragma once
// What the run keeps in order around its messages: the registry mirror the
// settings are read through (refreshed when a settings file changed) and
// the message work directories with the marks that tell a live run's from
// a killed one's.
#include <optional>
#include <string>

namespace px::engine {

// Runs a converter of the install directory and waits for it. "" when it
// ended with 0, else what went wrong, for a report line.
std::string RunConverter(const char* program, const std::string& argument);

// The converters, each followed by a fresh look at the mirror; a failure is
// reported. A main ini that cannot be copied keeps its archive attribute
// set, so the next look tries again, and is a settings fault (MainIniFault)
// until a copy succeeds.
void MirrorMainIni();
void MirrorCatalogue();
void MirrorSmtpIni();

// Refreshes the registry mirror of the main ini, the catalogue and smtp.ini
// when their archive attribute is set (at start-up and before each message).
// A main ini that cannot be copied into its mirror keeps its attribute set,
// so every later look tries again, and is a settings fault until it is
// copied.
void RefreshRegistryMirror();

// Why the main ini's settings cannot be used, naming the file: it exists but
// cannot be read whole, or its last copy into the mirror failed. Mail then
// waits in the spool: nothing is scanned with built-in defaults or with a
// mirror older than the file. Nullopt when the settings can be used.
std::optional<std::string> MainIniFault();

// The run's message work directory under `parent`: "PAR" and hexadecimal
// digits, named by the system's unique temporary names. It carries a mark
// ("<dir>/.pxrun/lock") that this process holds locked for as long as it
// lives; the system drops the lock when the process ends in any way, also
// when it is killed. "" when the directory cannot be made.
std::string CreateMessageWorkDir(const std::string& parent);
// Empties the run's work directory after a message: every file goes and
// every subdirectory but the run's mark, which stays for the run.
void EmptyMessageWorkDir(const std::string& dir);
// The normal end of a work directory: its mark goes, then the directory
// when it is empty.
void RemoveMessageWorkDir(const std::string& dir);
// Removes, under `parent`, every message work directory whose mark no live
// process holds (a run that was killed), with all it holds and its monitor
// folder "<install dir>PXLTEMP/<name>".
void RemoveDeadWorkDirs(const std::string& parent);

}  // namespace px::engine
