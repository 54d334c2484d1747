// Linked into test executables that run ONNX Runtime. The library keeps a few allocations of
// its own (found through no pointer the leak checker can see) until the process ends; they
// are suppressed by the library's name so that leaks of our code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
