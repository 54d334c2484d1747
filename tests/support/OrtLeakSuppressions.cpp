// Linked into every test executable, since any of them may load ONNX Runtime through the
// libraries it links. The runtime keeps a few allocations of its own (found through no pointer
// the leak checker can see) until the process ends; they are suppressed by the library's name
// so that leaks of our code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
