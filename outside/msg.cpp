// msg: the desktop alert program the engine starts for its alert boxes.
//
//   msg "<LF>text" style [title tip picture]
//
// There is no desktop to show a box on: the alert is recorded instead, one
// line per run in "<system root>/msg.log" (outside/recording.h). Exit status
// 0, or 1 when the log cannot be written.
#include "outside/recording.h"

int main(int argc, char** argv) { return px::outside::record_run("msg", argc, argv) ? 0 : 1; }
