# Sources of the floor-sheet calibration (sheet detection, camera solve, bundle adjustment, the
# attempt solve and its record, the origin from a standing actor) and the libraries it needs.
set(QUORVEL_FLOOR_SHEETS_SOURCES
  FloorSheetAttempt.cpp
  FloorSheetBundleAdjust.cpp
  FloorSheetCalibrate.cpp
  FloorSheetDetection.cpp
  FloorSheetSolve.cpp
  FloorOrigin.cpp)
set(QUORVEL_FLOOR_SHEETS_DEPS
  quorvel_core
  quorvel_pipeline_fitting
  quorvel_pipeline_records
  opencv_core
  opencv_imgproc
  opencv_calib3d
  opencv_imgcodecs
  Eigen3::Eigen
  nlohmann_json::nlohmann_json)
