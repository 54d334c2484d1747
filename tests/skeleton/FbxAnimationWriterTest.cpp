// FbxAnimationWriter: what it writes comes back through our reader (skeleton, rest transforms,
// mesh, skin weights, keys and span) and through other readers (Blender's importer run
// headless, assimp); keys equal the poses fed and rotation curves stay continuous; the edge
// cases of frame times, names and empty skeletons; a failed save throws, leaves nothing
// half-written and lets the next Begin start afresh.
#include "platform/fbx/Importer.h"
#include "skeleton/FbxAnimationWriter.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/RigidTransform.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/LogCapture.h"
#include "support/ProcessProgress.h"
#include "support/Subprocess.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef QUORVEL_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using fbx::testing::FindNode;
using fbx::testing::RotationAngleBetween;
using fbx::testing::Seconds;
using testing::TempDir;
using testing::Thrown;
using Vec = Eigen::Vector3d;

constexpr double kFrameSeconds = 1.0 / 30.0;

// A motion of every joint: its rest rotation turned about an axis of its own by an angle that
// changes with the frame; the root also travels.
SkeletonPose MovingPose(const Skeleton& skeleton, int frame) {
  // The result depends on nothing but the skeleton and the frame number, so a test gets the
  // expected pose by calling this again with the same arguments instead of keeping what it fed.
  SkeletonPose pose(skeleton);
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const Eigen::Matrix4d& rest = skeleton.JointAt(j).rest;
    // The joint index shifts the phase by one radian per joint, so neighbours stand differently in
    // the same frame and a swapped joint or a frame off by one shows up. Frame 5, joint 2 gives
    // phase 3.0 and a turn of 0.6 * sin(3.0), about 0.085 rad.
    const double phase = 0.2 * frame + static_cast<double>(j);
    // The constant 0.5 in Z keeps the vector away from zero length, so normalizing it is well
    // defined for every joint and frame.
    const Vec axis = Vec(std::sin(phase * 0.1 + j), std::cos(2.0 * j), 0.5).normalized();
    // The turn is multiplied on the right of the rest rotation, so it acts in the joint's own rest
    // frame. Its angle stays within 0.6 rad, about 34 degrees, either way.
    const Eigen::Quaterniond rotation =
        Eigen::Quaterniond(rest.topLeftCorner<3, 3>()) *
        Eigen::Quaterniond(Eigen::AngleAxisd(0.6 * std::sin(phase), axis));
    Vec translation = rest.topRightCorner<3, 1>();
    // Only joint 0 leaves its rest offset; the others keep theirs, as bones of fixed length do. At
    // frame 10 the root has moved by 0.1 in X and -0.05 in Y.
    if (j == 0) translation += Vec(0.01 * frame, -0.005 * frame, 0.02 * std::sin(0.3 * frame));
    pose.SetLocal(static_cast<std::int32_t>(j), rotation, translation);
  }
  return pose;
}

// A skeleton of `n` joints in a chain along +X.
Skeleton Chain(int n) {
  Skeleton skeleton;
  for (int j = 0; j < n; ++j) {
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    rest(0, 3) = j == 0 ? 0.0 : 0.1;
    // Joint 0 gets parent -1, which marks a root, and each later joint hangs from the one added
    // just before it, so a parent is present before its child. The number at the end of the name
    // is the joint's index.
    skeleton.AddJoint("joint" + std::to_string(j), j - 1, rest);
  }
  return skeleton;
}

// Keys `frames` poses at 30 frames per second from `start` seconds and saves.
std::string WriteTake(FbxAnimationWriter& writer,
                      const std::filesystem::path& folder,
                      const std::string& name,
                      const Skeleton& skeleton,
                      int frames,
                      double start = 0.0) {
  // Begin, AddFrame and Save form one complete take, and the writer is idle again afterwards, so
  // the same writer can be passed in for another take.
  writer.Begin(folder.string(), name);
  for (int f = 0; f < frames; ++f) {
    // The start only shifts the times fed. The keys in the file still begin at 0, which the tests
    // with a start such as 12 s rely on to show that the first frame's time is subtracted.
    writer.AddFrame(skeleton, MovingPose(skeleton, f), start + f * kFrameSeconds);
  }
  writer.Save();
  // The path is put together from the name passed in, so it does not point to the written file
  // when that name is empty and the writer picks one itself.
  return (folder / (name + ".fbx")).string();
}

// Finds one component curve ("X", "Y" or "Z") of a joint on the first layer of the current
// animation stack, which the scene must have. The result is null when the joint is not in the
// scene or has no curve node for that channel, so a test that expects keys asserts on it before
// reading them.
const fbx::AnimCurve* Curve(const fbx::Scene& scene,
                            const std::string& joint,
                            fbx::TransformChannel channel,
                            const char* component) {
  const fbx::Node* node = FindNode(scene, joint);
  if (node == nullptr) return nullptr;
  const fbx::AnimCurveNode* curve_node =
      node->GetCurveNode(channel, scene.GetCurrentAnimationStack()->GetMember(0));
  return curve_node != nullptr ? curve_node->GetCurve(curve_node->FindChannel(component)) : nullptr;
}

// Subfolders are listed along with files, and nothing is filtered out, so a temporary file left
// behind by a failed save would appear in the comparison.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets the result be compared with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- round trip through our reader ----------------------------------------------------------

TEST(FbxAnimationWriterTest, RoundTripsThroughOurReader) {
  TempDir dir;
  const Skeleton rig = testing::SyntheticRig().Build();
  const auto mesh = std::make_shared<const SkinMesh>(testing::SyntheticSkin(rig, 11));
  constexpr int kFrames = 25;
  FbxAnimationWriter writer(mesh);
  // The take starts at 12 s although the span is checked from 0 below: the clock of the file has
  // to be relative to the first frame.
  const std::string path = WriteTake(writer, dir.path(), "take", rig, kFrames, 12.0);

  ImportedFbxScene scene(path);
  // Skeleton and rest transforms.
  ASSERT_EQ(scene.skeleton.JointCount(), rig.JointCount());
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    const SkeletonJoint& ours = rig.JointAt(j);
    const SkeletonJoint& read = scene.skeleton.JointAt(j);
    SCOPED_TRACE(ours.name);
    EXPECT_EQ(read.name, ours.name);
    EXPECT_EQ(read.parent, ours.parent);
    // A tolerance of 1e-12 is far below what a 32-bit float can hold, so the rest transforms have
    // to travel as doubles, unlike the key values.
    EXPECT_TRUE(read.rest.isApprox(ours.rest, 1e-12)) << read.rest << "\n" << ours.rest;
  }
  // The clock: 30 frames per second, keys from 0 to the last frame.
  EXPECT_EQ(scene.time_mode, static_cast<std::uint32_t>(fbx::TimeMode::kFrames30));
  // The count is of steps between frames, not of poses: 25 poses give 24, and frames 0 to 24 can
  // all be sampled.
  EXPECT_EQ(scene.frame_count, kFrames - 1);
  EXPECT_EQ(scene.span_start, fbx::Time(0));
  EXPECT_EQ(scene.span_stop, Seconds((kFrames - 1) * kFrameSeconds));
  // Mesh and skin weights.
  ASSERT_EQ(scene.mesh.vertices.size(), mesh->vertices.size());
  EXPECT_EQ(scene.mesh.indices, mesh->indices);
  for (std::size_t v = 0; v < mesh->vertices.size(); ++v) {
    const SkinVertex& ours = mesh->vertices[v];
    const SkinVertex& read = scene.mesh.vertices[v];
    // Positions are compared exactly, not within a tolerance: a 32-bit float comes back unchanged
    // from storage as a float or a double.
    EXPECT_EQ(read.position, ours.position) << v;
    // The reader normalises normals again.
    EXPECT_TRUE(read.normal.isApprox(ours.normal, 1e-6f)) << v;
    // The four influence slots may come back in another order, so both sides are compared as maps
    // from joint to weight. A negative joint index marks an unused slot and is left out.
    std::map<std::int32_t, float> a, b;
    for (std::size_t s = 0; s < 4; ++s) {
      if (ours.joints[s] >= 0) a[ours.joints[s]] = ours.weights[s];
      if (read.joints[s] >= 0) b[read.joints[s]] = read.weights[s];
    }
    // The sizes must match before the loop below, because b[joint] inserts a weight of 0 for a
    // joint that is absent instead of reporting it.
    ASSERT_EQ(a.size(), b.size()) << v;
    for (const auto& [joint, weight] : a) EXPECT_NEAR(b[joint], weight, 1e-6) << v;
  }
  ASSERT_EQ(scene.mesh.inverse_bind_matrices.size(), rig.JointCount());
  // A newly made pose stands at the rest transforms, so the inverse of each joint's global matrix
  // in it is the expected inverse bind matrix.
  SkeletonPose rest(rig);
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    EXPECT_TRUE(scene.mesh.inverse_bind_matrices[j].isApprox(
        RigidInverse(rest.GlobalMatrix(static_cast<std::int32_t>(j))), 1e-9));
  }
  // Frame k samples the pose fed as frame k.
  for (int f = 0; f < kFrames; ++f) {
    // Sampling overwrites the scene's current_pose, so each frame must be sampled before that pose
    // is read.
    scene.SampleFrame(f);
    const SkeletonPose fed = MovingPose(rig, f);
    for (std::size_t j = 0; j < rig.JointCount(); ++j) {
      const auto joint = static_cast<std::int32_t>(j);
      // The angle is in radians. Keys are 32-bit floats in degrees, and near 180 degrees
      // neighbouring floats lie about 1.5e-5 degrees or 2.7e-7 rad apart, so three rounded angles
      // still fit within 2e-6.
      EXPECT_LT(scene.current_pose->LocalRotation(joint).angularDistance(fed.LocalRotation(joint)),
                2e-6)
          << "frame " << f << ", " << rig.JointAt(j).name;
      EXPECT_LT((scene.current_pose->LocalTranslation(joint) - fed.LocalTranslation(joint)).norm(),
                1e-6)
          << "frame " << f << ", " << rig.JointAt(j).name;
    }
  }
}

// Every key k sits at k/30 s exactly, is linear, and holds the pose fed as frame k: the
// translation as a 32-bit float, Euler angles of the same rotation, and a scale of 1.
TEST(FbxAnimationWriterTest, KeysHoldThePosesFed) {
  TempDir dir;
  const Skeleton rig = testing::SyntheticRig().WithoutFingers(testing::RigSide::Left).Build();
  constexpr int kFrames = 12;
  FbxAnimationWriter writer(nullptr);
  const auto scene = fbx::ReadScene(WriteTake(writer, dir.path(), "keys", rig, kFrames));
  using fbx::TransformChannel;
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    const std::string& name = rig.JointAt(j).name;
    SCOPED_TRACE(name);
    const fbx::AnimCurve* curves[9];
    for (int c = 0; c < 9; ++c) {
      static const char* const kAxes[3] = {"X", "Y", "Z"};
      // The nine curves are numbered channel first, then axis: c = 4 gives channel 4 / 3 = 1, the
      // rotation, and axis 4 % 3 = 1, "Y". This needs the enumerators for translation, rotation
      // and scale to be 0, 1 and 2 in that order, and the ranges of c tested further down follow
      // the same numbering.
      curves[c] = Curve(*scene, name, static_cast<TransformChannel>(c / 3), kAxes[c % 3]);
      ASSERT_NE(curves[c], nullptr);
      ASSERT_EQ(curves[c]->KeyGetCount(), kFrames);
    }
    for (int k = 0; k < kFrames; ++k) {
      const SkeletonPose fed = MovingPose(rig, k);
      const auto joint = static_cast<std::int32_t>(j);
      Vec euler;
      for (int c = 0; c < 9; ++c) {
        const fbx::AnimCurve::Key& key = curves[c]->KeyAt(k);
        // Times are compared as whole ticks, with the expected value multiplied from k. An error
        // that builds up from adding a rounded frame length would fail here even if it were a
        // single tick.
        EXPECT_EQ(key.time.Get(), k * fbx::Time::TicksPerFrame(6));
        EXPECT_EQ(key.interpolation(), fbx::AnimCurve::Interpolation::kLinear);
        if (c < 3) {
          // The fed value is a double, so it is rounded to float first; the key must then be equal
          // bit for bit in value, with no tolerance.
          EXPECT_EQ(key.value, static_cast<float>(fed.LocalTranslation(joint)[c]));
        } else if (c < 6) {
          euler[c - 3] = key.value;
        } else {
          EXPECT_EQ(key.value, 1.0f);
        }
      }
      // The angles themselves are not compared, since one rotation has many sets of Euler angles
      // and the writer may choose any that continues the curve. Turning them back into a matrix
      // compares what they mean.
      EXPECT_LT(RotationAngleBetween(fbx::EulerToMatrix(euler, fbx::RotationOrder::kEulerXYZ),
                                     fed.LocalRotation(joint).toRotationMatrix()),
                2e-6)
          << "key " << k;
    }
  }
}

// ---- continuous rotations -----------------------------------------------------------------

struct EulerCase {
  std::string label;
  // The angles to adjust, in degrees about X, Y and Z, applied in XYZ order like those of the
  // keys.
  Vec r;
  // The angles of the key before, to which the result should lie as close as possible.
  Vec previous;
  Vec expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const EulerCase& c, std::ostream* os) { *os << c.label; }

class ContinuousEulerTest : public ::testing::TestWithParam<EulerCase> {};

TEST_P(ContinuousEulerTest, PicksTheNearestEquivalent) {
  const EulerCase& c = GetParam();
  // The function is called directly here, with no file in between, so rounding to float plays no
  // part and the tolerances can be as tight as 1e-12.
  const Vec got = ContinuousEuler(c.r, c.previous);
  EXPECT_TRUE(got.isApprox(c.expected, 1e-12)) << got.transpose();
  // Always the same rotation.
  EXPECT_LT(RotationAngleBetween(fbx::EulerToMatrix(got, fbx::RotationOrder::kEulerXYZ),
                                 fbx::EulerToMatrix(c.r, fbx::RotationOrder::kEulerXYZ)),
            1e-12);
}

// Two moves keep a rotation: adding whole turns to an angle, and the twin (x + 180, 180 - y, z +
// 180). So -175 after 170 becomes -175 + 360 = 185, 15 away instead of 345. (-10, 80, -10) has the
// twin (170, 100, 170), 2 from the previous angles on each axis. (0, 90, 0) and its twin (180, 90,
// 180) are equally far from (90, 90, 90), so the given angles stay. From 0 to 180 is half a turn,
// which rounds up to a whole one and gives 360.
INSTANTIATE_TEST_SUITE_P(
    Angles,
    ContinuousEulerTest,
    ::testing::Values(
        EulerCase{"PastHalfATurnAboutZ", Vec(0, 0, -175), Vec(0, 0, 170), Vec(0, 0, 185)},
        EulerCase{"ManyTurnsBack", Vec(10, 20, 30), Vec(730, 20, -690), Vec(730, 20, -690)},
        EulerCase{"TwinPastTheYLimit", Vec(-10, 80, -10), Vec(168, 98, 168), Vec(170, 100, 170)},
        EulerCase{"TieKeepsTheAnglesGiven", Vec(0, 90, 0), Vec(90, 90, 90), Vec(0, 90, 0)},
        EulerCase{"HalfTurnsRoundAwayFromZero", Vec(0, 0, 0), Vec(180, 0, 0), Vec(360, 0, 0)},
        EulerCase{"NoChangeNearby", Vec(1, 2, 3), Vec(0, 0, 0), Vec(1, 2, 3)}),
    quorvel::testing::CaseLabel());

// A joint spinning about Z by 25 degrees a frame keys 0, 25, ..., 975 degrees; a joint
// tumbling about a slanted axis keys angles that never jump by half a turn, and every key is
// the rotation fed.
TEST(FbxAnimationWriterTest, RotationCurvesStayContinuous) {
  TempDir dir;
  const Skeleton chain = Chain(2);
  constexpr int kFrames = 40;
  FbxAnimationWriter writer(nullptr);
  writer.Begin(dir.path().string(), "spin");
  std::vector<SkeletonPose> fed;
  for (int f = 0; f < kFrames; ++f) {
    SkeletonPose pose(chain);
    const double deg = M_PI / 180.0;
    // A rotation does not remember how many turns led to it, so the writer has to recover them
    // from the key before: frame 8 is at 200 degrees, which is the same rotation as -160, and must
    // be keyed as 200.
    pose.SetLocal(
        0, Eigen::Quaterniond(Eigen::AngleAxisd(25.0 * f * deg, Vec::UnitZ())), Vec::Zero());
    // The slanted axis makes all three Euler angles change at once, and by the last frame this
    // joint has turned 23 * 39 = 897 degrees, more than two full turns.
    pose.SetLocal(
        1,
        Eigen::Quaterniond(Eigen::AngleAxisd(23.0 * f * deg, Vec(1, 2, 0.5).normalized())),
        Vec(0.1, 0, 0));
    writer.AddFrame(chain, pose, f * kFrameSeconds);
    // These poses do not come from MovingPose, so they are kept for the comparison after the file
    // has been read.
    fed.push_back(pose);
  }
  writer.Save();
  const auto scene = fbx::ReadScene((dir / "spin.fbx").string());
  const fbx::AnimCurve* spin = Curve(*scene, "joint0", fbx::TransformChannel::kRotation, "Z");
  ASSERT_NE(spin, nullptr);
  // The curve must keep climbing past 180 and 360 degrees: the last key, 39, is 25 * 39 = 975.
  // Floats of that size are about 6e-5 apart, well inside the tolerance.
  for (int k = 0; k < kFrames; ++k) EXPECT_NEAR(spin->KeyAt(k).value, 25.0 * k, 1e-3) << k;
  for (const char* joint : {"joint0", "joint1"}) {
    const fbx::AnimCurve* axes[3];
    for (int c = 0; c < 3; ++c) {
      static const char* const kAxes[3] = {"X", "Y", "Z"};
      axes[c] = Curve(*scene, joint, fbx::TransformChannel::kRotation, kAxes[c]);
      ASSERT_NE(axes[c], nullptr);
    }
    for (int k = 0; k < kFrames; ++k) {
      const Vec euler(axes[0]->KeyAt(k).value, axes[1]->KeyAt(k).value, axes[2]->KeyAt(k).value);
      // The sixth character of "joint0" or "joint1" is the joint's index as a digit; this works
      // for single-digit names only.
      const std::int32_t index = joint[5] - '0';
      EXPECT_LT(RotationAngleBetween(
                    fbx::EulerToMatrix(euler, fbx::RotationOrder::kEulerXYZ),
                    fed[static_cast<std::size_t>(k)].LocalRotation(index).toRotationMatrix()),
                2e-6)
          << joint << " key " << k;
      // The first key has no predecessor, so only its rotation is checked.
      if (k == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // The joints turn by 25 and 23 degrees a frame. A missed whole turn would show as a step
        // of over 300 degrees and a badly chosen twin as one of about 180, so 90 separates both
        // from real motion.
        EXPECT_LT(std::abs(axes[c]->KeyAt(k).value - axes[c]->KeyAt(k - 1).value), 90.0)
            << joint << " key " << k << " axis " << c;
      }
    }
  }
}

// ---- frame times, names, empty parts ---------------------------------------------------------

// Frames at 10.000, 10.033, 10.033 and 10.066 s: keys at 0, 0.033 and 0.066 s, the third
// frame dropped, the span from 0 to 0.066 s.
TEST(FbxAnimationWriterTest, FramesThatDoNotAdvanceAreDropped) {
  TempDir dir;
  const Skeleton chain = Chain(3);
  FbxAnimationWriter writer(nullptr);
  writer.Begin(dir.path().string(), "times");
  const double times[] = {10.000, 10.033, 10.033, 10.066};
  for (int i = 0; i < 4; ++i) writer.AddFrame(chain, MovingPose(chain, i), times[i]);
  // NaN compares false with every number, so a check of the form "time <= last" would let it pass.
  // The frame has to be dropped like the repeated one, without an exception, which the count of
  // three keys below confirms.
  writer.AddFrame(chain, MovingPose(chain, 9), std::nan(""));
  writer.Save();
  const auto scene = fbx::ReadScene((dir / "times.fbx").string());
  const fbx::AnimCurve* x = Curve(*scene, "joint1", fbx::TransformChannel::kRotation, "X");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->KeyGetCount(), 3);
  EXPECT_EQ(x->KeyAt(0).time, fbx::Time(0));
  // The expected time repeats the subtraction of the first frame's time, because 10.033 - 10.0 is
  // not exactly 0.033 in binary and could round to a different tick.
  EXPECT_EQ(x->KeyAt(1).time, Seconds(10.033 - 10.0));
  EXPECT_EQ(x->KeyAt(2).time, Seconds(10.066 - 10.0));
  // The second key is the second frame's pose, not the dropped third's.
  const fbx::AnimCurve* t = Curve(*scene, "joint0", fbx::TransformChannel::kTranslation, "X");
  EXPECT_EQ(t->KeyAt(1).value, static_cast<float>(MovingPose(chain, 1).LocalTranslation(0).x()));
  // The root moves 0.01 in X per frame, so the keys hold 0, 0.01 and 0.03; a value of 0.02 would
  // mean that the dropped frame had been used.
  EXPECT_EQ(t->KeyAt(2).value, static_cast<float>(MovingPose(chain, 3).LocalTranslation(0).x()));
  const fbx::TimeSpan span = scene->GetCurrentAnimationStack()->GetLocalTimeSpan();
  EXPECT_EQ(span.GetStart(), fbx::Time(0));
  EXPECT_EQ(span.GetStop(), Seconds(10.066 - 10.0));
}

// An empty name becomes the local time, "%Y%m%d_%H%M%S".
TEST(FbxAnimationWriterTest, EmptyNameIsTheLocalTime) {
  TempDir dir;
  const Skeleton chain = Chain(2);
  FbxAnimationWriter writer(nullptr);
  // The clock is read before and after the save, so the time in the name can be checked against a
  // range without fixing the clock.
  const std::time_t before = std::time(nullptr);
  WriteTake(writer, dir.path(), "", chain, 2);
  const std::time_t after = std::time(nullptr);
  const std::vector<std::string> files = FilesIn(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string& file = files[0];
  // Eight digits of date, an underscore and six digits of time make 15 characters, and ".fbx" adds
  // 4.
  ASSERT_EQ(file.size(), 19u) << file;
  EXPECT_EQ(file.substr(15), ".fbx");
  std::tm parsed{};
  ASSERT_NE(strptime(file.substr(0, 15).c_str(), "%Y%m%d_%H%M%S", &parsed), nullptr) << file;
  // The parsed text does not say whether daylight saving time applies. With -1 mktime works that
  // out itself; the 0 left from the initialisation would put the result an hour off in summer.
  parsed.tm_isdst = -1;
  const std::time_t named = std::mktime(&parsed);
  EXPECT_GE(named, before - 1);
  EXPECT_LE(named, after + 1);
}

struct MeshlessCase {
  std::string label;
  // Null and a mesh without vertices stand for the same thing here and must give the same file and
  // the same log line.
  std::shared_ptr<const SkinMesh> mesh;
};

void PrintTo(const MeshlessCase& c, std::ostream* os) { *os << c.label; }

class FbxAnimationWriterMeshlessTest : public ::testing::TestWithParam<MeshlessCase> {};

// Without a mesh (or with one of no vertex) the file holds "Armature" and the joints only,
// and "No skin mesh to export" is logged once, at the first frame.
TEST_P(FbxAnimationWriterMeshlessTest, WritesTheArmatureOnly) {
  TempDir dir;
  const Skeleton chain = Chain(4);
  // The capture is set up before the writer exists, so it sees everything the writer logs from its
  // construction on.
  testing::LogCapture log;
  FbxAnimationWriter writer(GetParam().mesh);
  writer.Begin(dir.path().string(), "bare");
  writer.AddFrame(chain, MovingPose(chain, 0), 0.0);
  EXPECT_EQ(log.Count("info|No skin mesh to export"), 1);
  writer.AddFrame(chain, MovingPose(chain, 1), kFrameSeconds);
  writer.Save();
  EXPECT_EQ(log.Count("info|No skin mesh to export"), 1);
  const auto scene = fbx::ReadScene((dir / "bare.fbx").string());
  EXPECT_TRUE(scene->meshes().empty());
  // "Armature" and the four joints make five; the scene's root node is not part of this list.
  ASSERT_EQ(scene->nodes().size(), 5u);
  EXPECT_EQ(scene->nodes()[0]->GetName(), "Armature");
  EXPECT_EQ(scene->nodes()[0]->GetParent(), scene->GetRootNode());
  // The root has "Armature" as its single child, so no mesh node was placed beside it either.
  EXPECT_EQ(scene->GetRootNode()->GetChildCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Meshes,
                         FbxAnimationWriterMeshlessTest,
                         ::testing::Values(MeshlessCase{"NoMesh", nullptr},
                                           MeshlessCase{"MeshWithoutVertices",
                                                        std::make_shared<const SkinMesh>()}),
                         quorvel::testing::CaseLabel());

// A Begin during a take is ignored as a whole rather than refused with an exception: its folder
// and name are dropped too, and the frames go to one.fbx in the first folder.
TEST(FbxAnimationWriterTest, SecondBeginWhileBegunChangesNothing) {
  TempDir first;
  TempDir second;
  const Skeleton chain = Chain(2);
  FbxAnimationWriter writer(nullptr);
  writer.Begin(first.path().string(), "one");
  writer.Begin(second.path().string(), "two");
  writer.AddFrame(chain, MovingPose(chain, 0), 0.0);
  writer.Save();
  EXPECT_EQ(FilesIn(first.path()), std::vector<std::string>{"one.fbx"});
  EXPECT_TRUE(FilesIn(second.path()).empty());
}

// A skeleton of no joint: "Armature" and, with a mesh, the mesh node with a skin of no
// cluster; the mesh keeps its vertices.
TEST(FbxAnimationWriterTest, SkeletonWithoutJoints) {
  TempDir dir;
  const Skeleton empty;
  auto mesh = std::make_shared<SkinMesh>();
  for (const Vec& p : {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}) {
    SkinVertex v;
    v.position = p.cast<float>();
    v.normal = Eigen::Vector3f::UnitZ();
    mesh->vertices.push_back(v);
  }
  mesh->indices = {0, 1, 2};
  FbxAnimationWriter writer(mesh);
  writer.Begin(dir.path().string(), "empty");
  // The pose has no joints either, so these two frames carry nothing but their times.
  writer.AddFrame(empty, SkeletonPose(empty), 0.0);
  writer.AddFrame(empty, SkeletonPose(empty), kFrameSeconds);
  writer.Save();
  const auto scene = fbx::ReadScene((dir / "empty.fbx").string());
  ASSERT_NE(FindNode(*scene, "Armature"), nullptr);
  // The armature is written even with nothing to put under it.
  EXPECT_EQ(FindNode(*scene, "Armature")->GetChildCount(), 0);
  ASSERT_NE(FindNode(*scene, "QVMesh"), nullptr);
  ASSERT_EQ(scene->meshes().size(), 1u);
  const fbx::Mesh& written = *scene->meshes()[0];
  EXPECT_EQ(written.GetName(), "Mesh");
  EXPECT_EQ(written.GetControlPointsCount(), 3);
  EXPECT_EQ(written.GetPolygonCount(), 1);
  ASSERT_EQ(written.GetDeformerCount(fbx::DeformerType::kSkin), 1);
  // The cast is valid because the deformer was asked for by the skin type, and the count asserted
  // above shows that there is one.
  EXPECT_EQ(static_cast<const fbx::Skin*>(written.GetDeformer(0, fbx::DeformerType::kSkin))
                ->GetClusterCount(),
            0);
  ImportedFbxScene imported((dir / "empty.fbx").string());
  EXPECT_EQ(imported.skeleton.JointCount(), 0u);
  ASSERT_EQ(imported.mesh.vertices.size(), 3u);
  EXPECT_EQ(imported.mesh.vertices[1].position, Eigen::Vector3f(1, 0, 0));
  // Two frames make one step. With no joint there is no joint curve to take the length from, so
  // the span has to come from the frame times.
  EXPECT_EQ(imported.frame_count, 1);
}

// A Save right after Begin writes the scene without armature, mesh or time span.
TEST(FbxAnimationWriterTest, SaveWithoutFramesWritesAnEmptyScene) {
  TempDir dir;
  // A mesh is given on purpose: that none is found in the file shows that it enters the scene with
  // the first frame, not with Begin or Save.
  FbxAnimationWriter writer(
      std::make_shared<const SkinMesh>(testing::SyntheticSkin(testing::SyntheticRig().Build(), 3)));
  writer.Begin(dir.path().string(), "nothing");
  writer.Save();
  EXPECT_FALSE(writer.IsBegun());
  const auto scene = fbx::ReadScene((dir / "nothing.fbx").string());
  EXPECT_TRUE(scene->nodes().empty());
  EXPECT_TRUE(scene->meshes().empty());
  // The stack and its layer are there even in a scene without frames, so a reader finds an
  // animation, although one of zero length.
  ASSERT_NE(scene->GetCurrentAnimationStack(), nullptr);
  EXPECT_EQ(scene->GetCurrentAnimationStack()->GetName(), "AnimStack");
  EXPECT_EQ(scene->GetCurrentAnimationStack()->GetMember(0)->GetName(), "BaseLayer");
  EXPECT_EQ(scene->GetCurrentAnimationStack()->GetLocalTimeSpan().GetStop(), fbx::Time(0));
}

// An idle writer accepts both calls without an exception, so callers need not ask IsBegun first. A
// frame given before Begin is lost; it does not start a take.
TEST(FbxAnimationWriterTest, SaveOrAddFrameBeforeBeginDoNothing) {
  TempDir dir;
  const Skeleton chain = Chain(2);
  FbxAnimationWriter writer(nullptr);
  writer.AddFrame(chain, MovingPose(chain, 0), 0.0);
  EXPECT_NO_THROW(writer.Save());
  EXPECT_FALSE(writer.IsBegun());
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// After a Save the next Begin makes a new scene: the second take holds its own frames only.
TEST(FbxAnimationWriterTest, BegunAgainAfterSaveStartsANewScene) {
  TempDir dir;
  const Skeleton chain = Chain(3);
  FbxAnimationWriter writer(nullptr);
  // The two takes have different starts and lengths, so anything carried over shows: measured from
  // the first take's 3 s, the second would end after about 17 s instead of 0.067 s.
  WriteTake(writer, dir.path(), "one", chain, 5, 3.0);
  WriteTake(writer, dir.path(), "two", chain, 3, 20.0);
  const auto one = fbx::ReadScene((dir / "one.fbx").string());
  const auto two = fbx::ReadScene((dir / "two.fbx").string());
  EXPECT_EQ(Curve(*one, "joint2", fbx::TransformChannel::kRotation, "Y")->KeyGetCount(), 5);
  EXPECT_EQ(Curve(*two, "joint2", fbx::TransformChannel::kRotation, "Y")->KeyGetCount(), 3);
  // "Armature" and three joints make four; nodes kept from the first take would raise the count.
  EXPECT_EQ(two->nodes().size(), 4u);
  EXPECT_EQ(two->GetCurrentAnimationStack()->GetLocalTimeSpan().GetStop(),
            Seconds(20.0 + 2 * kFrameSeconds - 20.0));
}

// ---- failures -------------------------------------------------------------------------------

// A save to a folder that is a regular file throws naming the path, logs, leaves nothing
// behind, and the writer takes a fresh Begin: the next take holds only its own frames.
TEST(FbxAnimationWriterTest, FailedSaveThrowsAndTheNextBeginStartsAfresh) {
  TempDir dir;
  // Using a regular file as the folder makes the save fail for any user, even one whom file
  // permissions would not stop.
  testing::WriteFile(dir / "blocker", "not a folder");
  const Skeleton chain = Chain(3);
  testing::LogCapture log;
  FbxAnimationWriter writer(nullptr);
  writer.Begin((dir / "blocker").string(), "take");
  // Six frames are fed here and two to the take after the failure, so keys left over from this
  // scene would change the count at the end.
  for (int f = 0; f < 6; ++f) writer.AddFrame(chain, MovingPose(chain, f), f * kFrameSeconds);
  const std::string message = Thrown([&] { writer.Save(); });
  const std::string path = (dir / "blocker" / "take.fbx").string();
  EXPECT_EQ(message, "cannot write " + path + ": Not a directory");
  // The failure is both logged and thrown, and the log line carries the same message, once.
  EXPECT_EQ(log.Count("error|FBX Exporter init failed: " + message), 1) << log.Text();
  EXPECT_FALSE(writer.IsBegun());
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"blocker"});

  WriteTake(writer, dir.path(), "next", chain, 2, 100.0);
  const auto scene = fbx::ReadScene((dir / "next.fbx").string());
  EXPECT_EQ(Curve(*scene, "joint1", fbx::TransformChannel::kRotation, "Z")->KeyGetCount(), 2);
  EXPECT_EQ(scene->GetCurrentAnimationStack()->GetLocalTimeSpan().GetStop(),
            Seconds(100.0 + kFrameSeconds - 100.0));
}

// The file is written under a temporary name and renamed: when the system refuses the writing,
// the error says why and a file already under the final name keeps its bytes.
class FbxAnimationWriterFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

TEST_P(FbxAnimationWriterFaultTest, FailedSaveNamesTheReasonAndLeavesTheOldFileWhole) {
  TempDir dir;
  const Skeleton chain = Chain(3);
  FbxAnimationWriter writer(nullptr);
  const std::string path = WriteTake(writer, dir.path(), "take", chain, 4);
  const std::string before = testing::ReadFile(path);
  writer.Begin(dir.path().string(), "take");
  // This take has one frame with another pose, so its bytes would differ from those of the first
  // file if it replaced it even in part.
  writer.AddFrame(chain, MovingPose(chain, 7), 0.0);
  // The fault is aimed at the final path with ".tmp" added, so this test depends on the writer
  // using exactly that temporary name. The message still names the final path, the one the caller
  // knows.
  EXPECT_EQ(testing::ThrownWithWriteFault(GetParam(), path + ".tmp", [&] { writer.Save(); }),
            "cannot write " + path + ": " + GetParam().reason);
  EXPECT_EQ(testing::ReadFile(path), before);
  EXPECT_FALSE(writer.IsBegun());
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         FbxAnimationWriterFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

TEST(FbxAnimationWriterTest, DestructorSavesABegunWriter) {
  TempDir dir;
  const Skeleton chain = Chain(2);
  {
    FbxAnimationWriter writer(nullptr);
    writer.Begin(dir.path().string(), "kept");
    writer.AddFrame(chain, MovingPose(chain, 0), 1.0);
    writer.AddFrame(chain, MovingPose(chain, 1), 1.5);
  }
  // The file can be read here because leaving the block has destroyed the writer, and the
  // destructor did the saving. Frames at 1.0 and 1.5 s give a span that ends at 0.5 s.
  const auto scene = fbx::ReadScene((dir / "kept.fbx").string());
  EXPECT_EQ(scene->GetCurrentAnimationStack()->GetLocalTimeSpan().GetStop(), Seconds(0.5));
  // Begun but without a frame (no armature): nothing to save.
  {
    // The destructor differs from an explicit Save here: Save without frames writes an empty
    // scene, while the destructor writes no file at all.
    FbxAnimationWriter writer(nullptr);
    writer.Begin(dir.path().string(), "unused");
  }
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"kept.fbx"});
}

// A job that fails half-way discards its scene: the earlier file under the name keeps its bytes
// through the destructor, and the writer takes a fresh Begin.
TEST(FbxAnimationWriterTest, DiscardedWriterLeavesTheEarlierFileAndSavesNothing) {
  TempDir dir;
  const Skeleton chain = Chain(3);
  FbxAnimationWriter writer(nullptr);
  const std::string path = WriteTake(writer, dir.path(), "take", chain, 4);
  const std::string before = testing::ReadFile(path);
  {
    // This second writer aims at the file that is already there. Its destructor runs at the end of
    // the block and would replace that file if Discard had left the scene in place.
    FbxAnimationWriter half(nullptr);
    half.Begin(dir.path().string(), "take");
    half.AddFrame(chain, MovingPose(chain, 7), 0.0);
    half.Discard();
    EXPECT_FALSE(half.IsBegun());
    half.Discard();  // idle: nothing to drop
  }
  EXPECT_EQ(testing::ReadFile(path), before);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"take.fbx"});
  writer.Begin(dir.path().string(), "take");
  writer.AddFrame(chain, MovingPose(chain, 1), 0.0);
  writer.Discard();
  // The writer is used again straight after Discard. The two keys counted below are those of this
  // take; the discarded frame would have made a third.
  WriteTake(writer, dir.path(), "after", chain, 2);
  const auto scene = fbx::ReadScene((dir / "after.fbx").string());
  EXPECT_EQ(Curve(*scene, "joint1", fbx::TransformChannel::kRotation, "Z")->KeyGetCount(), 2);
}

TEST(FbxAnimationWriterTest, DestructorLogsAFailedSaveInsteadOfThrowing) {
  TempDir dir;
  testing::WriteFile(dir / "blocker", "not a folder");
  const Skeleton chain = Chain(2);
  testing::LogCapture log;
  // The block holds the whole life of the writer, so the destructor runs inside the check. An
  // exception leaving a destructor would normally end the program, which is why the failed save is
  // reported through the log alone.
  EXPECT_NO_THROW({
    FbxAnimationWriter writer(nullptr);
    writer.Begin((dir / "blocker").string(), "lost");
    writer.AddFrame(chain, MovingPose(chain, 0), 0.0);
  });
  EXPECT_NE(log.Text().find("error|FBX Exporter init failed: "), std::string::npos) << log.Text();
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"blocker"});
}

// Every frame after the first must pass a skeleton and pose of the armature's joints.
TEST(FbxAnimationWriterTest, FramesOfAnotherSkeletonAreRefused) {
  TempDir dir;
  const Skeleton three = Chain(3);
  const Skeleton four = Chain(4);
  FbxAnimationWriter writer(nullptr);
  writer.Begin(dir.path().string(), "mixed");
  // The first frame fixes the armature at three joints; later frames are measured against it.
  writer.AddFrame(three, MovingPose(three, 0), 0.0);
  EXPECT_NE(Thrown([&] {
              writer.AddFrame(four, MovingPose(four, 1), 0.1);
            }).find("a skeleton of 4 joints for an armature of 3"),
            std::string::npos);
  // Here the skeleton fits the armature but the pose was made for four joints, so this reaches a
  // second check, on the pose against the skeleton passed with it.
  EXPECT_NE(Thrown([&] {
              writer.AddFrame(three, MovingPose(four, 1), 0.1);
            }).find("a pose of 4 joints for a skeleton of 3"),
            std::string::npos);
  // A refused frame leaves the take open and adds no key: the next good one is accepted, and the
  // curve ends with two keys, at 0 and 0.2 s.
  writer.AddFrame(three, MovingPose(three, 1), 0.2);
  writer.Save();
  const auto scene = fbx::ReadScene((dir / "mixed.fbx").string());
  EXPECT_EQ(Curve(*scene, "joint0", fbx::TransformChannel::kTranslation, "X")->KeyGetCount(), 2);
}

struct BadMeshCase {
  std::string label;
  std::vector<std::uint32_t> indices;
  // A part of the expected error text, so the wording around it may change without breaking the
  // test.
  std::string fragment;
};

void PrintTo(const BadMeshCase& c, std::ostream* os) { *os << c.label; }

class FbxAnimationWriterBadMeshTest : public ::testing::TestWithParam<BadMeshCase> {};

TEST_P(FbxAnimationWriterBadMeshTest, IsRefusedWhenGiven) {
  auto mesh = std::make_shared<SkinMesh>();
  // Four vertices make 0 to 3 the valid indices. Their contents do not matter, since the mesh is
  // refused for its indices.
  mesh->vertices.resize(4);
  mesh->indices = GetParam().indices;
  // The constructor does the checking, so a bad mesh is reported before Begin and before there is
  // anything to save.
  const std::string message = Thrown([&] { FbxAnimationWriter writer(mesh); });
  EXPECT_NE(message.find(GetParam().fragment), std::string::npos) << message;
}

// Each case breaks one rule only: four indices are all in range but do not form whole triangles,
// and {0, 1, 4} is a whole triangle whose last index is one past the end.
INSTANTIATE_TEST_SUITE_P(
    Meshes,
    FbxAnimationWriterBadMeshTest,
    ::testing::Values(
        BadMeshCase{"NotWholeTriangles", {0, 1, 2, 3}, "index count is not a multiple of 3: 4"},
        BadMeshCase{"IndexPastTheVertices", {0, 1, 4}, "index 4 is out of range of 4 vertices"}),
    quorvel::testing::CaseLabel());

struct BadNameCase {
  std::string label;
  std::string name;
};

void PrintTo(const BadNameCase& c, std::ostream* os) { *os << c.label; }

class FbxAnimationWriterBadNameTest : public ::testing::TestWithParam<BadNameCase> {};

// A name that would put the file outside the folder is refused and nothing begins.
TEST_P(FbxAnimationWriterBadNameTest, IsRefused) {
  TempDir dir;
  // The target is a folder inside the temporary one, so a file that escaped through "../" would
  // land in the outer folder, where the listing below would reveal it.
  std::filesystem::create_directories(dir / "out");
  FbxAnimationWriter writer(nullptr);
  const std::string message =
      Thrown([&] { writer.Begin((dir / "out").string(), GetParam().name); });
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // message begins with the text.
  EXPECT_EQ(message.rfind("invalid FBX export name: ", 0), 0u) << message;
  EXPECT_FALSE(writer.IsBegun());
  // The refused Begin leaves the writer idle, and Save on an idle writer does nothing, so neither
  // folder receives a file.
  EXPECT_NO_THROW(writer.Save());
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"out"});
  EXPECT_TRUE(FilesIn(dir / "out").empty());
}

// The length in the last case is needed because a string made from the bare literal would stop at
// the zero character and be just "a". The backslash is refused on every platform, also where it is
// an ordinary character in file names.
INSTANTIATE_TEST_SUITE_P(Names,
                         FbxAnimationWriterBadNameTest,
                         ::testing::Values(BadNameCase{"ParentFolder", "../escape"},
                                           BadNameCase{"SubFolder", "sub/take"},
                                           BadNameCase{"Dot", "."},
                                           BadNameCase{"DotDot", ".."},
                                           BadNameCase{"Backslash", "back\\slash"},
                                           BadNameCase{"Nul", std::string("a\0b", 3)}),
                         quorvel::testing::CaseLabel());

// Writers on two threads and an import on a third all go through the FBX lock; both files
// come back whole.
TEST(FbxAnimationWriterTest, WritersOnSeveralThreads) {
  TempDir dir;
  const Skeleton rig = testing::SyntheticRig().Build();
  const auto mesh = std::make_shared<const SkinMesh>(testing::SyntheticSkin(rig, 5));
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The loop variable is captured by value, since a thread may start after the loop has moved
    // on. The rest is shared by reference: the rig and mesh are only read, and each thread has a
    // writer of its own.
    threads.emplace_back([&, t] {
      FbxAnimationWriter writer(t == 0 ? mesh : nullptr);
      // The takes have 15 and 16 frames, which gives frame counts of 14 and 15 below, so a mix-up
      // of the two files would be noticed.
      WriteTake(writer, dir.path(), "take" + std::to_string(t), rig, 15 + t);
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 3; ++i) ImportedFbxScene(fbx::testing::FixturePath("clip_30fps.fbx"));
  });
  // Joining first makes sure that both files are complete before they are read, and that no thread
  // still uses the locals it holds by reference.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 2; ++t) {
    ImportedFbxScene scene((dir / ("take" + std::to_string(t) + ".fbx")).string());
    EXPECT_EQ(scene.skeleton.JointCount(), rig.JointCount());
    EXPECT_EQ(scene.frame_count, 14 + t);
    EXPECT_EQ(scene.mesh.vertices.size(), t == 0 ? mesh->vertices.size() : 0u);
  }
}

// ---- other readers ---------------------------------------------------------------------------

constexpr int kInteropFrames = 31;

// A 65-joint rig with a skinned mesh, 31 frames at 30 fps starting at 3 s.
struct InteropTake {
  TempDir dir;
  // Members are initialised in the order of their declaration, so the rig has to stay above the
  // mesh that is built from it.
  Skeleton rig = testing::SyntheticRig().Build();
  std::shared_ptr<const SkinMesh> mesh =
      std::make_shared<const SkinMesh>(testing::SyntheticSkin(rig, 21));
  std::string path;

  InteropTake() {
    FbxAnimationWriter writer(mesh);
    // The start of 3 s is not a multiple of the take's own clock start, 0, so the other readers
    // also show whether the file begins at its first frame.
    path = WriteTake(writer, dir.path(), "take", rig, kInteropFrames, 3.0);
  }

  // Joint name to weight, per vertex.
  std::map<std::string, float> Weights(std::size_t vertex) const {
    std::map<std::string, float> weights;
    const SkinVertex& v = mesh->vertices[vertex];
    for (std::size_t s = 0; s < 4; ++s) {
      // Unused slots are skipped, so the map holds just the joints that influence the vertex, and
      // its size can be compared with what another reader reports.
      if (v.joints[s] >= 0) {
        weights[rig.JointAt(static_cast<std::size_t>(v.joints[s])).name] = v.weights[s];
      }
    }
    return weights;
  }
};

Vec JsonVec(const nlohmann::json& v) {
  // Both at() and get throw on a missing or non-numeric entry, so a malformed report fails the
  // test instead of passing for zeros.
  return Vec(v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>());
}

// Blender's importer (run headless by scripts/blender_fbx_report.py) finds the armature with
// the same bones, parents and heads, the mesh with one vertex group per joint and the weights
// written, and an action over the frames keyed; it imports key k at frame k + 1, where the
// bones stand as the pose fed as frame k.
TEST(FbxAnimationWriterInteropTest, BlenderImportsTheTake) {
  const std::string blender = "/usr/bin/blender";
  if (!fbx::testing::FileExists(blender)) GTEST_SKIP() << "Blender is not installed";
  const InteropTake take;
  const std::string report_path = (take.dir / "report.json").string();
  // Blender runs without a window and without the user's settings. The exit code option matters:
  // without it Blender ends with 0 even when the script raises an error. What follows "--" goes to
  // the script: the file to import, the report to write and the frames to sample.
  testing::Subprocess process({blender,
                               "-b",
                               "--factory-startup",
                               "--python-exit-code",
                               "1",
                               "--python",
                               fbx::testing::ScriptPath("blender_fbx_report.py"),
                               "--",
                               take.path,
                               report_path,
                               "1",
                               "16",
                               "31"},
                              {});
  // However long Blender takes on a busy machine, the wait fails only once it has stopped
  // working for a long while.
  const testing::ProcessResult result = testing::WaitWhileRunning(process);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::ifstream in(report_path);
  ASSERT_TRUE(in.good()) << "Blender wrote no report";
  const nlohmann::json report = nlohmann::json::parse(in);
  EXPECT_EQ(report.at("fps").get<double>(), 30.0);

  ASSERT_TRUE(report.at("armatures").contains("Armature")) << report.at("armatures").dump();
  const nlohmann::json& armature = report.at("armatures").at("Armature");
  const nlohmann::json& bones = armature.at("bones");
  // The equal count and the lookup of each name together show that the bones are the joints and
  // nothing more.
  ASSERT_EQ(bones.size(), take.rig.JointCount());
  SkeletonPose rest(take.rig);
  for (std::size_t j = 0; j < take.rig.JointCount(); ++j) {
    const SkeletonJoint& joint = take.rig.JointAt(j);
    SCOPED_TRACE(joint.name);
    ASSERT_TRUE(bones.contains(joint.name));
    const nlohmann::json& bone = bones.at(joint.name);
    // "Armature" is the object that holds the bones, not a bone, so the root joint has no parent
    // here.
    if (joint.parent < 0) {
      EXPECT_TRUE(bone.at("parent").is_null());
    } else {
      EXPECT_EQ(bone.at("parent").get<std::string>(),
                take.rig.JointAt(static_cast<std::size_t>(joint.parent)).name);
    }
    EXPECT_LT((JsonVec(bone.at("head")) - rest.GlobalPosition(static_cast<std::int32_t>(j))).norm(),
              1e-5);
  }
  const nlohmann::json& range = armature.at("action_frame_range");
  ASSERT_EQ(range.size(), 2u);
  // Blender counts from frame 1, so 31 keys fill frames 1 to 31. The take was fed from 3 s, which
  // must not move it along the timeline.
  EXPECT_EQ(range.at(0).get<double>(), 1.0);
  EXPECT_EQ(range.at(1).get<double>(), static_cast<double>(kInteropFrames));
  // These have to be the frames named on the command line above, as the report holds no others.
  // Frame 16 shows the pose fed as frame 15.
  for (const int frame : {1, 16, 31}) {
    SkeletonPose fed = MovingPose(take.rig, frame - 1);
    const nlohmann::json& heads = armature.at("posed_heads").at(std::to_string(frame));
    for (std::size_t j = 0; j < take.rig.JointCount(); ++j) {
      const std::string& name = take.rig.JointAt(j).name;
      EXPECT_LT((JsonVec(heads.at(name)) - fed.GlobalPosition(static_cast<std::int32_t>(j))).norm(),
                1e-4)
          << name << " at Blender frame " << frame;
    }
  }

  ASSERT_TRUE(report.at("meshes").contains("QVMesh")) << report.at("meshes").dump();
  const nlohmann::json& mesh = report.at("meshes").at("QVMesh");
  EXPECT_EQ(mesh.at("parent"), "Armature");
  ASSERT_EQ(mesh.at("vertex_count").get<std::size_t>(), take.mesh->vertices.size());
  EXPECT_EQ(mesh.at("vertex_groups").size(), take.rig.JointCount());
  for (std::size_t v = 0; v < take.mesh->vertices.size(); ++v) {
    const std::map<std::string, float> ours = take.Weights(v);
    const nlohmann::json& theirs = mesh.at("weights").at(v);
    // Equal sizes plus each of our names being found mean that the vertex has no extra influence
    // in Blender.
    ASSERT_EQ(theirs.size(), ours.size()) << "vertex " << v;
    for (const auto& [name, weight] : ours) {
      ASSERT_TRUE(theirs.contains(name)) << "vertex " << v << ", " << name;
      EXPECT_NEAR(theirs.at(name).get<double>(), weight, 1e-6) << "vertex " << v << ", " << name;
    }
  }
}

#ifdef QUORVEL_HAVE_ASSIMP

Eigen::Matrix4d FromAssimp(const aiMatrix4x4& m) {
  Eigen::Matrix4d out;
  for (int r = 0; r < 4; ++r) {
    // Elements are copied one by one by row and column because assimp stores matrices by rows and
    // Eigen by columns; copying the memory as it is would transpose them.
    for (int c = 0; c < 4; ++c) out(r, c) = m[static_cast<unsigned>(r)][static_cast<unsigned>(c)];
  }
  return out;
}

// assimp reads the node tree with the rest transforms, the skin (bones with their weights and
// inverse bind matrices) and one animation whose channels key the poses fed.
TEST(FbxAnimationWriterInteropTest, AssimpReadsTheTake) {
  const InteropTake take;
  Assimp::Importer importer;
  // The importer owns the scene it returns, so it has to live as long as the scene is used. The
  // flags are 0, so no post-processing such as joining equal vertices is done.
  const aiScene* scene = importer.ReadFile(take.path, 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();

  const aiNode* armature = scene->mRootNode->FindNode("Armature");
  ASSERT_NE(armature, nullptr);
  EXPECT_EQ(armature->mParent, scene->mRootNode);
  for (std::size_t j = 0; j < take.rig.JointCount(); ++j) {
    const SkeletonJoint& joint = take.rig.JointAt(j);
    SCOPED_TRACE(joint.name);
    const aiNode* node = scene->mRootNode->FindNode(joint.name.c_str());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::string(node->mParent->mName.C_Str()),
              joint.parent < 0 ? "Armature"
                               : take.rig.JointAt(static_cast<std::size_t>(joint.parent)).name);
    EXPECT_TRUE(FromAssimp(node->mTransformation).isApprox(joint.rest, 1e-6));
  }

  ASSERT_EQ(scene->mNumMeshes, 1u);
  const aiMesh* mesh = scene->mMeshes[0];
  EXPECT_EQ(mesh->mNumFaces, take.mesh->indices.size() / 3);
  // assimp gives every triangle corner its own vertex: find ours by position.
  std::map<std::array<float, 3>, std::size_t> ours_at;
  for (std::size_t v = 0; v < take.mesh->vertices.size(); ++v) {
    const Eigen::Vector3f& p = take.mesh->vertices[v].position;
    // The exact float values serve as the key, which works because positions pass through the file
    // unchanged. If two vertices shared a position, the later one would be kept.
    ours_at[{p.x(), p.y(), p.z()}] = v;
  }
  SkeletonPose rest(take.rig);
  ASSERT_GT(mesh->mNumBones, 0u);
  std::size_t weights_compared = 0;
  for (unsigned b = 0; b < mesh->mNumBones; ++b) {
    const aiBone* bone = mesh->mBones[b];
    const std::string name = bone->mName.C_Str();
    SCOPED_TRACE(name);
    ASSERT_TRUE(take.rig.HasJoint(name));
    const std::int32_t joint = take.rig.JointIndex(name);
    EXPECT_TRUE(
        FromAssimp(bone->mOffsetMatrix).isApprox(RigidInverse(rest.GlobalMatrix(joint)), 1e-6));
    for (unsigned w = 0; w < bone->mNumWeights; ++w) {
      const aiVector3D& p = mesh->mVertices[bone->mWeights[w].mVertexId];
      const auto it = ours_at.find({p.x, p.y, p.z});
      ASSERT_NE(it, ours_at.end());
      // at() throws if assimp gives a bone to a vertex that it does not influence in our mesh, so
      // extra weights fail as well as wrong ones.
      EXPECT_NEAR(bone->mWeights[w].mWeight, take.Weights(it->second).at(name), 1e-6);
      ++weights_compared;
    }
  }
  // Each triangle corner should have at least one weight, so fewer comparisons than corners would
  // mean that some vertices came back without a skin.
  EXPECT_GE(weights_compared, take.mesh->indices.size());

  ASSERT_EQ(scene->mNumAnimations, 1u);
  const aiAnimation* animation = scene->mAnimations[0];
  // Times below are divided by this rate to get seconds, so it has to be positive.
  ASSERT_GT(animation->mTicksPerSecond, 0.0);
  // The duration runs from the first key to the last: 30 steps of 1/30 s, which is 1 s for 31
  // frames.
  EXPECT_NEAR(animation->mDuration / animation->mTicksPerSecond,
              (kInteropFrames - 1) * kFrameSeconds,
              1e-9);
  ASSERT_EQ(animation->mNumChannels, take.rig.JointCount());
  std::vector<SkeletonPose> fed;
  // The poses are made once, ahead of the loop, because each channel goes through all of them
  // again.
  for (int f = 0; f < kInteropFrames; ++f) fed.push_back(MovingPose(take.rig, f));
  for (unsigned c = 0; c < animation->mNumChannels; ++c) {
    const aiNodeAnim* channel = animation->mChannels[c];
    const std::string name = channel->mNodeName.C_Str();
    SCOPED_TRACE(name);
    ASSERT_TRUE(take.rig.HasJoint(name));
    const std::int32_t joint = take.rig.JointIndex(name);
    ASSERT_EQ(channel->mNumPositionKeys, static_cast<unsigned>(kInteropFrames));
    ASSERT_EQ(channel->mNumRotationKeys, static_cast<unsigned>(kInteropFrames));
    for (int k = 0; k < kInteropFrames; ++k) {
      const aiVectorKey& position = channel->mPositionKeys[k];
      const aiQuatKey& rotation = channel->mRotationKeys[k];
      EXPECT_NEAR(position.mTime / animation->mTicksPerSecond, k * kFrameSeconds, 1e-9);
      const SkeletonPose& pose = fed[static_cast<std::size_t>(k)];
      EXPECT_LT((Vec(position.mValue.x, position.mValue.y, position.mValue.z) -
                 pose.LocalTranslation(joint))
                    .norm(),
                1e-6)
          << "key " << k;
      // Eigen's constructor takes w first, although it stores the components as x, y, z, w.
      const Eigen::Quaterniond q(
          rotation.mValue.w, rotation.mValue.x, rotation.mValue.y, rotation.mValue.z);
      // The angular distance treats q and -q as the same rotation, so the sign assimp chooses does
      // not matter.
      EXPECT_LT(q.angularDistance(pose.LocalRotation(joint)), 1e-5) << "key " << k;
    }
  }
}

#else

// The same test name is kept in builds without assimp, so the run reports it as skipped instead of
// leaving it out unnoticed.
TEST(FbxAnimationWriterInteropTest, AssimpReadsTheTake) {
  GTEST_SKIP() << "assimp is not installed (libassimp-dev)";
}

#endif

}  // namespace
}  // namespace quorvel
