/*
 * Passes the command line to EngineMain, whose result becomes the exit status.
 */
#include "engine/run/startup.h"

int main(int argc, char** argv) { return px::engine::EngineMain(argc, argv); }
