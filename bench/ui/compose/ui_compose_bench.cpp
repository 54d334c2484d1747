// CPU time of GUI frames of the composition windows in windowless ImGui contexts; each window's
// benchmarks live in a file of their own.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
