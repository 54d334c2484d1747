# Benchmarks of the floor-sheet calibration on the rendered floors of the tests' floor studio, so
# they build only when the tests are configured.
if(TARGET quorvel_test_floor)
  add_executable(pipeline_calibrate_floor_bench floor_sheets_bench.cpp)
  target_compile_options(pipeline_calibrate_floor_bench PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(pipeline_calibrate_floor_bench
    PRIVATE quorvel_pipeline_calibrate quorvel_test_floor benchmark::benchmark)
endif()
