#pragma once
// What the run keeps in order around its messages: the message work
// directories with the marks that tell a live run's from a killed one's.
// (The registry mirror the settings are read through is refreshed by
// engine/base/mirror_refresh.h.)
#include <string>

namespace px::engine {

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
