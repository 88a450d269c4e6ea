// fennock: the report mailer the tray monitor starts with six arguments
// (sender, recipients, subject, an empty text, the report log, the list of
// report texts to attach). Nothing is mailed: each run records its arguments
// in "<system root>/<name>.log" under the name it runs as
// (outside/recording.h). Exit status 0, or 1 when the record cannot be
// written.
#include "outside/recording.h"

int main(int argc, char** argv) { return px::outside::record_own_run(argc, argv) ? 0 : 1; }
