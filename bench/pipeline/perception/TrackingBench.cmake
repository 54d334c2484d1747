# Benchmarks of the live tracker and two-view triangulation; the folder's CMakeLists.txt adds
# them to the perception benchmark executable. They draw their frames from the synthetic studio
# of the tests, so they build only with the tests; main() comes from benchmark_main.
set(QUORVEL_PERCEPTION_TRACKING_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_bench.cpp)
set(QUORVEL_PERCEPTION_TRACKING_BENCH_DEPS quorvel_pipeline_perception quorvel_test_studio)
