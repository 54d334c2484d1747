// A synthetic body take for the fitting benchmarks: 26 keypoints in the halpe26 layout on a
// walking figure of fixed bone lengths, seen by four cameras around the room with pixel noise,
// dropouts and a few outliers.
#pragma once

#include "pipeline/fitting/TrajectoryFitter.h"

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace quorvel::bench {

// Halpe26 tree: parent and length per keypoint, then a base direction in the body frame
// (x forward, y left, z up).
struct BodyTree {
  struct Link {
    int parent;
    double length_m;
    Eigen::Vector3d direction;
  };
  // Keypoint 19 (hip centre) is the root.
  std::vector<Link> links{{17, 0.10, {1, 0, -0.3}},       // 0 nose
                          {0, 0.04, {-0.3, 1, 0.3}},      // 1 left eye
                          {0, 0.04, {-0.3, -1, 0.3}},     // 2 right eye
                          {1, 0.07, {-1, 1, 0}},          // 3 left ear
                          {2, 0.07, {-1, -1, 0}},         // 4 right ear
                          {18, 0.18, {0, 1, -0.2}},       // 5 left shoulder
                          {18, 0.18, {0, -1, -0.2}},      // 6 right shoulder
                          {5, 0.29, {0.1, 0.2, -1}},      // 7 left elbow
                          {6, 0.29, {0.1, -0.2, -1}},     // 8 right elbow
                          {7, 0.26, {0.4, 0.1, -1}},      // 9 left wrist
                          {8, 0.26, {0.4, -0.1, -1}},     // 10 right wrist
                          {19, 0.10, {0, 1, -0.1}},       // 11 left hip
                          {19, 0.10, {0, -1, -0.1}},      // 12 right hip
                          {11, 0.44, {0.05, 0, -1}},      // 13 left knee
                          {12, 0.44, {0.05, 0, -1}},      // 14 right knee
                          {13, 0.42, {-0.05, 0, -1}},     // 15 left ankle
                          {14, 0.42, {-0.05, 0, -1}},     // 16 right ankle
                          {18, 0.20, {0.1, 0, 1}},        // 17 head
                          {19, 0.50, {0, 0, 1}},          // 18 neck
                          {-1, 0.0, {0, 0, 0}},           // 19 hip centre
                          {15, 0.17, {1, 0.1, -0.4}},     // 20 left big toe
                          {16, 0.17, {1, -0.1, -0.4}},    // 21 right big toe
                          {15, 0.15, {0.9, 0.5, -0.4}},   // 22 left small toe
                          {16, 0.15, {0.9, -0.5, -0.4}},  // 23 right small toe
                          {15, 0.06, {-1, 0, -0.6}},      // 24 left heel
                          {16, 0.06, {-1, 0, -0.6}}};     // 25 right heel
  // Children before parents are resolved by walking from the root in this order.
  std::vector<int> order{19, 18, 11, 12, 5, 6, 17, 13, 14, 7,  8,  0,  15,
                         16, 9,  10, 1,  2, 3, 4,  20, 21, 22, 23, 24, 25};

  // The 25 parent-child bones, then shoulders and hips.
  std::vector<std::pair<size_t, size_t>> Bones() const {
    std::vector<std::pair<size_t, size_t>> bones;
    for (size_t k = 0; k < links.size(); ++k) {
      if (links[k].parent >= 0) bones.emplace_back(static_cast<size_t>(links[k].parent), k);
    }
    bones.emplace_back(5, 6);
    bones.emplace_back(11, 12);
    return bones;
  }
};

inline Eigen::Matrix<double, 3, 4> LookAt(const Eigen::Vector3d& centre,
                                          const Eigen::Vector3d& target) {
  const Eigen::Vector3d forward = (target - centre).normalized();
  const Eigen::Vector3d right = forward.cross(Eigen::Vector3d::UnitZ()).normalized();
  const Eigen::Vector3d down = forward.cross(right);
  Eigen::Matrix3d R;
  R << right, down, forward;
  Eigen::Matrix3d K;
  K << 900, 0, 640, 0, 900, 360, 0, 0, 1;
  Eigen::Matrix<double, 3, 4> P;
  P.leftCols<3>() = K * R.transpose();
  P.col(3) = -K * R.transpose() * centre;
  return P;
}

// The problem of a walking body over `frames` frames at 30 fps, set up as the live node sets
// up its streams (acceleration sigmas and pixel factors per keypoint, feet on the floor), with
// per-frame DLT-free starting positions: the truth jittered by 2 cm.
inline TrajectoryFitter::Problem BodyProblem(size_t frames, size_t cameras, unsigned seed = 1) {
  const BodyTree tree;
  const size_t K = 26;
  TrajectoryFitter::Problem problem;
  problem.keypoint_count = K;
  for (size_t c = 0; c < cameras; ++c) {
    const double a = 0.4 + 2.0 * M_PI * static_cast<double>(c) / static_cast<double>(cameras);
    problem.cameras.push_back(LookAt({3.5 * std::cos(a), 3.5 * std::sin(a), 2.0}, {0.0, 0.0, 1.0}));
  }
  problem.bones = tree.Bones();
  problem.symmetric_bones = {{4, 5}, {6, 7}, {8, 9}, {12, 13}, {14, 15}};
  for (size_t k = 0; k < K; ++k) {
    double acc = 0.01;
    if (k <= 4 || k == 17) acc = 0.015;
    if (k == 7 || k == 8 || k == 13 || k == 14) acc = 0.02;
    if (k == 9 || k == 10 || k == 15 || k == 16 || k >= 20) acc = 0.035;
    problem.acc_sigma.push_back(acc);
    problem.pixel_sigma_scale.push_back(k >= 20 ? 2.0 : (k <= 4 ? 1.5 : 1.0));
  }
  problem.floor_keypoints = {20, 21, 22, 23, 24, 25};

  std::mt19937 rng(seed);
  std::normal_distribution<double> pixel(0.0, 2.0), jitter(0.0, 0.02);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Eigen::Vector3d> body(K);
  for (size_t t = 0; t < frames; ++t) {
    const double s = static_cast<double>(t) / 30.0;
    const double heading = 0.3 * s;
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(heading + M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    for (int k : tree.order) {
      const auto& link = tree.links[static_cast<size_t>(k)];
      if (link.parent < 0) {
        body[static_cast<size_t>(k)] = {
            1.2 * std::cos(heading), 1.2 * std::sin(heading), 0.95 + 0.02 * std::sin(6.0 * s)};
        continue;
      }
      const double phase = 0.9 * k;
      const Eigen::Matrix3d swing =
          (Eigen::AngleAxisd(0.4 * std::sin(4.0 * s + phase), Eigen::Vector3d::UnitY()) *
           Eigen::AngleAxisd(0.15 * std::sin(2.3 * s + phase), Eigen::Vector3d::UnitX()))
              .toRotationMatrix();
      body[static_cast<size_t>(k)] = body[static_cast<size_t>(link.parent)] +
                                     link.length_m * (turn * swing * link.direction.normalized());
    }
    std::vector<std::vector<TrajectoryFitter::Observation>> views;
    for (const auto& P : problem.cameras) {
      std::vector<TrajectoryFitter::Observation> view(K);
      for (size_t k = 0; k < K; ++k) {
        const Eigen::Vector3d h = P.leftCols<3>() * body[k] + P.col(3);
        view[k] = {h.x() / h.z() + pixel(rng), h.y() / h.z() + pixel(rng), 0.85};
        if (unit(rng) < 0.05) view[k].score = 0.0;
        if (unit(rng) < 0.02) view[k].x += 60.0;
      }
      views.push_back(std::move(view));
    }
    std::vector<Keypoint3D> start(K);
    for (size_t k = 0; k < K; ++k) {
      start[k] = {body[k].x() + jitter(rng),
                  body[k].y() + jitter(rng),
                  body[k].z() + jitter(rng),
                  unit(rng) > 0.02};
    }
    problem.observations.push_back(std::move(views));
    problem.initial_positions.push_back(std::move(start));
  }
  return problem;
}

// The options of a live stream with the pipeline's streaming defaults.
inline TrajectoryFitter::Options LiveStreamOptions() {
  TrajectoryFitter::Options options;
  options.acc_cauchy_scale = 0.0;
  options.sigma_floor_m = 0.005;
  options.streaming.enabled = true;
  options.streaming.lag = 3;
  options.streaming.history = 15;
  options.streaming.stride = 1;
  options.streaming.iterations = 2;
  return options;
}

}  // namespace quorvel::bench
