# Tests of the lens calibration from a checkerboard; the folder's CMakeLists.txt adds them to
# pipeline_calibrate_tests. The photograph test reads the chessboard photographs that
# scripts/setup.sh keeps in the dependency cache.
set(QUORVEL_CALIBRATE_LENS_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/IntrinsicCalibratorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LensKnownTruthTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LensCalibrationRecordTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskSlotTest.cpp)
set(QUORVEL_CALIBRATE_LENS_TEST_DEPS quorvel_test_board_views opencv_imgcodecs)
set(QUORVEL_CALIBRATE_LENS_TEST_DEFINITIONS
  QUORVEL_CHESSBOARD_DIR="${QUORVEL_DEPS}/opencv-chessboards")
