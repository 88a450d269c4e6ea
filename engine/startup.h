#pragma once
// The engine's entry: command line, start-up, first run and every way the
// process ends.
#include <string>

// Runs the engine as the program `parcelox` does; returns the exit status
// of a normal end (other ends leave through EngineExit).
int EngineMain(int argc, char** argv);

// Step 1 of the start-up: run mode and mode text from the command line.
void ParseCommandLine(int argc, char** argv);

// Refreshes the registry mirror of the main ini, the catalogue and smtp.ini
// when their archive attribute is set (at start-up and before each message).
void RefreshRegistryMirror();

// Ends the process with `code` (report lines held back are written first).
[[noreturn]] void EngineExit(int code);
// A fatal configuration error: the mail waiting in the spool stays there
// (nothing is handed on unscanned; a report line says so), then EngineExit.
[[noreturn]] void AbortEngine(int code);

// The run's message work directory under `parent`: "PAR" and hexadecimal
// digits, named by the system's unique temporary names. It carries a mark
// ("<dir>/.pxrun/lock") that this process holds locked for as long as it
// lives; the system drops the lock when the process ends in any way, also
// when it is killed. "" when the directory cannot be made.
std::string CreateMessageWorkDir(const std::string& parent);
// The normal end of a work directory: its mark goes, then the directory
// when it is empty.
void RemoveMessageWorkDir(const std::string& dir);
// Removes, under `parent`, every message work directory whose mark no live
// process holds (a run that was killed), with all it holds and its monitor
// folder "<install dir>PXLTEMP/<name>".
void RemoveDeadWorkDirs(const std::string& parent);
