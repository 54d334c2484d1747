# Tests of the live tracker, two-view triangulation and hand checks, and of the synthetic
# studio they run on; the folder's CMakeLists.txt adds them to pipeline_perception_tests.
set(QUORVEL_PERCEPTION_TRACKING_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/ActorTrackerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AssignmentTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoneLengthsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandChecksTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyntheticStudioTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrackingScenarioTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TwoViewTriangulationTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TwoViewTriangulatorTest.cpp)
set(QUORVEL_PERCEPTION_TRACKING_TEST_DEPS quorvel_test_studio quorvel_test_live)
