# Tests of the skeleton fitter and the torso and head axes; their known-truth scenes come from
# tests/support (quorvel_test_skeleton_fit), the keypoint slots from the solve library.
set(QUORVEL_SKELETON_FITTING_TESTS
  BlockSystemTest.cpp
  BodyAxesTest.cpp
  FitParameters.cpp
  FitTermsTest.cpp
  FitWindowTest.cpp
  SkeletonFitKnownTruthTest.cpp
  SkeletonFitterTest.cpp
  SkeletonModelTest.cpp)
set(QUORVEL_SKELETON_FITTING_TEST_DEPS quorvel_pipeline_solve quorvel_test_skeleton_fit)
