// Depends on pxtestlib_plain: its exports are reachable through this
// library's dependencies but are not exports of this library.
#include "platform/library.h"

extern "C" int pxt_add(int a, int b);

PX_EXPORT int pxt_twice(int a) { return pxt_add(a, a); }
