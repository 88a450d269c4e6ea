// Linked only into the sanitized build of the programs that keep the scan
// client, the engine binding or the anti-virus engine loaded for their whole
// life (the engine, the scan server, pxscanfiles, the command-line scanner
// and the on-access monitor of outside/, and the test programs that load
// them or the anti-virus engine).
//
// The toolchain's leak checker cannot tell this C library's layout ("Can't
// guess glibc version") for the dynamic thread-local areas of such modules:
// depending on the process's memory layout, down to the length of its working
// directory, it records a garbage block and dies at exit after every check
// passed ("Tracer caught signal 11"). Every test that runs one of these
// programs then failed at random. Thread-local areas are left out of the
// leak checker's roots here; leaks are still checked, and a block held only
// from such an area is reported, never hidden. LSAN_OPTIONS still overrides.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
