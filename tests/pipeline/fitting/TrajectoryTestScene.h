// A small known-truth scene for the unit tests of the trajectory fitter: the studio's cameras,
// an eight-slot stick figure of fixed bone lengths moving smoothly, and its projections with
// pixel noise, dropouts and outliers. Small enough to compare against dense reference solves;
// the tests on real motion use the synthetic studio's people.
#pragma once

#include "pipeline/fitting/TrajectoryFitter.h"
#include "support/StudioTrajectory.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace quorvel::testing {

using Camera = Eigen::Matrix<double, 3, 4>;

// The studio's first `count` cameras (2 to 4) as projection matrices.
inline std::vector<Camera> StudioProjections(int count) {
  std::vector<Camera> cameras;
  for (const auto& camera : StudioCameras(count)) cameras.push_back(ProjectionOf(camera));
  return cameras;
}

inline Eigen::Vector2d Project(const Camera& P, const Eigen::Vector3d& X) {
  const Eigen::Vector3d h = P.leftCols<3>() * X + P.col(3);
  return h.head<2>() / h.z();
}

// A stick figure: slot 0 the pelvis; its children hang off their parents at fixed lengths in
// slowly turning directions. Slots 5 and 6 are the feet (floor keypoints).
struct StickFigure {
  std::vector<int> parent{-1, 0, 1, 1, 1, 0, 0, 2};
  std::vector<double> length{0.0, 0.5, 0.25, 0.55, 0.55, 0.9, 0.9, 0.3};
  std::vector<std::pair<size_t, size_t>> Bones() const {
    std::vector<std::pair<size_t, size_t>> bones;
    for (size_t k = 1; k < parent.size(); ++k)
      bones.emplace_back(static_cast<size_t>(parent[k]), k);
    return bones;
  }
  size_t Slots() const { return parent.size(); }
};

// Known positions of the figure over `frames` frames at 30 fps: walking in a circle with
// limbs swinging; bone lengths exactly those of the figure.
inline std::vector<std::vector<Eigen::Vector3d>> FigureMotion(const StickFigure& figure,
                                                              size_t frames,
                                                              double speed = 1.0) {
  // Base direction of each bone in the pelvis frame, and the swing amplitude.
  const std::vector<Eigen::Vector3d> base{{0, 0, 0},
                                          {0, 0, 1},
                                          {0, 0, 1},
                                          {0.3, 1, -0.4},
                                          {0.3, -1, -0.4},
                                          {0.05, 0.15, -1},
                                          {0.05, -0.15, -1},
                                          {0.6, 0.3, 0.2}};
  std::vector<std::vector<Eigen::Vector3d>> motion(frames,
                                                   std::vector<Eigen::Vector3d>(figure.Slots()));
  for (size_t t = 0; t < frames; ++t) {
    const double s = speed * static_cast<double>(t) / 30.0;
    const double heading = 0.4 * s;
    const Eigen::Vector3d pelvis(
        0.8 * std::cos(heading), 0.8 * std::sin(heading), 0.95 + 0.02 * std::sin(4.0 * s));
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(heading + M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    motion[t][0] = pelvis;
    for (size_t k = 1; k < figure.Slots(); ++k) {
      const double phase = 0.7 * static_cast<double>(k);
      const Eigen::Matrix3d swing =
          Eigen::AngleAxisd(0.35 * std::sin(3.0 * s + phase), Eigen::Vector3d::UnitY())
              .toRotationMatrix() *
          Eigen::AngleAxisd(0.2 * std::sin(1.7 * s + phase), Eigen::Vector3d::UnitX())
              .toRotationMatrix();
      const Eigen::Vector3d direction = (turn * swing * base[k].normalized()).normalized();
      motion[t][k] =
          motion[t][static_cast<size_t>(figure.parent[k])] + figure.length[k] * direction;
    }
  }
  return motion;
}

struct SceneNoise {
  double pixel_sigma = 2.0;
  double dropout = 0.0;   // share of observations missing (score 0)
  double outliers = 0.0;  // share of observations thrown far off, with a confident score
  double outlier_px = 80.0;
  unsigned seed = 7;
};

// Plain linear triangulation (DLT) of one slot from every camera that observes it, unweighted;
// an invalid keypoint from fewer than two views.
inline Keypoint3D TriangulateDlt(const std::vector<Camera>& cameras,
                                 const std::vector<std::vector<TrajectoryFitter::Observation>>& obs,
                                 size_t k,
                                 double min_score) {
  std::vector<Eigen::RowVector4d> rows;
  for (size_t c = 0; c < cameras.size(); ++c) {
    const auto& o = obs[c][k];
    if (!(o.score >= min_score)) continue;
    rows.push_back(o.x * cameras[c].row(2) - cameras[c].row(0));
    rows.push_back(o.y * cameras[c].row(2) - cameras[c].row(1));
  }
  if (rows.size() < 4) return {};
  Eigen::MatrixXd A(static_cast<Eigen::Index>(rows.size()), 4);
  for (size_t i = 0; i < rows.size(); ++i) A.row(static_cast<Eigen::Index>(i)) = rows[i];
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
  const Eigen::Vector4d X = svd.matrixV().col(3);
  return Keypoint3D{X.x() / X.w(), X.y() / X.w(), X.z() / X.w(), true};
}

// The trajectory problem of the figure's motion seen by `cameras`, its starting positions the
// per-frame DLT triangulations.
inline TrajectoryFitter::Problem MakeFigureProblem(
    const StickFigure& figure,
    const std::vector<std::vector<Eigen::Vector3d>>& truth,
    const std::vector<Camera>& cameras,
    const SceneNoise& noise) {
  std::mt19937 rng(noise.seed);
  std::normal_distribution<double> pixel(0.0, noise.pixel_sigma);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TrajectoryFitter::Problem problem;
  const size_t K = figure.Slots();
  problem.keypoint_count = K;
  problem.cameras = cameras;
  problem.bones = figure.Bones();
  problem.symmetric_bones = {{2, 3}, {4, 5}};  // bone i joins slot i+1 to its parent
  problem.acc_sigma.assign(K, 0.01);
  problem.pixel_sigma_scale.assign(K, 1.0);
  problem.floor_keypoints = {5, 6};
  for (const auto& frame : truth) {
    std::vector<std::vector<TrajectoryFitter::Observation>> views;
    for (const auto& P : cameras) {
      std::vector<TrajectoryFitter::Observation> view(K);
      for (size_t k = 0; k < K; ++k) {
        const Eigen::Vector2d uv = Project(P, frame[k]);
        view[k] = {uv.x() + pixel(rng), uv.y() + pixel(rng), 0.9};
        if (unit(rng) < noise.dropout) {
          view[k] = {0.0, 0.0, 0.0};
        } else if (unit(rng) < noise.outliers) {
          const double angle = 2.0 * M_PI * unit(rng);
          view[k].x += noise.outlier_px * std::cos(angle);
          view[k].y += noise.outlier_px * std::sin(angle);
        }
      }
      views.push_back(std::move(view));
    }
    std::vector<Keypoint3D> start(K);
    for (size_t k = 0; k < K; ++k) start[k] = TriangulateDlt(cameras, views, k, 0.35);
    problem.observations.push_back(std::move(views));
    problem.initial_positions.push_back(std::move(start));
  }
  return problem;
}

// The starting positions of a problem as the window solve holds them (frame-major, three
// values per slot, inactive slots zero) and its active mask.
inline Eigen::VectorXd FlattenStart(const TrajectoryFitter::Problem& problem,
                                    std::vector<std::uint8_t>* active) {
  const size_t T = problem.initial_positions.size();
  const size_t K = problem.keypoint_count;
  Eigen::VectorXd x = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(3 * K * T));
  active->assign(T * K, 0);
  for (size_t t = 0; t < T; ++t) {
    for (size_t k = 0; k < K; ++k) {
      const Keypoint3D& p = problem.initial_positions[t][k];
      if (!p.valid) continue;
      (*active)[t * K + k] = 1;
      x.segment<3>(static_cast<Eigen::Index>(3 * (t * K + k))) << p.x, p.y, p.z;
    }
  }
  return x;
}

// The figure's motion over `frames` frames seen by the first `cameras` studio cameras.
struct FigureTake {
  StickFigure figure;
  std::vector<std::vector<Eigen::Vector3d>> truth;
  TrajectoryFitter::Problem problem;

  explicit FigureTake(size_t frames, const SceneNoise& noise = {}, int cameras = 3)
      : truth(FigureMotion(figure, frames)),
        problem(MakeFigureProblem(figure, truth, StudioProjections(cameras), noise)) {}

  // Frame t as a stream takes it.
  TrajectoryFitter::FrameInput Frame(size_t t) const {
    return {problem.observations[t], problem.initial_positions[t], {}, {}};
  }
};

}  // namespace quorvel::testing
