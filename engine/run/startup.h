#pragma once
// The engine's entry: command line, start-up, first run and every way the
// process ends.
#include <string>

#include "engine/run/housekeeping.h"

namespace px::engine {

// Runs the engine as the program `parcelox` does; returns the exit status
// of a normal end (other ends leave through EngineExit).
int EngineMain(int argc, char** argv);

// Step 1 of the start-up: run mode and mode text from the command line.
void ParseCommandLine(int argc, char** argv);

// Ends the process with `code` (report lines held back are written first).
[[noreturn]] void EngineExit(int code);
// A fatal configuration error: the mail waiting in the spool stays there
// (nothing is handed on unscanned; a report line says so), then EngineExit.
[[noreturn]] void AbortEngine(int code);

}  // namespace px::engine
