// pendrow: the NT service wrapper of the dispatcher, as far as the tray
// monitor drives it ("-install", "-remove", "-start", "-stop", "-tstop").
// There is no service manager to talk to: each run records its arguments
// in "<system root>/<name>.log" under the name it runs as
// (outside/recording.h) and ends. Exit status 0, or 1 when the record
// cannot be written.
#include "outside/recording.h"

int main(int argc, char** argv) { return px::outside::record_own_run(argc, argv) ? 0 : 1; }
