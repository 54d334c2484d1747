# Sources of the offline keypoint fit of a take (triangulation pass, floor and world
# correction, gap fill, body and hand trajectory fits) in the perception library; the folder's
# CMakeLists.txt adds them to quorvel_pipeline_perception with these dependencies.
set(QUORVEL_PERCEPTION_KEYPOINT_FIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FitKeypoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FitPassProgress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandFitJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeypointFitOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeypointGapFill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TriangulationPass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorldCorrection.cpp)
set(QUORVEL_PERCEPTION_KEYPOINT_FIT_PUBLIC_DEPS
  quorvel_pipeline_fitting
  quorvel_pipeline_solve
  quorvel_takes
  quorvel_skeleton
  Eigen3::Eigen)
