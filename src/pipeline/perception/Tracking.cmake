# Sources of the live tracker and two-view triangulation in the perception library; the
# folder's CMakeLists.txt adds them to quorvel_pipeline_perception with these dependencies.
set(QUORVEL_PERCEPTION_TRACKING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ActorTracker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ActorTrackerLifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Assignment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoneLengths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CameraPose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeypointGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrackerCamera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TwoViewTriangulation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TwoViewTriangulator.cpp)
set(QUORVEL_PERCEPTION_TRACKING_PUBLIC_DEPS quorvel_core opencv_core)
