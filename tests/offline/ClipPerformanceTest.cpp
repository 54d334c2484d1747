/*
 * Checks how an FBX clip becomes an ActorPerformance and how that performance becomes 3D keypoints
 * with contact tracks. The first tests read fixture clips and compare frame numbers, times,
 * skeleton and keypoints with values worked out here. The case table instead writes small clips
 * into a temporary folder, from a synthetic rig or a cut-down one, and checks either the frame
 * count or the start of the error message.
 */
#include "offline/ClipPerformance.h"
#include "pipeline/solve/FootContacts.h"
#include "skeleton/FbxAnimationWriter.h"
#include "skeleton/RigSignature.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using fbx::testing::FixturePath;
using testing::TempDir;
using testing::Thrown;

// The rig without the joints below (and including) `cut`.
Skeleton WithoutSubtree(const Skeleton& rig, const std::string& cut) {
  Skeleton out;
  // Maps each old joint index to its index in the copy; -1 marks a dropped joint. Indices shift
  // after the cut, so parents must be translated through it.
  std::vector<std::int32_t> new_index(rig.JointCount(), -1);
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    const SkeletonJoint& joint = rig.JointAt(j);
    if (joint.name == cut) continue;
    // A joint whose parent was dropped is dropped too, which carries the cut down the whole branch
    // in one pass. This needs parents to be listed before their children; a name that matches no
    // joint leaves the rig whole.
    if (joint.parent >= 0 && new_index[static_cast<std::size_t>(joint.parent)] < 0) continue;
    const std::int32_t parent = joint.parent < 0 ? -1 : new_index[joint.parent];
    out.AddJoint(joint.name, parent, joint.rest);
    new_index[j] = static_cast<std::int32_t>(out.JointCount() - 1);
  }
  return out;
}

// A clip written by our FBX writer: `keys` keys at 30 fps of a swinging motion.
std::string WriteClip(const TempDir& dir, const Skeleton& skeleton, int keys) {
  FbxAnimationWriter writer(nullptr);
  writer.Begin(dir.path().string(), "clip");
  for (int k = 0; k < keys; ++k) {
    SkeletonPose pose(skeleton);
    // Joint 0 keeps its rest transform. The others swing by up to 0.2 radians about their own X
    // axis, with the joint index as phase so that they do not move in unison.
    for (std::size_t j = 1; j < skeleton.JointCount(); ++j) {
      const auto joint = static_cast<std::int32_t>(j);
      pose.SetLocal(
          joint,
          pose.LocalRotation(joint) * Eigen::Quaterniond(Eigen::AngleAxisd(
                                          0.2 * std::sin(0.5 * k + j), Eigen::Vector3d::UnitX())),
          pose.LocalTranslation(joint));
    }
    // Times are in seconds from zero, so n keys span n - 1 frames: 5 keys end at 4/30 s.
    writer.AddFrame(skeleton, pose, k / 30.0);
  }
  writer.Save();
  return (dir / "clip.fbx").string();
}

TEST(ClipPerformanceTest, AClipOfTwelveFramesGivesThirteenOnItsStandardSkeleton) {
  const fs::path clip = FixturePath("clip_30fps.fbx");
  const ActorPerformance performance = ClipPerformance(clip);
  ASSERT_EQ(performance.FrameCount(), 13u) << "frame count 12, both ends included";
  EXPECT_EQ(performance.fps, 30.0);
  EXPECT_EQ(performance.base_rig_signature, RigSignature(performance.skeleton));
  // Only the file name is kept, not the folder it was read from.
  EXPECT_EQ(performance.info, nlohmann::json({{"clip", "clip_30fps.fbx"}}));
  for (std::size_t f = 0; f < performance.FrameCount(); ++f) {
    EXPECT_EQ(performance.frame[f], f);
    // Each time is computed from the frame number and rounded once, so errors do not add up: frame
    // 5 is at 166.67 ms, stored as 167.
    EXPECT_EQ(performance.ts_ms[f], std::llround(f * 1000.0 / 30.0));
    EXPECT_TRUE(performance.observed[f]);
    EXPECT_EQ(performance.rot[f].size(), performance.skeleton.JointCount());
  }
  // The clip's hips move, and the root follows them (in the standard pose's hips translation).
  EXPECT_GT((performance.root[10] - performance.root[0]).norm(), 0.05);
  for (const KeypointAttachment& a : performance.keypoints) EXPECT_GE(a.anchor_joint, 0);
}

TEST(ClipPerformanceTest, TimesFollowTheClipsOwnRate) {
  const ActorPerformance performance = ClipPerformance(FixturePath("clip_24fps.fbx"));
  EXPECT_EQ(performance.fps, 24.0);
  ASSERT_GT(performance.FrameCount(), 5u);
  // 5 * 1000 / 24 is 208.33, rounded to 208; at 30 fps the same frame would be at 167.
  EXPECT_EQ(performance.ts_ms[5], 208);
}

// Each body keypoint is its anchor joint's position plus its offset turned by its frame joint,
// on the performance's own posed skeleton.
TEST(ClipKeypointsTest, ArePosedJointsPlusOffsetsWithContacts) {
  const ActorPerformance performance = ClipPerformance(FixturePath("clip_30fps.fbx"));
  const Keypoints3D keypoints = ClipKeypoints(performance);
  ASSERT_EQ(keypoints.body.size(), performance.FrameCount());
  EXPECT_EQ(keypoints.fps, performance.fps);
  EXPECT_EQ(keypoints.frame, performance.frame);
  EXPECT_EQ(keypoints.ts_ms, performance.ts_ms);
  EXPECT_TRUE(keypoints.hands.empty());
  for (std::size_t f = 0; f < performance.FrameCount(); ++f) {
    SkeletonPose pose = performance.PoseAt(f);
    ASSERT_EQ(keypoints.body[f].size(), kKeypointAttachmentCount);
    for (std::size_t s = 0; s < kKeypointAttachmentCount; ++s) {
      const KeypointAttachment& a = performance.keypoints[s];
      // The anchor joint gives the position and the frame joint the rotation; they are separate
      // indices and may differ, so swapping them would misplace the offset.
      const Eigen::Vector3d expected =
          pose.GlobalPosition(a.anchor_joint) + pose.GlobalRotation(a.frame_joint) * a.offset;
      const Keypoint3D& k = keypoints.body[f][s];
      EXPECT_TRUE(k.valid);
      EXPECT_LE((Eigen::Vector3d(k.x, k.y, k.z) - expected).norm(), 1e-12)
          << "frame " << f << " slot " << s;
    }
  }
  ASSERT_EQ(keypoints.contact_sites.size(), DefaultContactSites().size());
  ASSERT_EQ(keypoints.contacts.size(), keypoints.contact_sites.size());
  for (const ContactTrack& track : keypoints.contacts) {
    EXPECT_EQ(track.probabilities.size(), performance.FrameCount());
  }
  // The lookup throws on an absent key, so the entry must be present and hold null.
  EXPECT_TRUE(keypoints.source.at("fit").at("world_correction").is_null());
}

struct ClipCase {
  std::string label;
  // A function rather than a path, so that the file is written when the test runs, into that
  // test's own folder, not when the table is built.
  std::function<std::string(const TempDir&)> write;  // the clip file
  std::string error;  // the start of the message; empty when it loads
  std::size_t frames;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.label; }

class ClipPerformanceCaseTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipPerformanceCaseTest, LoadsOrSaysWhy) {
  const ClipCase& c = GetParam();
  TempDir dir;
  const std::string clip = c.write(dir);
  const std::string error = Thrown([&] {
    const ActorPerformance performance = ClipPerformance(clip);
    // Reached only when the clip loads, so the 0 frames in the failing rows is compared only if a
    // clip that should be refused loads after all.
    EXPECT_EQ(performance.FrameCount(), c.frames);
  });
  if (c.error.empty()) {
    EXPECT_EQ(error, "<no exception>");
  } else {
    // Only the start is compared, so a message may go on after the expected text; the full message
    // is printed on a mismatch.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

// Frame counts include both ends: 5 keys span 4 frames and give 5. A single key spans no time, so
// it is refused just like a rig without any keys.
const ClipCase kClipCases[] = {
    {"FrameCountFourGivesFive",
     [](const TempDir& dir) { return WriteClip(dir, testing::SyntheticRig().Build(), 5); },
     "",
     5},
    {"MissingFingersPass",
     [](const TempDir& dir) {
       return WriteClip(dir,
                        testing::SyntheticRig()
                            .WithoutFingers(testing::RigSide::Left)
                            .WithoutFingers(testing::RigSide::Right)
                            .Build(),
                        3);
     },
     "",
     3},
    {"MissingLegFails",
     [](const TempDir& dir) {
       // The cut takes the whole leg below the named joint, which is why the message names LeftLeg
       // as well as LeftUpLeg.
       return WriteClip(
           dir, WithoutSubtree(testing::SyntheticRig().Build(), "mixamorig:LeftUpLeg"), 3);
     },
     "the clip's skeleton lacks mixamorig:LeftUpLeg, mixamorig:LeftLeg",
     0},
    {"RigWithoutAnimation",
     [](const TempDir& dir) {
       return testing::WriteRigFbx(dir, "rig.fbx", testing::SyntheticRig().Build());
     },
     "the clip holds no animation",
     0},
    {"OneKeyIsNoAnimation",
     [](const TempDir& dir) { return WriteClip(dir, testing::SyntheticRig().Build(), 1); },
     "the clip holds no animation",
     0},
    {"NotAHumanoid",
     [](const TempDir& dir) {
       // Written with three keys, so the clip does hold an animation and the refusal comes from
       // its joints: neither is recognised as the hips.
       Skeleton chain;
       chain.AddJoint("root", -1, Eigen::Matrix4d::Identity());
       chain.AddJoint("tip", 0, Eigen::Matrix4d::Identity());
       return WriteClip(dir, chain, 3);
     },
     "no joint plays Hips",
     0},
};

INSTANTIATE_TEST_SUITE_P(Clips,
                         ClipPerformanceCaseTest,
                         ::testing::ValuesIn(kClipCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
