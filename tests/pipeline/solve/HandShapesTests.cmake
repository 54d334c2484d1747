# Tests of the hand-shape presets, hand rigs and hand-shape posing; the folder's
# CMakeLists.txt adds them to pipeline_solve_tests.
set(QUORVEL_SOLVE_HAND_SHAPE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/HandRigPairTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandRigTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandShapeTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PoseHandShapeTest.cpp)
