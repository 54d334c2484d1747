# Tests of the floor-sheet calibration, against rendered floors of the floor studio, and of the
# floor renderer itself.
set(QUORVEL_FLOOR_SHEETS_TESTS
  PlanarPolygonTest.cpp
  FloorSheetAttemptTest.cpp
  FloorSheetBundleAdjustTest.cpp
  FloorSheetCalibrateTest.cpp
  FloorSheetDetectionTest.cpp
  FloorSheetSolveTest.cpp
  FloorOriginTest.cpp)
