// fallowby: writes the anti-virus engine's virus names into the file named
// on its command line.
#include "scanservice/vlist/vlist.h"

int main(int argc, char** argv) { return pxvlist::FallowbyMain(argc, argv); }
