# Tests of the offline keypoint fit (gap fill, triangulation pass, world correction, hand job,
# the whole fit on studio takes); the folder's CMakeLists.txt adds them to
# pipeline_perception_tests.
set(QUORVEL_PERCEPTION_KEYPOINT_FIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/FitKeypointsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandFitJobTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeypointFitReportTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeypointGapFillTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TriangulationPassTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorldCorrectionTest.cpp)
set(QUORVEL_PERCEPTION_KEYPOINT_FIT_TEST_DEPS quorvel_test_studio_cache)
