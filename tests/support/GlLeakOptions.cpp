// Linked into test executables that open OpenGL contexts. Mesa's driver is unloaded when the
// window closes, so the leak checker cannot symbolise the driver's own allocations and reports
// them as ours; leaks of our code are checked by the other test executables.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
