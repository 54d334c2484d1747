# Benchmark of the skeleton fitter on takes drawn from the known-truth scenes of its tests, so
# it builds only when the tests are configured.
if(TARGET quorvel_test_skeleton_fit)
  add_executable(pipeline_fitting_skeleton_bench ${CMAKE_CURRENT_LIST_DIR}/skeleton_fitting_bench.cpp)
  target_compile_options(pipeline_fitting_skeleton_bench PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(pipeline_fitting_skeleton_bench
    PRIVATE quorvel_pipeline_fitting quorvel_test_skeleton_fit benchmark::benchmark)
endif()
