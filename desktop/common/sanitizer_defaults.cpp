// Compiled into every program and test that links the desktop library (an
// interface source, so the linker never drops it). In sanitizer builds the
// leak checker asks for these suppressions: fontconfig, loaded by Qt for any
// window, keeps its configuration for the whole process and never frees it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
