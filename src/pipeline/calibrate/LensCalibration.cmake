# Sources of the lens calibration from a checkerboard in the calibration library; the folder's
# CMakeLists.txt adds them to quorvel_pipeline_calibrate with these dependencies.
set(QUORVEL_CALIBRATE_LENS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IntrinsicCalibrator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LensCalibrationRecord.cpp)
set(QUORVEL_CALIBRATE_LENS_PUBLIC_DEPS
  quorvel_core
  opencv_core
  opencv_imgproc
  opencv_calib3d
  fmt::fmt
  Threads::Threads)
