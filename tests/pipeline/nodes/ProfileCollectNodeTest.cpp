// The collecting node fed 3D bodies directly: when a measurement completes, what it holds, and
// the ways it stays in progress (too few samples, halves that disagree, a segment or the
// height never seen).
#include "pipeline/nodes/ProfileCollectNode.h"
#include "pipeline/nodes/ProfileSessionState.h"
#include "pipeline/records/PipelineContext.h"
#include "support/CaseLabel.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

namespace quorvel {
namespace {

constexpr std::uint64_t kNeeded = 150;
// Frames the collector spends learning the floor (30 heel and toe heights) before it accepts.
constexpr int kFloorFrames = 7;

struct BodyShape {
  double head_z = 1.75;
  double heel_z = 0.02;  // the toes are on the floor, the heels 2 cm above it
  bool toes = true;
  bool left_wrist = true;
  bool head = true;
  bool heels_raised = false;  // both heels 10 cm up: refused as a step
};

void Set(ReconstructedBody& body, std::size_t k, const Eigen::Vector3d& p, bool valid = true) {
  body.slots[k] = {p.x(), p.y(), p.z(), valid};
  body.confidences[k] = 1.0f;
}

// An upright actor facing +y: hips 0.95 m up with the hip centre 3 cm above their midpoint,
// shoulders and neck at 1.45 m, arms hanging.
ReconstructedBody StandingBody(const BodyShape& shape) {
  ReconstructedBody b;
  const double heel_z = shape.heel_z + (shape.heels_raised ? 0.10 : 0.0);
  Set(b, kNose, {0.0, 0.1, shape.head_z - 0.12});
  Set(b, kLeftEye, {0.03, 0.09, shape.head_z - 0.09});
  Set(b, kRightEye, {-0.03, 0.09, shape.head_z - 0.09});
  Set(b, kLeftEar, {0.07, 0.0, shape.head_z - 0.1});
  Set(b, kRightEar, {-0.07, 0.0, shape.head_z - 0.1});
  Set(b, kLeftShoulder, {0.2, 0.0, 1.45});
  Set(b, kRightShoulder, {-0.2, 0.0, 1.45});
  Set(b, kLeftElbow, {0.22, 0.0, 1.15});
  Set(b, kRightElbow, {-0.22, 0.0, 1.15});
  Set(b, kLeftWrist, {0.23, 0.0, 0.9}, shape.left_wrist);
  Set(b, kRightWrist, {-0.23, 0.0, 0.9});
  Set(b, kLeftHip, {0.1, 0.0, 0.95});
  Set(b, kRightHip, {-0.1, 0.0, 0.95});
  Set(b, kLeftKnee, {0.1, 0.0, 0.5});
  Set(b, kRightKnee, {-0.1, 0.0, 0.5});
  Set(b, kLeftAnkle, {0.1, 0.0, 0.08});
  Set(b, kRightAnkle, {-0.1, 0.0, 0.08});
  Set(b, kHead, {0.0, 0.0, shape.head_z}, shape.head);
  Set(b, kNeck, {0.0, 0.0, 1.45});
  Set(b, kHipCentre, {0.0, 0.0, 0.98});
  Set(b, kLeftBigToe, {0.12, 0.15, 0.0}, shape.toes);
  Set(b, kRightBigToe, {-0.12, 0.15, 0.0}, shape.toes);
  Set(b, kLeftSmallToe, {0.15, 0.13, 0.0}, shape.toes);
  Set(b, kRightSmallToe, {-0.15, 0.13, 0.0}, shape.toes);
  Set(b, kLeftHeel, {0.1, -0.05, heel_z});
  Set(b, kRightHeel, {-0.1, -0.05, heel_z});
  return b;
}

// Runs the node on one frame whose lane 0 holds `body` (or no lane at all).
void Feed(ProfileCollectNode& node,
          ProfileSessionState& session,
          const std::optional<ReconstructedBody>& body) {
  FrameSet set;
  FrameContext frame;
  if (body) frame.lanes.emplace_back().body.push_back(*body);
  PipelineContext context;
  context.frame_set = &set;
  context.frame = &frame;
  context.session = &session;
  node.Process(context);
}

struct CollectCase {
  const char* label;
  // The body of frame i.
  std::function<ReconstructedBody(int)> body;
  int frames;
  // The frame (0-based) after which the profile is first stored; -1: never.
  int completes_at;
  double height_m = 0.0;
};

void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.label; }

class ProfileCollectTable : public ::testing::TestWithParam<CollectCase> {};

TEST_P(ProfileCollectTable, CompletesExactlyWhenTheSamplesAllow) {
  const CollectCase& c = GetParam();
  ProfileCollectNode node(kNeeded);
  ProfileSessionState session;
  int completed = -1;
  for (int i = 0; i < c.frames && completed < 0; ++i) {
    Feed(node, session, c.body(i));
    if (session.measured) completed = i;
  }
  EXPECT_EQ(completed, c.completes_at);
  if (c.completes_at < 0) return;
  ASSERT_TRUE(session.measured);
  EXPECT_NEAR(session.measured->height_m, c.height_m, 1e-6);
  EXPECT_EQ(session.measured->measured_height_m, session.measured->height_m);
}

const auto kStill = [](int) { return StandingBody({}); };
// Accepted from frame kFloorFrames on, so sample n arrives with frame kFloorFrames + n - 1.
constexpr int kNeededFrame = kFloorFrames + static_cast<int>(kNeeded) - 1;

INSTANTIATE_TEST_SUITE_P(
    Samples,
    ProfileCollectTable,
    ::testing::Values(
        CollectCase{"StillActorCompletesWithTheNeededSample", kStill, 400, kNeededFrame, 1.75},
        CollectCase{"FewerSamplesNeverComplete",
                    [](int i) { return StandingBody({.heels_raised = i >= kNeededFrame}); },
                    600,
                    -1},
        CollectCase{"ToesHiddenMeasuresFromTheHeels",
                    [](int) { return StandingBody({.toes = false}); },
                    400,
                    // Only two heights a frame: the floor takes 15 frames.
                    14 + static_cast<int>(kNeeded) - 1,
                    1.73},
        // 75 samples at 1.80 m, then 1.83 m: the older half's upper median turns to 1.83 m
        // only once the window holds 300 samples.
        CollectCase{
            "HalvesThreeCentimetresApartWaitUntilTheyAgree",
            [](int i) { return StandingBody({.head_z = i < kFloorFrames + 75 ? 1.80 : 1.83}); },
            600,
            kFloorFrames + 299,
            1.83},
        CollectCase{"ASegmentNeverSeenNeverCompletes",
                    [](int) { return StandingBody({.left_wrist = false}); },
                    600,
                    -1},
        CollectCase{"AHeightNeverSeenNeverCompletes",
                    [](int) { return StandingBody({.head = false}); },
                    600,
                    -1}),
    testing::CaseLabel());

TEST(ProfileCollectNodeTest, TheProfileHoldsTheThirteenMediansAndItsRecord) {
  ProfileCollectNode node(kNeeded);
  ProfileSessionState session;
  for (int i = 0; i < 400 && !session.measured; ++i) {
    // Every other frame a lane without a body: ignored, like a frame without a lane.
    Feed(node, session, std::nullopt);
    ReconstructedBody body = StandingBody({});
    // Alternating by 4 mm, so that the median is the upper of the two values.
    body.slots[kLeftElbow].z += (i % 2 == 0) ? 0.002 : -0.002;
    Feed(node, session, body);
  }
  ASSERT_TRUE(session.measured);
  const ActorProfile& profile = *session.measured;
  EXPECT_EQ(profile.id, "");
  EXPECT_EQ(profile.name, "");
  EXPECT_EQ(profile.schema_version, "1");
  EXPECT_EQ(profile.keypoint_topology, "halpe26");
  EXPECT_TRUE(
      std::regex_match(profile.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << profile.created_at;
  const ReconstructedBody still = StandingBody({});
  const auto length = [&](std::size_t a, std::size_t b) {
    return (Eigen::Vector3d(still.slots[a].x, still.slots[a].y, still.slots[a].z) -
            Eigen::Vector3d(still.slots[b].x, still.slots[b].y, still.slots[b].z))
        .norm();
  };
  const std::map<std::string, double> expected = {
      {"left_clavicle", 0.2},
      {"right_clavicle", 0.2},
      {"left_upper_arm", std::hypot(0.02, 0.302)},  // the longer of the two
      {"right_upper_arm", length(kRightShoulder, kRightElbow)},
      {"left_fore_arm", std::hypot(0.01, 0.252)},  // the longer of the two
      {"right_fore_arm", length(kRightElbow, kRightWrist)},
      {"left_thigh", 0.45},
      {"right_thigh", 0.45},
      {"left_shank", 0.42},
      {"right_shank", 0.42},
      {"spine", 0.47},
      {"head", 0.30},
      {"pelvis_spine_offset", 0.03},
  };
  ASSERT_EQ(profile.bone_lengths_m.size(), expected.size());
  for (const auto& [name, length_m] : expected) {
    ASSERT_TRUE(profile.bone_lengths_m.contains(name)) << name;
    EXPECT_NEAR(profile.bone_lengths_m.at(name), length_m, 1e-6) << name;
  }
  EXPECT_NEAR(profile.height_m, 1.75, 1e-6);
}

}  // namespace
}  // namespace quorvel
