# Sources of the skeleton fitter (and the torso and head axes) in the fitting library.
set(QUORVEL_SKELETON_FITTING_SOURCES
  BlockSystem.cpp
  BodyAxes.cpp
  FitTerms.cpp
  FitTermsTemporal.cpp
  FitWindow.cpp
  RotationMath.cpp
  SkeletonFitDriver.cpp
  SkeletonFitter.cpp
  SkeletonModel.cpp
  SparseBlockSolver.cpp)
# Libraries the skeleton fitter needs beyond Eigen: ParallelFor and skeletons.
set(QUORVEL_SKELETON_FITTING_DEPS quorvel_core quorvel_skeleton)
