# Sources of the hand-shape presets, hand rigs and hand-shape posing in the solving library;
# the folder's CMakeLists.txt adds them to quorvel_pipeline_solve.
set(QUORVEL_SOLVE_HAND_SHAPE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HandRig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandRigPair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandShape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PoseHandShape.cpp)
