#pragma once
// The engine's entry: command line, start-up, first run and every way the
// process ends.

// Runs the engine as the program `parcelox` does; returns the exit status
// of a normal end (other ends leave through EngineExit).
int EngineMain(int argc, char** argv);

// Step 1 of the start-up: run mode and mode text from the command line.
void ParseCommandLine(int argc, char** argv);

// Refreshes the registry mirror of the main ini, the catalogue and smtp.ini
// when their archive attribute is set (at start-up and before each message).
void RefreshRegistryMirror();

// Hands every waiting "*.MS?" of OutDir on to InDir unscanned.
void PassOnLeftovers();

// Ends the process with `code` after deleting DOWNLOAD.SEM.
[[noreturn]] void EngineExit(int code);
// PassOnLeftovers, then EngineExit.
[[noreturn]] void AbortEngine(int code);
