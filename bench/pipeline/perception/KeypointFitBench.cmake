# Benchmark of the offline keypoint fit on a long studio take written as a 2D keypoint cache, so
# it builds only when the tests are configured; main() comes from benchmark_main. The folder's
# CMakeLists.txt includes this file.
if(TARGET quorvel_test_studio_cache)
  add_executable(pipeline_perception_keypoint_fit_bench ${CMAKE_CURRENT_LIST_DIR}/keypoint_fit_bench.cpp)
  target_compile_options(pipeline_perception_keypoint_fit_bench PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(pipeline_perception_keypoint_fit_bench
    PRIVATE quorvel_pipeline_perception quorvel_test_studio_cache benchmark::benchmark
            benchmark::benchmark_main)
endif()
