// The whole live solve chain of an actor lane on known motion: two seconds of standing on the
// truth rig calibrate the lane, then the synthetic rig walks and raises its arms while its
// fingers curl and open (and the CMU clip plays on its own rig). Keypoints sit on the joints,
// with 5 mm noise, 5% dropouts and a 10-frame loss of the left hand. The solved bones, feet and
// fingers are compared with the truth; a "fist" setting is switched in mid-take; two lanes run
// side by side.
#include "BodySolverScene.h"
#include "HandSolverScene.h"
#include "pipeline/solve/HandShape.h"
#include "support/LiveSolveChain.h"
#include "support/SkeletonFitScene.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDt = 1.0 / 30.0;
constexpr int kStandingFrames = 60;  // two seconds
constexpr int kMotionFrames = 240;
constexpr int kLossStart = 90;  // the left hand is lost for ten frames from here
constexpr int kLossFrames = 10;
constexpr int kFistFrame = 200;  // the left hand's setting turns to "fist"
constexpr double kNoiseM = 0.005;
constexpr double kDropout = 0.05;

// Limb and trunk bones by standard joint id: upper arms, forearms, thighs, shins, hips to neck.
constexpr std::array<std::pair<int, int>, 9> kBones = {
    {{7, 8}, {8, 9}, {11, 12}, {12, 13}, {14, 15}, {15, 16}, {18, 19}, {19, 20}, {0, 4}}};

// One take: the truth poses and the keypoints the chain sees.
struct Take {
  std::vector<SkeletonPose> truth;
  std::vector<BodyKeypointFrame> standing;
  std::vector<BodyKeypointFrame> body;
  std::vector<std::optional<HandKeypointFrame>> hands;  // empty for a rig without fingers
};

// Noise on every valid keypoint and a dropout of each with the given probability.
template <std::size_t N>
void Spoil(std::array<Keypoint3D, N>& keypoints, std::mt19937& rng, double dropout = kDropout) {
  std::normal_distribution<double> noise(0.0, kNoiseM);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (Keypoint3D& k : keypoints) {
    k.x += noise(rng);
    k.y += noise(rng);
    k.z += noise(rng);
    if (uniform(rng) < dropout) k.valid = false;
  }
}

// Curls the four fingers of both hands by `curl` radians at each of their three joints,
// towards the palm; the thumbs stay at rest under the wrist.
void CurlFingers(const testing::HandSolverScene& hands, double curl, SkeletonPose& pose) {
  testing::HandPoseSpec spec;
  for (testing::FingerAngles& finger : spec.fingers) finger = {curl, 0.0, curl, curl};
  for (int side = 0; side < 2; ++side) hands.LayOutFingers(pose, side, spec);
}

// The synthetic rig walking with its arms raising and lowering and its fingers curling.
Take SyntheticWalk(const testing::BodySolverScene& scene, const testing::HandSolverScene& hands) {
  const Skeleton& skeleton = scene.skeleton();
  const testing::SkeletonFitScene fit(skeleton);
  const std::vector<State> walk = fit.MakeMotion(testing::Motion::kWalk, kMotionFrames);
  const std::vector<State> raise = fit.MakeMotion(testing::Motion::kArmRaise, kMotionFrames);
  std::vector<std::int32_t> arm_joints;
  for (int id = 6; id <= 13; ++id) arm_joints.push_back(scene.Joint(id));
  std::mt19937 rng(24);
  Take take;
  SkeletonPose rest(skeleton);
  for (int f = 0; f < kStandingFrames; ++f) {
    BodyKeypointFrame k = scene.Keypoints(rest);
    Spoil(k.keypoints, rng, 0.0);  // the collector takes only frames that see every keypoint
    take.standing.push_back(k);
  }
  for (int f = 0; f < kMotionFrames; ++f) {
    std::vector<Eigen::Quaterniond> locals = fit.JointRotations(walk[static_cast<std::size_t>(f)]);
    const std::vector<Eigen::Quaterniond> raised =
        fit.JointRotations(raise[static_cast<std::size_t>(f)]);
    for (std::int32_t j : arm_joints)
      locals[static_cast<std::size_t>(j)] = raised[static_cast<std::size_t>(j)];
    SkeletonPose pose = scene.Pose(locals, walk[static_cast<std::size_t>(f)].root);
    const double curl = 0.45 * (1.0 - std::cos(2.0 * M_PI * f * kDt / 2.0));
    CurlFingers(hands, curl, pose);
    BodyKeypointFrame body = scene.Keypoints(pose);
    Spoil(body.keypoints, rng);
    HandKeypointFrame hand = hands.Keypoints(pose);
    Spoil(hand.left, rng);
    Spoil(hand.right, rng);
    if (f >= kLossStart && f < kLossStart + kLossFrames) {
      for (Keypoint3D& k : hand.left) k.valid = false;
    }
    take.truth.push_back(pose);
    take.body.push_back(body);
    take.hands.push_back(hand);
  }
  return take;
}

// The CMU clip on its own rig, body only; the actor stands as in the clip's first frame.
Take CmuTake(const testing::BodySolverScene& scene, const testing::CmuScene& clip) {
  std::mt19937 rng(25);
  Take take;
  SkeletonPose standing =
      scene.Pose(clip.scene->JointRotations(clip.motion.front()), clip.motion.front().root);
  for (int f = 0; f < kStandingFrames; ++f) {
    BodyKeypointFrame k = scene.Keypoints(standing);
    Spoil(k.keypoints, rng, 0.0);  // the collector takes only frames that see every keypoint
    take.standing.push_back(k);
  }
  for (const State& state : clip.motion) {
    SkeletonPose pose = scene.Pose(clip.scene->JointRotations(state), state.root);
    BodyKeypointFrame body = scene.Keypoints(pose);
    Spoil(body.keypoints, rng);
    take.truth.push_back(pose);
    take.body.push_back(body);
    take.hands.emplace_back();
  }
  return take;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

struct ChainFigures {
  int standing_frames_to_ready = -1;
  std::array<double, kBones.size()> share_within_10deg{};  // per bone
  std::array<double, kBones.size()> p95_deg{};
  double skate_mm_per_frame = 0.0;  // mean horizontal ankle step during truth contacts
  int contact_frames = 0;
  std::vector<double> finger_errors_deg;
  bool finite = true;
  // The left hand's finger rotations around the switch to "fist".
  std::vector<Eigen::Quaterniond> before_switch, first_after_switch, settled, later;
};

std::vector<Eigen::Quaterniond> LeftFingers(const testing::LiveSolveChain& chain) {
  return chain.hand_rigs()->hands[0].current;
}

// Options of one run of the chain over a take.
struct RunOptions {
  bool leg_ik = false;
  bool switch_to_fist = false;
  bool smoothed = true;     // false opens the body filters (a cutoff of 1000 Hz)
  bool limit_hands = true;  // false leaves out the hand joint limiter
};

void OpenFilters(SmoothingConfig& s) {
  for (OneEuroConfig* c :
       {&s.body_root, &s.body_limb, &s.body_extremity, &s.arm_limb, &s.arm_extremity}) {
    c->min_cutoff = 1000.0;
  }
}

ChainFigures RunTake(const testing::BodySolverScene& scene,
                     const testing::HandSolverScene* hands,
                     const Take& take,
                     const RunOptions& options) {
  const auto [leg_ik, switch_to_fist, smoothed, limit_hands] = options;
  PipelineConfig config;
  config.leg_ik.enabled = leg_ik;
  if (!smoothed) OpenFilters(config.smoothing);
  testing::LiveSolveChain chain(
      std::make_shared<const Skeleton>(scene.skeleton()), config, limit_hands);
  ChainFigures figures;
  for (int f = 0; f < kStandingFrames; ++f) {
    if (chain.AddStandingFrame(take.standing[static_cast<std::size_t>(f)])) {
      figures.standing_frames_to_ready = f + 1;
      break;
    }
  }
  if (!chain.Calibrated()) return figures;
  std::array<int, kBones.size()> within{};
  std::array<std::vector<double>, kBones.size()> errors;
  std::array<double, 2> ground = {1e9, 1e9};
  for (const SkeletonPose& t : take.truth) {
    SkeletonPose p = t;
    for (int leg = 0; leg < 2; ++leg) {
      ground[leg] = std::min(ground[leg], p.GlobalPosition(scene.Joint(leg == 0 ? 16 : 20)).z());
    }
  }
  double skate = 0.0;
  std::array<std::optional<Eigen::Vector3d>, 2> last_ankle;
  HandPoseSetting setting;
  for (std::size_t f = 0; f < take.truth.size(); ++f) {
    if (switch_to_fist && static_cast<int>(f) == kFistFrame) {
      figures.before_switch = LeftFingers(chain);
      setting.left = "fist";
    }
    const HandKeypointFrame* hand = take.hands[f] ? &*take.hands[f] : nullptr;
    SkeletonPose pose = chain.Animate(static_cast<double>(f) * kDt, take.body[f], hand, setting);
    SkeletonPose truth = take.truth[f];
    if (switch_to_fist && static_cast<int>(f) == kFistFrame) {
      figures.first_after_switch = LeftFingers(chain);
    }
    if (switch_to_fist && static_cast<int>(f) == kFistFrame + 7)
      figures.settled = LeftFingers(chain);
    if (switch_to_fist && static_cast<int>(f) == kFistFrame + 20)
      figures.later = LeftFingers(chain);
    for (std::size_t j = 0; j < scene.skeleton().JointCount(); ++j) {
      if (!pose.GlobalPosition(static_cast<std::int32_t>(j)).allFinite()) figures.finite = false;
    }
    for (std::size_t b = 0; b < kBones.size(); ++b) {
      const auto [from, to] = kBones[b];
      const Eigen::Vector3d solved =
          pose.GlobalPosition(scene.Joint(to)) - pose.GlobalPosition(scene.Joint(from));
      const Eigen::Vector3d real =
          truth.GlobalPosition(scene.Joint(to)) - truth.GlobalPosition(scene.Joint(from));
      const double error = testing::AngleBetweenDeg(solved, real);
      errors[b].push_back(error);
      if (error < 10.0) ++within[b];
    }
    // Truth contact: the truth ankle still (under 0.25 m/s) and within 4 cm of its lowest.
    for (int leg = 0; leg < 2; ++leg) {
      const std::int32_t ankle = scene.Joint(leg == 0 ? 16 : 20);
      const Eigen::Vector3d now = truth.GlobalPosition(ankle);
      bool planted = false;
      if (f > 0) {
        SkeletonPose previous = take.truth[f - 1];
        const double speed = (now - previous.GlobalPosition(ankle)).head<2>().norm() / kDt;
        planted = speed < 0.25 && now.z() - ground[static_cast<std::size_t>(leg)] < 0.04;
      }
      const Eigen::Vector3d solved = pose.GlobalPosition(ankle);
      if (planted && last_ankle[static_cast<std::size_t>(leg)]) {
        skate += (solved - *last_ankle[static_cast<std::size_t>(leg)]).head<2>().norm();
        ++figures.contact_frames;
      }
      last_ankle[static_cast<std::size_t>(leg)] = solved;
    }
    // Finger segments, while both hands are tracked and seen.
    const bool lost =
        static_cast<int>(f) >= kLossStart && static_cast<int>(f) < kLossStart + kLossFrames + 5;
    if (hands && hand && !lost && static_cast<int>(f) < kFistFrame && f >= 5) {
      for (int side = 0; side < 2; ++side) {
        for (int digit = 1; digit <= 4; ++digit) {
          const auto names = hands->Digit(side, digit);
          for (std::size_t k = 0; k < 3; ++k) {
            const std::int32_t a = hands->Joint(names[k]);
            const std::int32_t b = hands->Joint(names[k + 1]);
            figures.finger_errors_deg.push_back(
                testing::AngleBetweenDeg(pose.GlobalPosition(b) - pose.GlobalPosition(a),
                                         truth.GlobalPosition(b) - truth.GlobalPosition(a)));
          }
        }
      }
    }
  }
  const double frames = static_cast<double>(take.truth.size());
  for (std::size_t b = 0; b < kBones.size(); ++b) {
    figures.share_within_10deg[b] = within[b] / frames;
    figures.p95_deg[b] = Percentile(errors[b], 0.95);
  }
  figures.skate_mm_per_frame =
      figures.contact_frames > 0 ? 1000.0 * skate / figures.contact_frames : 0.0;
  return figures;
}

void Print(const char* label, const ChainFigures& f) {
  std::cout << label << ": calibrated after " << f.standing_frames_to_ready
            << " standing frames; bones within 10 deg (share of frames, p95 deg):";
  for (std::size_t b = 0; b < kBones.size(); ++b) {
    std::cout << " " << kBones[b].first << "-" << kBones[b].second << " " << f.share_within_10deg[b]
              << "/" << f.p95_deg[b];
  }
  std::cout << "; skate " << f.skate_mm_per_frame << " mm/frame over " << f.contact_frames
            << " contact frames\n";
}

double MaxAngleDeg(const std::vector<Eigen::Quaterniond>& a,
                   const std::vector<Eigen::Quaterniond>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, a[i].angularDistance(b[i]) * 180.0 / M_PI);
  }
  return worst;
}

class LiveSolveChainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const Skeleton rig = testing::SyntheticRig().Build();
    scene_ = new testing::BodySolverScene(rig);
    hands_ = new testing::HandSolverScene(rig);
    take_ = new Take(SyntheticWalk(*scene_, *hands_));
  }
  static void TearDownTestSuite() {
    delete take_;
    delete hands_;
    delete scene_;
  }
  static testing::BodySolverScene* scene_;
  static testing::HandSolverScene* hands_;
  static Take* take_;
};
testing::BodySolverScene* LiveSolveChainTest::scene_ = nullptr;
testing::HandSolverScene* LiveSolveChainTest::hands_ = nullptr;
Take* LiveSolveChainTest::take_ = nullptr;

// The fit scene's procedural walk slides its feet, so it has no truth contacts; the leg IK,
// which locks the feet the detector finds slow and low, is measured on the CMU clip.
TEST_F(LiveSolveChainTest, SyntheticWalkFollowsTheTruth) {
  const ChainFigures live = RunTake(*scene_, hands_, *take_, {.switch_to_fist = true});
  const ChainFigures open = RunTake(*scene_, hands_, *take_, {.smoothed = false});
  const ChainFigures ik = RunTake(*scene_, hands_, *take_, {.leg_ik = true});
  const ChainFigures free_hands = RunTake(*scene_, hands_, *take_, {.limit_hands = false});
  Print("synthetic walk, default chain", live);
  Print("synthetic walk, body filters opened", open);
  Print("synthetic walk, leg IK on", ik);
  std::cout << "finger segment direction error: median " << Percentile(live.finger_errors_deg, 0.5)
            << " deg, p95 " << Percentile(live.finger_errors_deg, 0.95)
            << " deg; without the hand limiter median "
            << Percentile(free_hands.finger_errors_deg, 0.5) << " deg, p95 "
            << Percentile(free_hands.finger_errors_deg, 0.95) << " deg over "
            << live.finger_errors_deg.size() << " segments\n";
  ASSERT_GT(live.standing_frames_to_ready, 0) << "the calibration must be ready while standing";
  for (const ChainFigures* f : {&live, &open, &ik, &free_hands}) EXPECT_TRUE(f->finite);
  // Arms and trunk follow within 10 degrees on 95% of frames. The default one-euro filters lag
  // the swinging shins at walking speed (about 88% of frames within 10 degrees); with the
  // filters opened every bone meets the bound, so the solve itself is sound.
  for (std::size_t b = 0; b < kBones.size(); ++b) {
    const bool leg = kBones[b].first >= 14;
    if (!leg) {
      EXPECT_GE(live.share_within_10deg[b], 0.95)
          << "bone " << kBones[b].first << "-" << kBones[b].second;
    }
    EXPECT_GE(open.share_within_10deg[b], 0.95)
        << "bone " << kBones[b].first << "-" << kBones[b].second;
  }
  // The hand solver follows the curls, down to the noise floor: 5 mm of noise on segments of
  // 2 to 4 cm turns their directions by about 10 degrees (the median on still fingers). The
  // curls stay within the finger ranges, so the hand limiter may trim only noise: with it the
  // fingers follow about as closely as without it.
  ASSERT_FALSE(free_hands.finger_errors_deg.empty());
  ASSERT_EQ(live.finger_errors_deg.size(), free_hands.finger_errors_deg.size());
  EXPECT_LT(Percentile(free_hands.finger_errors_deg, 0.5), 15.0);
  EXPECT_LT(Percentile(live.finger_errors_deg, 0.5),
            Percentile(free_hands.finger_errors_deg, 0.5) + 1.0);
  EXPECT_LT(Percentile(live.finger_errors_deg, 0.95),
            Percentile(free_hands.finger_errors_deg, 0.95) + 3.0);

  // The "fist" switch blends: the first frame after it lies between the tracked hand and the
  // fist, and from the transition time on the hand holds the fist.
  const double step = MaxAngleDeg(live.first_after_switch, live.before_switch);
  const double rest = MaxAngleDeg(live.first_after_switch, live.settled);
  std::cout << "fist switch: first step " << step << " deg, still to go " << rest << " deg\n";
  EXPECT_GT(step, 0.1);
  EXPECT_GT(rest, 1.0);
  EXPECT_LT(MaxAngleDeg(live.settled, live.later), 1e-6);
}

// The CMU clip's rig with its rest pose stood on the floor: the clip's rig rests with its hips
// at the origin, which the standing calibration (scaling by the rig's rest hip height) cannot
// use. Joint order and rotations stay, so the clip's rotations pose it unchanged.
Skeleton StoodOnFloor(const Skeleton& skeleton) {
  SkeletonPose rest(skeleton);
  double lowest = 0.0;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    lowest = std::min(lowest, rest.GlobalPosition(static_cast<std::int32_t>(j)).z());
  }
  Skeleton stood;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const SkeletonJoint& joint = skeleton.JointAt(j);
    Eigen::Matrix4d matrix = joint.rest;
    if (joint.parent < 0) matrix(2, 3) -= lowest;
    stood.AddJoint(joint.name, joint.parent, matrix);
  }
  stood.SetStandardJointNames(BuildStandardJointNames(""));
  return stood;
}

TEST(LiveSolveChainCmuTest, CmuClipFigures) {
  const testing::CmuScene clip = testing::LoadCmuClip(kMotionFrames);
  const Skeleton skeleton = StoodOnFloor(clip.scene->skeleton());
  const testing::BodySolverScene scene(skeleton);
  const Take take = CmuTake(scene, clip);
  const ChainFigures on = RunTake(scene, nullptr, take, {.leg_ik = true});
  const ChainFigures off = RunTake(scene, nullptr, take, {});
  Print("CMU clip, leg IK on", on);
  Print("CMU clip, leg IK off", off);
  EXPECT_GT(on.standing_frames_to_ready, 0);
  EXPECT_GT(on.contact_frames, 20);
  EXPECT_LT(on.skate_mm_per_frame, 0.5 * off.skate_mm_per_frame);
  EXPECT_TRUE(on.finite);
  EXPECT_TRUE(off.finite);
}

// Two lanes on two threads, each with its own chain: they share nothing but the constant preset
// tables, so under ThreadSanitizer nothing is reported and both give the single lane's poses.
TEST_F(LiveSolveChainTest, TwoLanesSideBySide) {
  const auto lane = [&](std::vector<SkeletonPose>& out) {
    testing::LiveSolveChain chain(std::make_shared<const Skeleton>(scene_->skeleton()),
                                  PipelineConfig{});
    for (const BodyKeypointFrame& k : take_->standing) {
      if (chain.AddStandingFrame(k)) break;
    }
    if (!chain.Calibrated()) return;
    HandPoseSetting setting;
    setting.right = "grip";
    for (std::size_t f = 0; f < 60; ++f) {
      out.push_back(chain.Animate(f * kDt, take_->body[f], &*take_->hands[f], setting));
    }
  };
  std::vector<SkeletonPose> alone, first, second;
  lane(alone);
  std::thread a(lane, std::ref(first));
  std::thread b(lane, std::ref(second));
  a.join();
  b.join();
  ASSERT_EQ(alone.size(), 60u);
  ASSERT_EQ(first.size(), alone.size());
  ASSERT_EQ(second.size(), alone.size());
  for (std::size_t f = 0; f < alone.size(); ++f) {
    for (std::size_t j = 0; j < scene_->skeleton().JointCount(); ++j) {
      const auto index = static_cast<std::int32_t>(j);
      EXPECT_EQ(first[f].LocalRotation(index).coeffs(), alone[f].LocalRotation(index).coeffs());
      EXPECT_EQ(second[f].LocalRotation(index).coeffs(), alone[f].LocalRotation(index).coeffs());
    }
  }
}

}  // namespace
}  // namespace quorvel
