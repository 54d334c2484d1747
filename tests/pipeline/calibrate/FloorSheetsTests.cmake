# Tests of the floor-sheet calibration, against rendered floors of the floor studio.
set(QUORVEL_FLOOR_SHEETS_TESTS
  FloorSheetAttemptTest.cpp
  FloorSheetBundleAdjustTest.cpp
  FloorSheetCalibrateTest.cpp
  FloorSheetDetectionTest.cpp
  FloorSheetSolveTest.cpp)
