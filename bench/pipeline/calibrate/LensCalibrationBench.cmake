# The lens calibration's tasks on rendered boards (the planar scenes of the tests, so it builds
# only when the tests are configured): detections for the preview and the timed capture, and
# solves of 10 and 20 views.
if(TARGET quorvel_test_planar)
  add_executable(pipeline_calibrate_lens_bench
    lens_calibration_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/pipeline/calibrate/BoardViews.cpp)
  target_include_directories(pipeline_calibrate_lens_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(pipeline_calibrate_lens_bench PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(pipeline_calibrate_lens_bench
    PRIVATE quorvel_pipeline_calibrate quorvel_test_planar benchmark::benchmark)
endif()
