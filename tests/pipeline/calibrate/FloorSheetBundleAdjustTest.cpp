/*
 * Checks the joint refinement of camera and sheet poses, and the least-squares minimiser beneath
 * it, against a synthetic studio whose truth is known. Exact corner views come from the studio;
 * the tests disturb their poses or corners, run BundleAdjust and compare with the true parameters.
 * Parameters are expressed in sheet 0's frame: six per camera, then three per further sheet, then
 * optionally one focal value per camera. The last tests count residual evaluations to pin down
 * when LevenbergMarquardt stops.
 */
#include "pipeline/calibrate/FloorSheetBundleAdjust.h"
#include "pipeline/calibrate/FloorSheetViews.h"
#include "pipeline/fitting/FiniteDifferenceColumn.h"
#include "support/FloorSheetStudio.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>

namespace quorvel::floor_sheets {
namespace {

using testing::FloorSheetStudio;

constexpr double kA = FloorSheetStudio::kSheetWidthM;
constexpr double kB = FloorSheetStudio::kSheetHeightM;

// The true parameters in sheet 0's frame: cameras from their true view of sheet 0, sheets from
// their true placement relative to sheet 0.
Eigen::VectorXd TrueParameters(const FloorSheetStudio& studio, bool free_focal) {
  // The pointers refer into `views`, which therefore has to stay alive until the parameters have
  // been computed.
  const auto views = testing::TrueViews(studio);
  const auto pointers = testing::Pointers(views);
  const std::vector<cv::Matx33d> k = studio.Intrinsics();
  // With exact views, the starting parameters are the truth.
  return InitialBundleParameters(MakeBundleContext(pointers, k, kA, kB, free_focal));
}

// Moves every view's pose (the starting estimates) away from the truth; corners stay.
void DisturbPoses(std::vector<std::vector<SheetView>>& views, double angle_rad, double shift_m) {
  // The fixed seed gives the same disturbance in each run. Every component is drawn from -1 to 1,
  // so the total can reach sqrt(3) times the given size: 0.02 rad becomes at most about 0.035 rad.
  cv::RNG rng(3);
  for (auto& camera : views) {
    for (SheetView& view : camera) {
      cv::Matx33d turn;
      cv::Rodrigues(
          cv::Vec3d(rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0)) *
              angle_rad,
          turn);
      // Multiplying from the left turns the sheet's axes in camera coordinates; the position is
      // changed separately through t.
      view.R = turn * view.R;
      view.t += cv::Vec3d(rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0)) *
                shift_m;
    }
  }
}

// A camera's six parameters are a rotation vector and a translation t that map sheet 0's frame
// into the camera's. The centre is the point that maps to zero, -R^T t: without rotation, t = (0,
// 0, 2) puts it at (0, 0, -2).
cv::Vec3d CentreOf(const Eigen::VectorXd& x, int camera) {
  cv::Matx33d r;
  cv::Rodrigues(cv::Vec3d(x[6 * camera], x[6 * camera + 1], x[6 * camera + 2]), r);
  return -(r.t() * cv::Vec3d(x[6 * camera + 3], x[6 * camera + 4], x[6 * camera + 5]));
}

TEST(BundleAdjustTest, PerfectViewsFromDisturbedStartsReachTheTruth) {
  const FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
  const Eigen::VectorXd truth = TrueParameters(studio, false);
  auto views = testing::TrueViews(studio);
  // The corners stay exact, so a solution with zero residuals still exists and only the start is
  // wrong.
  DisturbPoses(views, 0.02, 0.03);
  const BundleAdjustment adjusted =
      BundleAdjust(testing::Pointers(views), studio.Intrinsics(), kA, kB, false);
  EXPECT_LE(adjusted.residuals.cwiseAbs().maxCoeff(), 1e-6);
  // Parameters can be compared one by one because sheet 0 fixes the frame; otherwise the whole
  // scene could shift without changing a residual.
  EXPECT_LE((adjusted.parameters - truth).cwiseAbs().maxCoeff(), 1e-6);
}

TEST(BundleAdjustTest, NoisyCornersKeepCentresWithinACentimetre) {
  const FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
  const Eigen::VectorXd truth = TrueParameters(studio, false);
  auto views = testing::TrueViews(studio);
  cv::RNG rng(11);
  for (auto& camera : views) {
    for (SheetView& view : camera) {
      for (cv::Point2d& corner : view.corners) {
        // Adds noise with a standard deviation of 0.2 px to each coordinate, so the truth no
        // longer has zero residuals.
        corner += cv::Point2d(rng.gaussian(0.2), rng.gaussian(0.2));
      }
    }
  }
  DisturbPoses(views, 0.01, 0.02);
  const BundleAdjustment adjusted =
      BundleAdjust(testing::Pointers(views), studio.Intrinsics(), kA, kB, false);
  for (int c = 0; c < 3; ++c) {
    // Compares centres instead of raw parameters, since small errors in rotation and translation
    // can offset each other and still leave the camera in nearly the same place.
    EXPECT_LT(cv::norm(CentreOf(adjusted.parameters, c) - CentreOf(truth, c)), 0.01) << c;
  }
}

TEST(BundleAdjustTest, FreeFocalOnPerfectViewsKeepsEveryScaleAtOne) {
  const FloorSheetStudio studio = FloorSheetStudio::Standard(4, 1280, 720);
  auto views = testing::TrueViews(studio);
  DisturbPoses(views, 0.01, 0.02);
  const BundleAdjustment adjusted =
      BundleAdjust(testing::Pointers(views), studio.Intrinsics(), kA, kB, true);
  // Four cameras give 24 pose values, the two sheets besides sheet 0 give 6, and the focal values
  // add 4: 34 in all. A focal value of 0 stands for a scale of one.
  ASSERT_EQ(adjusted.parameters.size(), 6 * 4 + 3 * 2 + 4);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(adjusted.parameters[6 * 4 + 3 * 2 + c], 0.0, 1e-4) << c;
}

TEST(BundleAdjustTest, ASingleSheetAdjustsOnlyTheCameras) {
  const FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
  auto all = testing::TrueViews(studio);
  std::vector<std::vector<SheetView>> views;
  // Keeps only sheet 0, which defines the frame and so has no parameters of its own.
  for (const auto& camera : all) views.push_back({camera[0]});
  DisturbPoses(views, 0.01, 0.01);
  const BundleAdjustment adjusted =
      BundleAdjust(testing::Pointers(views), studio.Intrinsics(), kA, kB, true);
  // Six pose values and one focal value per camera make 21 unknowns. Four corners with x and y
  // give 8 residuals per camera, 24 in all, so the problem is still determined.
  ASSERT_EQ(adjusted.parameters.size(), 7 * 3);
  EXPECT_EQ(adjusted.residuals.size(), 8 * 3);
  EXPECT_LE(adjusted.residuals.cwiseAbs().maxCoeff(), 1e-5);
}

// A sheet that camera 0 sees 5 cm above sheet 0's plane starts at the nearest point of the plane,
// and the parameters have no way to lift it.
TEST(BundleAdjustTest, ARaisedSheetStartsOnThePlane) {
  const FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
  const Eigen::VectorXd truth = TrueParameters(studio, false);
  auto views = testing::TrueViews(studio);
  // The third column of R is sheet 0's normal in camera 0's coordinates, the direction in which a
  // shift leaves the plane.
  const cv::Vec3d normal(views[0][0].R(0, 2), views[0][0].R(1, 2), views[0][0].R(2, 2));
  views[0][1].t += 0.05 * normal;
  const Eigen::VectorXd start = InitialBundleParameters(
      MakeBundleContext(testing::Pointers(views), studio.Intrinsics(), kA, kB, false));
  EXPECT_EQ(start.size(), truth.size());
  // Indices 18 to 20 follow the 3 x 6 camera values and hold sheet 1's placement in the plane. A
  // shift along the normal must not change them.
  EXPECT_NEAR(start[18], truth[18], 1e-9);
  EXPECT_NEAR(start[19], truth[19], 1e-9);
  EXPECT_NEAR(start[20], truth[20], 1e-9);
}

TEST(BundleAdjustTest, ForwardDifferenceColumnsMatchCentralDifferences) {
  const FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
  auto views = testing::TrueViews(studio);
  DisturbPoses(views, 0.02, 0.03);
  const auto pointers = testing::Pointers(views);
  const std::vector<cv::Matx33d> k = studio.Intrinsics();
  const BundleContext context = MakeBundleContext(pointers, k, kA, kB, true);
  Eigen::VectorXd x = InitialBundleParameters(context);
  // Sets the focal values to -0.03, 0 and 0.03, so the derivatives are also checked away from zero
  // and a mix-up between cameras would show.
  for (int c = 0; c < 3; ++c) x[context.focal_offset + c] = 0.03 * (c - 1);
  const Eigen::VectorXd base = BundleResiduals(x, context);
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    Eigen::VectorXd up = x, down = x, forward = x;
    up[i] += 1e-5;
    down[i] -= 1e-5;
    forward[i] += 1e-7;
    // The central difference serves as reference because its error shrinks with the square of the
    // step. The divisor 2e-5 is the full distance between `up` and `down`.
    const Eigen::VectorXd central =
        (BundleResiduals(up, context) - BundleResiduals(down, context)) / 2e-5;
    const Eigen::VectorXd perturbed = BundleResiduals(forward, context);
    Eigen::VectorXd column(base.size());
    // The step passed here must equal the 1e-7 added to `forward`, or the whole column would be
    // scaled wrongly.
    FiniteDifferenceColumn({perturbed.data(), static_cast<std::size_t>(perturbed.size())},
                           {base.data(), static_cast<std::size_t>(base.size())},
                           1e-7,
                           {column.data(), static_cast<std::size_t>(column.size())});
    // Makes the error relative for columns with large entries and absolute for those below 1,
    // which also avoids dividing by zero.
    const double scale = std::max(1.0, central.cwiseAbs().maxCoeff());
    EXPECT_LT((column - central).cwiseAbs().maxCoeff() / scale, 1e-3) << "parameter " << i;
  }
}

// Counts the residual evaluations of the minimiser.
struct CountingResiduals {
  // A pointer, so copies of this functor still add to the one counter in the test.
  int* calls;
  ResidualFunction function;
  Eigen::VectorXd operator()(const Eigen::VectorXd& x) const {
    ++*calls;
    return function(x);
  }
};

TEST(LevenbergMarquardtTest, WhenNoStepLowersTheCostTheStartComesBackAfter16Rejections) {
  int calls = 0;
  // Zero residuals at the start: no step can be strictly better.
  const CountingResiduals residuals{&calls, [](const Eigen::VectorXd& x) {
                                      // The explicit VectorXd evaluates the expression before
                                      // returning; Eigen's lazy expression could otherwise refer
                                      // to temporaries that are already gone.
                                      return Eigen::VectorXd((x.array() - 1.0).square().matrix());
                                    }};
  const Eigen::VectorXd start = Eigen::VectorXd::Ones(2);
  // The expected 49 calls show that the Jacobian is computed again after each rejection; reusing
  // it would need only 1 + 2 + 16 = 19.
  const BundleAdjustment result = LevenbergMarquardt(residuals, start);
  EXPECT_EQ(result.parameters, start);
  // The first evaluation, then per iteration two Jacobian columns and one trial.
  EXPECT_EQ(calls, 1 + 16 * 3);
}

TEST(LevenbergMarquardtTest, StopsAfter100IterationsWhileStepsAreStillTaken) {
  int calls = 0;
  // exp(-x) falls forever: every step is taken and none gets short.
  const CountingResiduals residuals{
      &calls, [](const Eigen::VectorXd& x) { return Eigen::VectorXd(x.array().exp().inverse()); }};
  const BundleAdjustment result = LevenbergMarquardt(residuals, Eigen::VectorXd::Zero(1));
  EXPECT_EQ(calls, 1 + 100 * 2);
  // An undamped Gauss-Newton step on exp(-x) has length exactly 1, so 100 iterations could reach
  // about 100. The bound of 50 leaves room for steps shortened by damping.
  EXPECT_GT(result.parameters[0], 50.0);
}

}  // namespace
}  // namespace quorvel::floor_sheets
