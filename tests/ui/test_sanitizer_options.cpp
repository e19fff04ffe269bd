// The font configuration library keeps caches for the life of the process; they are not
// leaks of ours, so the leak checker is told to pass over them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
