// The composition windows' benchmarks, one file each; this file holds only the programme's entry.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
