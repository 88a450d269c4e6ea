// Exports without an attach function.
#include "platform/library.h"

PX_EXPORT int pxt_add(int a, int b) { return a + b; }
PX_EXPORT int pxt_value;
int pxt_value = 42;

// Not exported: the loader must not find it.
extern "C" int pxt_hidden() { return 7; }
