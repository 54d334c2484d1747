/*
 * Checks that seeking an FBX clip to a frame index gives the right joint-local pose. Fixture clips
 * are compared with world transforms exported from Blender, and a hand-written clip and a
 * pre-rotation fixture with closed-form curve values. Each test opens a source, calls Seek and
 * then reads Pose, which stays at rest until the first Seek. Frame indices count from the start of
 * the clip's span at its playback rate, which can differ from the file's own numbering and key
 * rate.
 */
#include "skeleton/FbxAnimationSource.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvel {
namespace {

using fbx::testing::AsciiDocument;
using fbx::testing::FixturePath;
using fbx::testing::ReadReport;
using fbx::testing::ReportMatrix;
using fbx::testing::RotationAngleBetween;
using Vec = Eigen::Vector3d;

// The source takes ownership of the imported scene, so references obtained through scene() last
// only as long as the source.
std::unique_ptr<FbxAnimationSource> Open(const std::string& path) {
  return std::make_unique<FbxAnimationSource>(std::make_unique<ImportedFbxScene>(path));
}

// Normalises the three basis columns to strip scale and leaves the translation as it is. The
// result is a rigid transform only if the axes were orthogonal to begin with.
Eigen::Matrix4d Rigid(const Eigen::Matrix4d& m) {
  Eigen::Matrix4d r = m;
  for (int i = 0; i < 3; ++i) r.block<3, 1>(0, i).normalize();
  return r;
}

struct ClipCase {
  std::string label;
  std::string name;
  double file_fps;    // the rate Blender keyed at
  double played_fps;  // the rate the clip plays at (30 for a custom rate)
  std::size_t joints;
  // Guards against a loop that passes because it skipped frames: the number that land on a played
  // frame must match exactly.
  std::size_t frames_compared;
};

class ClipSamplingTest : public ::testing::TestWithParam<ClipCase> {};

// Joint local transforms at each sampled frame match Blender's evaluation of the action: the
// local transform of a joint is its parent's world transform inverted times its own.
TEST_P(ClipSamplingTest, LocalTransformsMatchBlender) {
  const ClipCase& c = GetParam();
  auto source = Open(FixturePath(c.name + ".fbx"));
  const ImportedFbxScene& scene = source->scene();
  const nlohmann::json report = ReadReport(c.name + ".json");
  const int first_frame = report.at("frame_start").get<int>();
  int compared = 0;
  std::size_t frames = 0;
  for (const auto& [frame_text, pose] : report.at("posed").items()) {
    const int blender_frame = std::stoi(frame_text);
    // The span starts at Blender's first frame; Blender's frames that fall between two played
    // frames are not compared.
    const double played = (blender_frame - first_frame) * c.played_fps / c.file_fps;
    // At 15 fps played at 30, one Blender frame is two played frames, so none is skipped. At
    // 120.0004792 fps, an offset of 1 gives about 0.25 and is skipped, while an offset of 4 gives
    // 0.999996 and is kept; the tolerance absorbs that small rate error.
    if (std::abs(played - std::round(played)) > 1e-3) continue;
    // Rounding matters: truncation would turn 0.999996 into frame 0.
    const auto frame = static_cast<std::uint64_t>(std::llround(played));
    ++frames;
    source->Seek(frame);
    EXPECT_EQ(source->CurrentFrame(), frame);
    SkeletonPose sampled = source->Pose();
    for (std::size_t j = 0; j < scene.skeleton.JointCount(); ++j) {
      const SkeletonJoint& joint = scene.skeleton.JointAt(j);
      SCOPED_TRACE(joint.name + " at frame " + frame_text);
      Eigen::Matrix4d expected = Rigid(ReportMatrix(pose.at(joint.name)));
      // A root has no parent, so its world transform is already its local one.
      if (joint.parent >= 0) {
        const std::string& parent =
            scene.skeleton.JointAt(static_cast<std::size_t>(joint.parent)).name;
        // Scale is stripped from both matrices before the inversion, so the parent's scale does
        // not alter the expected offset and the upper block stays a pure rotation.
        expected = Rigid(ReportMatrix(pose.at(parent))).inverse() * expected;
      }
      const auto index = static_cast<std::int32_t>(j);
      EXPECT_LT((sampled.LocalTranslation(index) - expected.topRightCorner(3, 1)).norm(), 1e-5);
      EXPECT_LT(RotationAngleBetween(sampled.LocalRotation(index).toRotationMatrix(),
                                     expected.topLeftCorner(3, 3)),
                1e-4);
      ++compared;
    }
  }
  EXPECT_EQ(frames, c.frames_compared);
  // Catches a skeleton with missing or extra joints: seven frames of 25 joints must give 175
  // comparisons.
  EXPECT_EQ(static_cast<std::size_t>(compared), frames * c.joints);
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    ClipSamplingTest,
    ::testing::Values(ClipCase{"Fps30", "clip_30fps", 30, 30, 25, 7},
                      ClipCase{"Fps24", "clip_24fps", 24, 24, 25, 7},
                      // Custom rates play at 30 fps.
                      ClipCase{"Custom15", "clip_custom_15fps", 15, 30, 25, 7},
                      // Real motion capture (CMU) at a custom 120 fps: every
                      // fourth keyed frame is a played frame.
                      ClipCase{"MocapCmu", "mocap_cmu_120fps", 120.0004792, 30, 31, 6}),
    testing::CaseLabel());

TEST(FbxAnimationSourceTest, PlaybackInterface) {
  const std::string path = FixturePath("clip_30fps.fbx");
  auto source = Open(path);
  EXPECT_EQ(source->Kind(), 1);
  EXPECT_EQ(source->Path(), path);
  EXPECT_DOUBLE_EQ(source->FrameRate(), 30.0);
  EXPECT_EQ(source->FrameCount(), 12u);
  // Before any Seek: frame 0 and the rest pose.
  EXPECT_EQ(source->CurrentFrame(), 0u);
  // A pose built straight from the skeleton holds the rest transforms, which serve as the
  // reference until something is sampled.
  const SkeletonPose rest(source->scene().skeleton);
  for (std::int32_t j = 0; j < 25; ++j) {
    EXPECT_TRUE(source->Pose().LocalRotation(j).isApprox(rest.LocalRotation(j)));
    EXPECT_TRUE(source->Pose().LocalTranslation(j).isApprox(rest.LocalTranslation(j)));
  }
  // The span starts at frame 1 of the file: Seek(0) samples there, and frame 5 is frame 6.
  source->Seek(0);
  EXPECT_EQ(source->scene().current_time, source->scene().span_start);
  EXPECT_EQ(source->scene().current_time.GetFrameCount(6), 1);
  source->Seek(5);
  EXPECT_EQ(source->CurrentFrame(), 5u);
  EXPECT_EQ(source->scene().current_time.GetFrameCount(6), 6);
  // The index equal to the frame count is the span's stop; beyond it the curves hold.
  source->Seek(12);
  EXPECT_EQ(source->CurrentFrame(), 12u);
  // Copied by value, because the following Seek calls change the source's pose.
  const Eigen::Quaterniond at_stop = source->Pose().LocalRotation(0);
  source->Seek(40);
  EXPECT_TRUE(source->Pose().LocalRotation(0).isApprox(at_stop, 1e-6));
  source->Seek(std::numeric_limits<std::uint64_t>::max());  // saturates, no overflow
  EXPECT_TRUE(source->Pose().LocalRotation(0).isApprox(at_stop, 1e-6));
}

TEST(FbxAnimationSourceTest, FileWithoutAnimationGivesTheRestPose) {
  auto source = Open(FixturePath("humanoid_zup_m.fbx"));
  EXPECT_EQ(source->FrameCount(), 0u);
  EXPECT_DOUBLE_EQ(source->FrameRate(), 24.0);
  const SkeletonPose rest(source->scene().skeleton);
  // With a frame count of zero every index lies outside the clip, yet Seek must accept it and
  // leave the rest pose.
  for (const std::uint64_t frame : {0u, 3u, 100u}) {
    source->Seek(frame);
    for (std::int32_t j = 0; j < 25; ++j) {
      EXPECT_TRUE(source->Pose().LocalRotation(j).isApprox(rest.LocalRotation(j), 1e-12));
      EXPECT_TRUE(source->Pose().LocalTranslation(j).isApprox(rest.LocalTranslation(j), 1e-12));
    }
  }
}

// The null scene is rejected in the constructor, so no source without a scene comes into being.
TEST(FbxAnimationSourceTest, NullSceneIsRefused) {
  EXPECT_EQ(testing::Thrown([] { FbxAnimationSource source(nullptr); }),
            "an FBX clip needs an imported scene");
}

// A hand-written clip from frame 0 to frame 100 at 30 fps: a joint turned by a cubic curve
// (flat ends, 0 to 90 degrees about z over the span) and moved by a linear one, with a second
// joint held by a constant curve.
const std::string kCubicClip =
    "\tModel: 1, \"Model::Hips\", \"LimbNode\" {\n\t}\n"
    "\tModel: 2, \"Model::Spine\", \"LimbNode\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0,10,0\n\t\t}\n\t}\n"
    "\tAnimationStack: 30, \"AnimStack::Take\", \"\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"LocalStart\", \"KTime\", \"Time\", \"\",0\n"
    "\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\",153953860000\n\t\t}\n\t}\n"
    "\tAnimationLayer: 31, \"AnimLayer::Base\", \"\" {\n\t}\n"
    "\tAnimationCurveNode: 32, \"AnimCurveNode::R\", \"\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",0\n\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\",0\n"
    "\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\",0\n\t\t}\n\t}\n"
    "\tAnimationCurve: 33, \"AnimCurve::\", \"\" {\n"
    "\t\tKeyTime: *2 {\n\t\t\ta: 0,153953860000\n\t\t}\n"
    "\t\tKeyValueFloat: *2 {\n\t\t\ta: 0,90\n\t\t}\n"
    "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 8\n\t\t}\n"
    "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,218434821,0\n\t\t}\n"
    "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 2\n\t\t}\n\t}\n"
    "\tAnimationCurveNode: 34, \"AnimCurveNode::T\", \"\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",0\n\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\",0\n"
    "\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\",0\n\t\t}\n\t}\n"
    "\tAnimationCurve: 35, \"AnimCurve::\", \"\" {\n"
    "\t\tKeyTime: *2 {\n\t\t\ta: 0,153953860000\n\t\t}\n"
    "\t\tKeyValueFloat: *2 {\n\t\t\ta: 0,300\n\t\t}\n"
    "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 4\n\t\t}\n"
    "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,0,0\n\t\t}\n"
    "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 2\n\t\t}\n\t}\n"
    "\tAnimationCurveNode: 36, \"AnimCurveNode::R\", \"\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",0\n\t\t}\n\t}\n"
    "\tAnimationCurve: 37, \"AnimCurve::\", \"\" {\n"
    "\t\tKeyTime: *2 {\n\t\t\ta: 0,76976930000\n\t\t}\n"
    "\t\tKeyValueFloat: *2 {\n\t\t\ta: 10,20\n\t\t}\n"
    "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 2\n\t\t}\n"
    "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,0,0\n\t\t}\n"
    "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 2\n\t\t}\n\t}\n";

// "OO" links a child object to its parent, and "OP" links an object to a named property of
// another; the ids are those in kCubicClip. Curve 33, for example, feeds the "d|Z" channel of node
// 32, which drives the rotation of joint 1. Nodes 32, 34 and 36 also belong to layer 31, and that
// to stack 30. A changed id has to be changed in both strings.
const std::string kCubicClipConnections =
    "\tC: \"OO\",1,0\n\tC: \"OO\",2,1\n\tC: \"OO\",31,30\n"
    "\tC: \"OO\",32,31\n\tC: \"OO\",34,31\n\tC: \"OO\",36,31\n"
    "\tC: \"OP\",32,1, \"Lcl Rotation\"\n\tC: \"OP\",33,32, \"d|Z\"\n"
    "\tC: \"OP\",34,1, \"Lcl Translation\"\n\tC: \"OP\",35,34, \"d|X\"\n"
    "\tC: \"OP\",36,2, \"Lcl Rotation\"\n\tC: \"OP\",37,36, \"d|X\"\n";

TEST(FbxAnimationSourceTest, CubicLinearAndConstantCurvesSample) {
  testing::TempDir dir;
  const std::string path = fbx::testing::WriteTextFile(
      dir,
      "cubic.fbx",
      AsciiDocument(kCubicClip, kCubicClipConnections, fbx::testing::kZUpMetresSettings));
  auto source = Open(path);
  // The stop time divided by 100 frames is 1539538600 ticks per frame, which puts the constant
  // curve's second key, at 76976930000, exactly on frame 50.
  EXPECT_EQ(source->FrameCount(), 100u);
  for (const std::uint64_t frame : {0u, 10u, 25u, 50u, 73u, 100u}) {
    source->Seek(frame);
    const double u = static_cast<double>(frame) / 100.0;
    // A cubic with flat ends and two keys reduces to 3u² - 2u³. At frame 25, u is 0.25 and the
    // factor 0.15625, giving 14.0625 degrees, where linear interpolation would give 22.5; frame 50
    // alone could not tell the two apart.
    const double angle = 90.0 * (3 * u * u - 2 * u * u * u) * M_PI / 180.0;
    const Eigen::Quaterniond expected(Eigen::AngleAxisd(angle, Vec::UnitZ()));
    EXPECT_LT(RotationAngleBetween(source->Pose().LocalRotation(0).toRotationMatrix(),
                                   expected.toRotationMatrix()),
              1e-4)
        << frame;
    // The linear curve runs from 0 to 300, so frame 25 gives 75.
    EXPECT_NEAR(source->Pose().LocalTranslation(0).x(), 300.0 * u, 1e-4) << frame;
    // Spine: 10 degrees about x until frame 50, then 20.
    const double spine = (frame < 50 ? 10.0 : 20.0) * M_PI / 180.0;
    EXPECT_LT(RotationAngleBetween(source->Pose().LocalRotation(1).toRotationMatrix(),
                                   Eigen::AngleAxisd(spine, Vec::UnitX()).toRotationMatrix()),
              1e-4)
        << frame;
    // No curve drives this joint's translation, so it must keep the static value from its
    // properties.
    EXPECT_TRUE(source->Pose().LocalTranslation(1).isApprox(Vec(0, 10, 0), 1e-9));
  }
}

// Sampling composes a joint's pre-rotation with its animated rotation (cubic on x, constant on
// y) at the file's 24 fps.
TEST(FbxAnimationSourceTest, PreRotationComposesWithAnimatedRotation) {
  auto source = Open(FixturePath("prerotation_ascii.fbx"));
  EXPECT_DOUBLE_EQ(source->FrameRate(), 24.0);
  EXPECT_EQ(source->FrameCount(), 24u);
  auto expected = [](double x_deg, double y_deg) {
    const double k = M_PI / 180;
    // The fixed 10-degree pre-rotation about z stays outermost. Of the animated angles, x is
    // applied first and then y, so reversing the product would give another orientation at the
    // later samples.
    return (Eigen::AngleAxisd(10 * k, Vec::UnitZ()) * Eigen::AngleAxisd(y_deg * k, Vec::UnitY()) *
            Eigen::AngleAxisd(x_deg * k, Vec::UnitX()))
        .toRotationMatrix();
  };
  const struct {
    std::uint64_t frame;
    // Frame 6 of 24 is a quarter of the way, where the flat-ended cubic reaches 0.15625 of 30
    // degrees, or 4.6875; frame 12 is halfway, at 15. The y angle is still 0 at frame 6 and has
    // jumped to 20 by frame 12, as a constant curve does.
    double x_deg, y_deg;
  } samples[] = {{0, 0, 0}, {6, 30 * 0.15625, 0}, {12, 15, 20}, {24, 30, 20}};
  for (const auto& s : samples) {
    source->Seek(s.frame);
    EXPECT_LT(RotationAngleBetween(source->Pose().LocalRotation(1).toRotationMatrix(),
                                   expected(s.x_deg, s.y_deg)),
              1e-5)
        << s.frame;
    // Only the rotation of joint 1 is animated, so its offset and the root's identity rotation
    // must be untouched at every sample.
    EXPECT_TRUE(source->Pose().LocalTranslation(1).isApprox(Vec(0, 0.1, 0), 1e-12));
    EXPECT_TRUE(source->Pose().LocalRotation(0).isApprox(Eigen::Quaterniond::Identity(), 1e-12));
  }
}

}  // namespace
}  // namespace quorvel
