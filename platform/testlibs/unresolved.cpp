// Refers to a function that no library provides.
#include "platform/library.h"

extern "C" int pxt_nowhere(int);

PX_EXPORT int pxt_call_nowhere(int a) { return pxt_nowhere(a); }
