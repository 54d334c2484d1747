# Benchmarks of the live tracker and two-view triangulation. They draw their frames from the
# synthetic studio of the tests, so they build only when the tests are configured; main()
# comes from benchmark_main. The folder's CMakeLists.txt includes this file.
if(TARGET quorvel_test_live)
  add_executable(pipeline_perception_tracking_bench ${CMAKE_CURRENT_LIST_DIR}/tracking_bench.cpp)
  target_compile_options(pipeline_perception_tracking_bench PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(pipeline_perception_tracking_bench
    PRIVATE quorvel_pipeline_perception quorvel_test_live benchmark::benchmark benchmark::benchmark_main)
endif()
