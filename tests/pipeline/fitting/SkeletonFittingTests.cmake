# Tests of the skeleton fitter (and the torso and head axes), with their known-truth helpers.
set(QUORVEL_SKELETON_FITTING_TESTS
  BlockSystemTest.cpp
  BodyAxesTest.cpp
  FitParameters.cpp
  FitTermsTest.cpp
  SkeletonFitScene.cpp
  FitWindowTest.cpp
  SkeletonModelTest.cpp)
# The known-truth scenes place keypoints with the rig's body frame of the solve library.
set(QUORVEL_SKELETON_FITTING_TEST_DEPS quorvel_pipeline_solve quorvel_test_support_skeleton)
