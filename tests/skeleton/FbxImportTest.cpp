/*
 * Checks the FBX import by loading files and comparing the resulting skeleton, skin mesh and clock
 * with known answers. The answers come either from JSON reports of what Blender reads in the same
 * file, or from small ASCII documents written on the spot, whose numbers can be worked out by
 * hand. Tests get a path from a fixture or a temporary directory, build a scene from it and then
 * read the scene's fields, so the import is finished before the first check. Joints are tied to
 * mesh vertices by index, so the order of joints matters to both halves. Failure cases also probe
 * the shared FBX mutex, which must be free once an import has thrown.
 */
#include "skeleton/FbxLock.h"
#include "skeleton/ImportedFbxScene.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>

namespace quorvel {
namespace {

using fbx::testing::AsciiDocument;
using fbx::testing::FixturePath;
using fbx::testing::Orthonormal;
using fbx::testing::ReadReport;
using fbx::testing::ReportMatrix;
using fbx::testing::RotationAngleBetween;
using fbx::testing::WriteTextFile;
using testing::Thrown;
using Vec = Eigen::Vector3d;

// Largest distance allowed between an imported position and Blender's: a hundredth of a
// millimetre.
constexpr double kToleranceM = 1e-5;
constexpr double kToleranceRad = 1e-4;

// ---- rigs against Blender ---------------------------------------------------------------------

struct RigFixture {
  std::string label;
  std::string fbx;
  std::string report;
  std::size_t joints;
  // Multiplied by the joint's distance from the origin and added to the fixed tolerance. With
  // 2e-6, a joint 10 m out may differ by 1e-5 + 2e-5 = 3e-5 m; with 0 just the fixed part is left.
  double relative_tolerance;  // Blender's importer keeps bone heads in 32-bit floats
};

class FbxRigTest : public ::testing::TestWithParam<RigFixture> {};

// Joint names, parents and rest transforms match what Blender reports for the same file.
TEST_P(FbxRigTest, JointsMatchBlender) {
  const RigFixture& f = GetParam();
  // Skipping returns from the test body here, so a machine without the file reports a skip and not
  // a failed import.
  if (!fbx::testing::FileExists(f.fbx)) GTEST_SKIP() << f.fbx << " is not installed";
  ImportedFbxScene scene(f.fbx);
  const nlohmann::json nodes = ReadReport(f.report).at("nodes");
  // Both sizes are asserted before the loop, because a wrong count would make the per-joint
  // comparison meaningless.
  ASSERT_EQ(scene.skeleton.JointCount(), f.joints);
  ASSERT_EQ(scene.joint_nodes.size(), f.joints);
  // Straight after an import the current pose is taken to be the rest pose. The test works on a
  // copy, so its queries go to a local object and not to the scene.
  SkeletonPose rest = *scene.current_pose;
  for (std::size_t j = 0; j < scene.skeleton.JointCount(); ++j) {
    const SkeletonJoint& joint = scene.skeleton.JointAt(j);
    SCOPED_TRACE(joint.name);
    // Has to stop the test, since the at() below throws on a missing key.
    ASSERT_TRUE(nodes.contains(joint.name));
    const nlohmann::json& entry = nodes.at(joint.name);
    // Parents come before children; a root hangs from the armature object in Blender.
    if (joint.parent >= 0) {
      // With this order one forward pass over the joints can build global transforms, as the
      // parent's is ready when a child needs it.
      EXPECT_LT(joint.parent, static_cast<std::int32_t>(j));
      EXPECT_EQ(scene.skeleton.JointAt(static_cast<std::size_t>(joint.parent)).name,
                entry.at("parent").get<std::string>());
    } else {
      // Catches a joint that lost its parent. Blender would then name another joint here, and the
      // skeleton would know that name. The report must give a string for roots too, or get()
      // throws.
      EXPECT_FALSE(scene.skeleton.HasJoint(entry.at("parent").get<std::string>()));
    }
    // Rest transforms carry no scale.
    EXPECT_NEAR(joint.rest.topLeftCorner(3, 3).determinant(), 1.0, 1e-9);
    // The report's matrix is global, so the joint's local rest transform cannot be compared with
    // it directly; the pose first chains it with those of its ancestors.
    const Eigen::Matrix4d world = ReportMatrix(entry.at("world"));
    const Eigen::Matrix4d global = rest.GlobalMatrix(static_cast<std::int32_t>(j));
    const Vec expected = world.topRightCorner(3, 1);
    EXPECT_LT((global.topRightCorner(3, 1) - expected).norm(),
              kToleranceM + f.relative_tolerance * expected.norm());
    // The rotation error is measured as a single angle, so one tolerance covers it whatever the
    // axis. Only the report's block goes through Orthonormal; the importer's is used as it stands,
    // which means leftover scale is not hidden on our side.
    EXPECT_LT(
        RotationAngleBetween(global.topLeftCorner(3, 3), Orthonormal(world.topLeftCorner(3, 3))),
        kToleranceRad);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    FbxRigTest,
    ::testing::Values(
        RigFixture{"HumanoidYUpCentimetres",
                   FixturePath("humanoid_yup_cm.fbx"),
                   "humanoid_yup_cm.json",
                   25,
                   0},
        RigFixture{
            "HumanoidZUpMetres", FixturePath("humanoid_zup_m.fbx"), "humanoid_zup_m.json", 25, 0},
        RigFixture{
            "TwoMeshes", FixturePath("humanoid_two_meshes.fbx"), "humanoid_two_meshes.json", 25, 0},
        RigFixture{"Clip", FixturePath("clip_30fps.fbx"), "clip_30fps.json", 25, 0},
        RigFixture{"OlderBlender",
                   fbx::testing::AssimpModelPath("huesitos.fbx"),
                   "blender_reads_huesitos.json",
                   11,
                   2e-6}),
    testing::CaseLabel());

TEST(FbxImportTest, JointsInDepthFirstOrderBelowTheArmatureNull) {
  const ImportedFbxScene scene = ImportFbxScene(FixturePath("humanoid_yup_cm.fbx"));
  // Indices 0, 1 and 6 pin the order of the walk. Skin vertices and inverse bind matrices refer to
  // joints by these numbers, so a different order would change their meaning.
  EXPECT_EQ(scene.skeleton.JointAt(0).name, "mixamorig:Hips");
  EXPECT_EQ(scene.skeleton.JointAt(0).parent, -1);
  EXPECT_EQ(scene.skeleton.JointAt(1).name, "mixamorig:Spine");
  EXPECT_EQ(scene.skeleton.JointAt(6).name, "mixamorig:HeadTop_End");
  // The node pointer is followed after the import has returned, so the scene has to keep the FBX
  // nodes alive and valid. The armature is a parent node in the file but yields no joint, which is
  // why joint 0 has parent -1.
  EXPECT_EQ(scene.joint_nodes[0]->GetParent()->GetName(), "Armature");
  // Metres per file unit: in this centimetre file 100 units become 1 m.
  EXPECT_DOUBLE_EQ(scene.unit_factor, 0.01);
}

// Imports from several threads take turns on the FBX lock and all succeed.
TEST(FbxImportTest, ConcurrentImportsTakeTurns) {
  std::vector<std::thread> threads;
  // Four threads add to this counter, so it must be atomic. It is captured by reference and must
  // outlive them, which the joins below ensure.
  std::atomic<int> joints{0};
  for (int i = 0; i < 4; ++i) {
    // The loop variable is captured by value, since it changes while the thread is running; a
    // reference could make a thread pick the wrong file.
    threads.emplace_back([&joints, i] {
      const ImportedFbxScene scene(
          FixturePath(i % 2 == 0 ? "clip_30fps.fbx" : "humanoid_zup_m.fbx"));
      joints += static_cast<int>(scene.skeleton.JointCount());
    });
  }
  for (std::thread& t : threads) t.join();
  // Two threads load each of the two files, and both files have 25 joints, so the total is 100.
  EXPECT_EQ(joints.load(), 4 * 25);
}

// ---- meshes against Blender -------------------------------------------------------------------

// Vertex positions (rest pose, metres) and weights per vertex match Blender's vertex groups,
// normalised; vertices with more than four influences keep their four largest.
void ExpectMeshMatchesBlender(const ImportedFbxScene& scene,
                              const nlohmann::json& report,
                              const std::vector<std::string>& mesh_names) {
  // Start of the current mesh in the merged vertex array, while triangles_before does the same for
  // triangles. Both grow after each mesh, so mesh_names must list the meshes in the order in which
  // the import merged them.
  std::size_t base = 0;
  std::size_t triangles_before = 0;
  for (const std::string& name : mesh_names) {
    SCOPED_TRACE(name);
    const nlohmann::json& entry = report.at("meshes").at(name);
    // Blender lists vertices in the mesh's own space; this matrix carries them to the world space
    // in which the imported positions are given.
    const Eigen::Matrix4d world = ReportMatrix(report.at("nodes").at(name).at("world"));
    const nlohmann::json& vertices = entry.at("vertices");
    const nlohmann::json& weights = entry.at("weights");
    // Guards the indexing below: the merged array must have room for this mesh after the earlier
    // ones.
    ASSERT_LE(base + vertices.size(), scene.mesh.vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      const SkinVertex& v = scene.mesh.vertices[base + i];
      const Eigen::Vector4d co(vertices[i][0].get<double>(),
                               vertices[i][1].get<double>(),
                               vertices[i][2].get<double>(),
                               1.0);
      EXPECT_LT((v.position.cast<double>() - (world * co).head<3>()).norm(), kToleranceM)
          << "vertex " << i;
      // Blender's groups, four largest, normalised.
      std::vector<std::pair<std::string, double>> groups;
      for (const auto& [bone, w] : weights[i].items()) {
        // Tiny weights go before the four largest are chosen and before the sum is taken.
        // Filtering later would leave the sum, and so every normalised weight, slightly different.
        if (w.get<double>() >= 1e-5) groups.emplace_back(bone, w.get<double>());
      }
      // A stable sort leaves equal weights in the report's order, so a tie at the fourth place is
      // cut the same way on each run.
      std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.second > b.second;
      });
      if (groups.size() > 4) groups.resize(4);
      // Sum of the kept weights only, so that they add up to 1 again. For a vertex without groups
      // it stays 0, but then the loop that divides by it has no rounds.
      double sum = 0;
      for (const auto& g : groups) sum += g.second;
      std::map<std::string, double> expected;
      for (const auto& g : groups) expected[g.first] = g.second / sum;
      // Compared by joint name and not slot by slot, because the list above is sorted by weight
      // while the imported slots need not be.
      std::map<std::string, double> ours;
      for (int slot = 0; slot < 4; ++slot) {
        // A negative joint marks an unused slot, whose weight must be exactly zero so that it adds
        // nothing when skinning sums over the four slots.
        if (v.joints[slot] < 0) {
          EXPECT_EQ(v.weights[slot], 0.0f);
          continue;
        }
        ours[scene.skeleton.JointAt(static_cast<std::size_t>(v.joints[slot])).name] +=
            v.weights[slot];
      }
      // The sizes must agree first. The next line looks names up with operator[], which inserts 0
      // for a missing joint, and it would not notice a surplus joint on our side.
      ASSERT_EQ(ours.size(), expected.size()) << "vertex " << i;
      for (const auto& [bone, w] : expected) EXPECT_NEAR(ours[bone], w, 1e-6) << bone;
      // Only the length is checked here, not the direction. A zero normal is accepted, since it
      // cannot be normalised.
      if (v.normal.squaredNorm() > 0) {
        EXPECT_NEAR(v.normal.norm(), 1.0f, 1e-5f);
      }
    }
    // This mesh's triangles refer to its own vertices, after those of the meshes before it.
    std::size_t triangles = 0;
    // A polygon with n corners splits into n - 2 triangles: a quad gives 2, a pentagon 3. The
    // sizes are unsigned, so the report's polygons need at least two corners.
    for (const auto& polygon : entry.at("polygons")) triangles += polygon.size() - 2;
    for (std::size_t t = triangles_before; t < triangles_before + triangles; ++t) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t index = scene.mesh.indices[3 * t + static_cast<std::size_t>(k)];
        EXPECT_GE(index, base);
        EXPECT_LT(index, base + vertices.size());
      }
    }
    base += vertices.size();
    triangles_before += triangles;
  }
  // The totals close the account: a mesh that was imported but not named, or a surplus triangle,
  // would pass the loop and show up here.
  EXPECT_EQ(base, scene.mesh.vertices.size());
  EXPECT_EQ(3 * triangles_before, scene.mesh.indices.size());
}

TEST(FbxImportTest, SkinnedMeshMatchesBlender) {
  const ImportedFbxScene scene(FixturePath("humanoid_yup_cm.fbx"));
  ExpectMeshMatchesBlender(scene, ReadReport("humanoid_yup_cm.json"), {"Body"});
  // One inverse bind matrix per joint: the inverse of its rest global transform.
  ASSERT_EQ(scene.mesh.inverse_bind_matrices.size(), scene.skeleton.JointCount());
  SkeletonPose rest = *scene.current_pose;
  for (std::size_t j = 0; j < scene.skeleton.JointCount(); ++j) {
    // Multiplying by the rest global must cancel out, so a skeleton standing at rest leaves a
    // vertex bound at rest where it is.
    EXPECT_TRUE((scene.mesh.inverse_bind_matrices[j] * rest.GlobalMatrix(static_cast<int>(j)))
                    .isIdentity(1e-9));
  }
}

TEST(FbxImportTest, TwoSkinnedMeshesMergeWithOffsetIndices) {
  const ImportedFbxScene scene(FixturePath("humanoid_two_meshes.fbx"));
  // The order of the names is part of the check: the vertices of Upper must come first in the
  // merged arrays, and the indices of Lower must be shifted by their number.
  ExpectMeshMatchesBlender(scene, ReadReport("humanoid_two_meshes.json"), {"Upper", "Lower"});
}

// The vertex with six influences 0.1, 0.2, 0.3, 0.15, 0.15, 0.1 (in cluster order) keeps the
// four largest, normalised, in the order met; a weight of 0.000009 gives no influence.
TEST(FbxImportTest, FourLargestInfluencesAreKept) {
  const ImportedFbxScene scene(FixturePath("humanoid_yup_cm.fbx"));
  const nlohmann::json report = ReadReport("humanoid_yup_cm.json");
  // The vertex with six influences is the third from the end and the one with the tiny weight
  // follows it. The report's count can index the imported array because this file has a single
  // mesh, which starts at 0.
  const std::size_t six = report.at("meshes").at("Body").at("vertices").size() - 3;
  const SkinVertex& v = scene.mesh.vertices[six];
  std::map<std::string, float> kept;
  for (int slot = 0; slot < 4; ++slot) {
    ASSERT_GE(v.joints[slot], 0);
    kept[scene.skeleton.JointAt(static_cast<std::size_t>(v.joints[slot])).name] = v.weights[slot];
  }
  // Four entries in a map keyed by name mean that the four slots hold four different joints.
  EXPECT_EQ(kept.size(), 4u);
  // The kept weights sum to 0.2 + 0.3 + 0.15 + 0.15 = 0.8, so this one becomes 0.25 and the next
  // 0.375. The two influences of 0.1 are gone.
  EXPECT_NEAR(kept["mixamorig:Spine1"], 0.2f / 0.8f, 1e-6);
  EXPECT_NEAR(kept["mixamorig:Spine2"], 0.3f / 0.8f, 1e-6);
  EXPECT_NEAR(kept["mixamorig:Neck"], 0.15f / 0.8f, 1e-6);
  EXPECT_NEAR(kept["mixamorig:LeftShoulder"], 0.15f / 0.8f, 1e-6);
  const SkinVertex& tiny = scene.mesh.vertices[six + 1];
  EXPECT_EQ(tiny.joints[1], -1);
  EXPECT_FLOAT_EQ(tiny.weights[0], 1.0f);
}

// A Y-up centimetre file and its Z-up metre twin give the same skeleton and mesh.
TEST(FbxImportTest, UnitAndAxisTwinsGiveTheSameRigAndMesh) {
  const ImportedFbxScene cm(FixturePath("humanoid_yup_cm.fbx"));
  // Both scenes are alive at once on one thread. An import must therefore let go of the FBX lock
  // when it ends and not when the scene is destroyed, or this line would wait forever.
  const ImportedFbxScene m(FixturePath("humanoid_zup_m.fbx"));
  ASSERT_EQ(cm.skeleton.JointCount(), m.skeleton.JointCount());
  for (std::size_t j = 0; j < cm.skeleton.JointCount(); ++j) {
    const SkeletonJoint& a = cm.skeleton.JointAt(j);
    const SkeletonJoint& b = m.skeleton.JointAt(j);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.parent, b.parent);
    EXPECT_TRUE(a.rest.isApprox(b.rest, 1e-6)) << a.name << "\n" << a.rest << "\n" << b.rest;
  }
  ASSERT_EQ(cm.mesh.vertices.size(), m.mesh.vertices.size());
  // Compared exactly: units and axes may move the points, but must not change their order or the
  // way polygons are split.
  EXPECT_EQ(cm.mesh.indices, m.mesh.indices);
  for (std::size_t i = 0; i < cm.mesh.vertices.size(); ++i) {
    EXPECT_LT((cm.mesh.vertices[i].position - m.mesh.vertices[i].position).norm(), 1e-6);
    EXPECT_LT((cm.mesh.vertices[i].normal - m.mesh.vertices[i].normal).norm(), 1e-5);
    EXPECT_EQ(cm.mesh.vertices[i].joints, m.mesh.vertices[i].joints);
  }
}

// ---- clocks, logs and failures ----------------------------------------------------------------

struct ClockCase {
  std::string label;
  std::string file;
  std::uint32_t time_mode;
  // The rate as it appears in the log, kept as text because the log line is compared and not a
  // number.
  std::string fps_text;
  // Whole frames at the rate used for playing, with the fraction cut off. 23 frames at 120 fps
  // last 0.1917 s, which is 5.75 frames at 30 fps and counts as 5; rounding would give 6.
  std::int32_t frame_count;
};

class FbxClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FbxClockTest, TimeModeFrameCountAndLogLines) {
  const ClockCase& c = GetParam();
  // Must exist before the scene, because the log lines are written while the import runs.
  testing::LogCapture log;
  const std::string path = FixturePath(c.file);
  ImportedFbxScene scene(path);
  EXPECT_EQ(scene.time_mode, c.time_mode);
  EXPECT_EQ(scene.frame_count, c.frame_count);
  EXPECT_EQ(scene.current_time, scene.span_start);
  EXPECT_EQ(log.Count("info|FBX frame rate: " + c.fps_text + " fps"), 1) << log.Text();
  EXPECT_EQ(log.Count("info|FBX file imported successfully: " + path), 1) << log.Text();
  // The rate must be positive even for the file without an animation stack, whose frame count is
  // 0.
  EXPECT_GT(scene.FrameRate(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    FbxClockTest,
    ::testing::Values(
        ClockCase{"Fps30", "clip_30fps.fbx", 6, "30", 12},
        ClockCase{"Fps24", "clip_24fps.fbx", 11, "24", 12},
        // A custom rate is played at 30 fps: 12 frames at 15 fps are 24 at 30.
        ClockCase{"Custom15", "clip_custom_15fps.fbx", 6, "30", 24},
        // Motion capture at a custom 120 fps: 23 keyed frames are 5.75 frames at 30 fps.
        ClockCase{"MocapCustom120", "mocap_cmu_120fps.fbx", 6, "30", 5},
        // Without an animation stack: no frames, the rate of the file's mode.
        ClockCase{"NoStack", "humanoid_yup_cm.fbx", 11, "24", 0}),
    testing::CaseLabel());

TEST(FbxImportTest, NtscRateLogsWithSixDigits) {
  testing::TempDir dir;
  const std::string path = WriteTextFile(
      dir, "ntsc.fbx", AsciiDocument("", "", "\t\tP: \"TimeMode\", \"enum\", \"\", \"\",9\n"));
  testing::LogCapture log;
  const ImportedFbxScene scene(path);
  EXPECT_EQ(scene.time_mode, 9u);
  // The NTSC rate is 30000/1001 = 29.97003 fps, and six significant digits print it as 29.97.
  EXPECT_EQ(log.Count("info|FBX frame rate: 29.97 fps"), 1) << log.Text();
  // A document without objects is a valid input: it gives an empty skeleton and mesh, not an
  // error.
  EXPECT_EQ(scene.skeleton.JointCount(), 0u);
  EXPECT_TRUE(scene.mesh.vertices.empty());
  EXPECT_TRUE(scene.mesh.inverse_bind_matrices.empty());
}

TEST(FbxImportTest, DefaultTimeModeBecomesThirty) {
  testing::TempDir dir;
  const std::string path = WriteTextFile(
      dir, "default.fbx", AsciiDocument("", "", "\t\tP: \"TimeMode\", \"enum\", \"\", \"\",0\n"));
  const ImportedFbxScene scene(path);
  // The scene holds the mode after the default has been resolved, so the 0 written in the file is
  // not seen here.
  EXPECT_EQ(scene.time_mode, 6u);
  EXPECT_DOUBLE_EQ(scene.FrameRate(), 30.0);
}

struct FailureCase {
  std::string label;
  // A function and not a ready path, because the file has to be made in the temporary directory of
  // the running test, which does not exist when the cases are registered.
  std::function<std::string(const testing::TempDir&)> make;  // returns the path
  std::string expected_prefix;                               // followed by text naming the file
};

class FbxImportFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FbxImportFailureTest, ThrowsNamingTheFileAndReleasesTheLock) {
  testing::TempDir dir;
  const std::string path = GetParam().make(dir);
  const std::string message = Thrown([&] { ImportedFbxScene scene(path); });
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(message.rfind(GetParam().expected_prefix, 0), 0u) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
  // The lock is free again.
  std::unique_lock<std::mutex> lock(FbxSdkMutex(), std::try_to_lock);
  // Asks for the lock without waiting. If a failed import kept it, the next import in the process
  // could not get its turn.
  EXPECT_TRUE(lock.owns_lock());
}

// Writes the leading part of a good binary file as a new file in dir and leaves the fixture as it
// is. The fraction must lie between 0 and 1, and the length is rounded down; 0.1 and 0.9 make the
// data end at an early and a late point.
std::string CutFile(const testing::TempDir& dir, const std::string& name, double fraction) {
  auto bytes = fbx::testing::ReadBytes(FixturePath("humanoid_yup_cm.fbx"));
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
  const std::string path = (dir / name).string();
  fbx::testing::WriteBytes(path, bytes);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    FbxImportFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile",
                    [](const testing::TempDir& dir) { return (dir / "absent.fbx").string(); },
                    "Failed to initialize FBX importer: cannot open "},
        FailureCase{
            "NotFbx",
            [](const testing::TempDir& dir) { return WriteTextFile(dir, "notes.fbx", "hello\n"); },
            "Failed to initialize FBX importer: not an FBX file: "},
        FailureCase{"Empty",
                    [](const testing::TempDir& dir) { return WriteTextFile(dir, "empty.fbx", ""); },
                    "Failed to initialize FBX importer: the file is empty: "},
        FailureCase{"TruncatedEarly",
                    [](const testing::TempDir& dir) { return CutFile(dir, "a.fbx", 0.1); },
                    "truncated FBX file "},
        FailureCase{"TruncatedLate",
                    [](const testing::TempDir& dir) { return CutFile(dir, "b.fbx", 0.9); },
                    "truncated FBX file "},
        FailureCase{"OlderThanSeven",
                    [](const testing::TempDir& dir) {
                      auto bytes = fbx::testing::ReadBytes(FixturePath("prop_crate.fbx"));
                      // The version is a little-endian number that starts at byte 23, so its low
                      // byte goes first: 0x17 * 256 + 0xd4 = 5888 + 212 = 6100. The rest of the
                      // file stays as it was, so the refusal must come from the version alone.
                      bytes[23] = 0xd4;  // 6100
                      bytes[24] = 0x17;
                      const std::string path = (dir / "old.fbx").string();
                      fbx::testing::WriteBytes(path, bytes);
                      return path;
                    },
                    "Failed to initialize FBX importer: FBX files older than version 7"},
        FailureCase{"MalformedPolygon",
                    [](const testing::TempDir& dir) {
                      // The last corner of a polygon is stored as its bitwise complement, so -3
                      // stands for 2. The polygon asks for points 0, 1 and 2, but three numbers
                      // make only one point, and the import must refuse the file.
                      return WriteTextFile(
                          dir,
                          "bad.fbx",
                          AsciiDocument("\tGeometry: 3, \"Geometry::M\", \"Mesh\" {\n"
                                        "\t\tVertices: *3 {\n\t\t\ta: 0,0,0\n\t\t}\n"
                                        "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n"
                                        "\t}\n",
                                        ""));
                    },
                    "malformed FBX file "}),
    testing::CaseLabel());

// ---- hand-written rigs and skins --------------------------------------------------------------

std::string Model(int id,
                  const std::string& name,
                  const std::string& kind,
                  const std::string& properties = "") {
  // The id is what connections refer to, and it must be unique within the document. The kind
  // decides the outcome: in these tests LimbNode models become joints, while Null and Mesh models
  // do not.
  return "\tModel: " + std::to_string(id) + ", \"Model::" + name + "\", \"" + kind +
         "\" {\n\t\tProperties70:  {\n" + properties + "\t\t}\n\t}\n";
}

std::string Prop(const std::string& name, const Vec& v) {
  // std::to_string writes six decimals, so 0.2 becomes 0.200000 and anything finer than a
  // millionth is lost. The values used here fit, which is what allows tolerances of 1e-12 further
  // down.
  return "\t\t\tP: \"" + name + "\", \"" + name + "\", \"\", \"A\"," + std::to_string(v.x()) + "," +
         std::to_string(v.y()) + "," + std::to_string(v.z()) + "\n";
}

std::string Parent(int child, int parent) {
  // An object-to-object connection, child first. Parent 0 is the scene root. The same line also
  // attaches a geometry to its mesh, a cluster to its skin and a joint to its cluster.
  return "\tC: \"OO\"," + std::to_string(child) + "," + std::to_string(parent) + "\n";
}

TEST(FbxImportTest, NullBetweenJointsFoldsIntoTheChild) {
  testing::TempDir dir;
  const std::string path = WriteTextFile(
      dir,
      "null.fbx",
      AsciiDocument(
          Model(1, "Hips", "LimbNode", Prop("Lcl Translation", Vec(0, 0, 1))) +
              Model(2,
                    "Offset",
                    "Null",
                    Prop("Lcl Translation", Vec(0.5, 0, 0)) + Prop("Lcl Rotation", Vec(0, 0, 90))) +
              Model(3, "Spine", "LimbNode", Prop("Lcl Translation", Vec(0, 0.2, 0))),
          Parent(1, 0) + Parent(2, 1) + Parent(3, 2),
          fbx::testing::kZUpMetresSettings));
  const ImportedFbxScene scene(path);
  // Two joints from three models: the null yields none, and Spine gets Hips as its parent although
  // the file puts the null between them.
  ASSERT_EQ(scene.skeleton.JointCount(), 2u);
  const SkeletonJoint& spine = scene.skeleton.JointAt(1);
  EXPECT_EQ(spine.parent, 0);
  // The null's offset and turn are in the child's local transform: (0.5, 0, 0) + Rz(90)·(0, 0.2,
  // 0).
  EXPECT_TRUE(spine.rest.topRightCorner(3, 1).isApprox(Vec(0.3, 0, 0), 1e-12))
      << spine.rest.topRightCorner(3, 1).transpose();
  // The null's turn of 90° must reach the child as well; otherwise the position could be right
  // while everything below Spine points the wrong way.
  EXPECT_NEAR(RotationAngleBetween(spine.rest.topLeftCorner(3, 3),
                                   Eigen::AngleAxisd(M_PI / 2, Vec::UnitZ()).toRotationMatrix()),
              0,
              1e-12);
}

TEST(FbxImportTest, JointBelowAScaledNodeKeepsPositionsWithoutScale) {
  testing::TempDir dir;
  const std::string path = WriteTextFile(
      dir,
      "scaled.fbx",
      AsciiDocument(Model(1,
                          "Hips",
                          "LimbNode",
                          Prop("Lcl Scaling", Vec(2, 2, 2)) + Prop("Lcl Rotation", Vec(0, 0, 90))) +
                        Model(2, "Spine", "LimbNode", Prop("Lcl Translation", Vec(1, 0, 0))),
                    Parent(1, 0) + Parent(2, 1)));  // Y up, centimetres
  const ImportedFbxScene scene(path);
  ASSERT_EQ(scene.skeleton.JointCount(), 2u);
  // Hips turned 90° about the file's z and scaled 2: Spine sits 2 cm along the turned x.
  const Eigen::Matrix4d& rest = scene.skeleton.JointAt(1).rest;
  // The parent's scale is multiplied into the child's offset: 1 cm * 2 * 0.01 = 0.02 m. Hips' turn
  // does not show, because the offset is given in the turned frame of Hips.
  EXPECT_TRUE(rest.topRightCorner(3, 1).isApprox(Vec(0.02, 0, 0), 1e-12))
      << rest.topRightCorner(3, 1).transpose();
  EXPECT_TRUE(rest.topLeftCorner(3, 3).isIdentity(1e-12));
  // If the scale of 2 were left in the matrix, the determinant would be 2 * 2 * 2 = 8.
  EXPECT_NEAR(scene.skeleton.JointAt(0).rest.topLeftCorner(3, 3).determinant(), 1.0, 1e-12);
}

TEST(FbxImportTest, TwoJointsOfOneNameFailTheImport) {
  testing::TempDir dir;
  const std::string path =
      WriteTextFile(dir,
                    "twins.fbx",
                    AsciiDocument(Model(1, "Hips", "LimbNode") + Model(2, "Hips", "LimbNode"),
                                  Parent(1, 0) + Parent(2, 1)));
  // Joints are looked up by name, so a name may occur once in a skeleton, even under different
  // parents. The exception raised while joints are added must free the lock too.
  EXPECT_EQ(Thrown([&] { ImportedFbxScene scene(path); }), "Joint already exists: Hips");
  std::unique_lock<std::mutex> lock(FbxSdkMutex(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

// A quad and a pentagon bound to two joints; the clusters' matrices and the joints' rest
// transforms are given per case.
// Files keep a cluster's mesh bind relative to its link: "Transform" is TransformLink⁻¹ times
// the mesh's global bind (here the identity), so for a link at (0, y, 0) it is a move by -y.
std::string SkinnedScene(const std::string& spine_link_y,
                         const std::string& extra_objects = "",
                         const std::string& extra_connections = "",
                         const std::string& weights_hips = "1,0.75,0.5,0.000009,0.00001") {
  // Ids 1 to 7 are taken, so extra objects start at 8. The 21 coordinates make seven points, and
  // the 11 corners form a quad, a five-cornered polygon and one with two corners; the 33 normal
  // values are one normal per corner. weights_hips needs five numbers to match its indexes.
  // spine_link_y is pasted after a minus sign in Transform, so it must be written without a sign:
  // "3" gives -3.
  const std::string objects =
      Model(1, "Hips", "LimbNode") +
      Model(2, "Spine", "LimbNode", Prop("Lcl Translation", Vec(0, 1, 0))) +
      Model(3, "Body", "Mesh") +
      "\tGeometry: 4, \"Geometry::Body\", \"Mesh\" {\n"
      "\t\tVertices: *21 {\n\t\t\ta: 0,0,0, 1,0,0, 1,1,0, 0,1,0, 2,0,0, 2,1,0, 0,2,0\n\t\t}\n"
      "\t\tPolygonVertexIndex: *11 {\n\t\t\ta: 0,1,2,-4, 1,4,5,2,-4, 6,-1\n\t\t}\n"
      "\t\tLayerElementNormal: 0 {\n"
      "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
      "\t\t\tReferenceInformationType: \"Direct\"\n"
      "\t\t\tNormals: *33 {\n\t\t\t\ta: 0,0,1, 0,0,1, 0,0,1, 0,0,1, 1,0,0, 1,0,0, 1,0,0, 1,0,0, "
      "1,0,0, 0,0,1, 0,0,1\n\t\t\t}\n"
      "\t\t}\n\t}\n"
      "\tDeformer: 5, \"Deformer::Skin\", \"Skin\" {\n\t}\n"
      "\tDeformer: 6, \"SubDeformer::Hips\", \"Cluster\" {\n"
      "\t\tIndexes: *5 {\n\t\t\ta: 0,1,2,3,4\n\t\t}\n"
      "\t\tWeights: *5 {\n\t\t\ta: " +
      weights_hips +
      "\n\t\t}\n"
      "\t\tTransform: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n"
      "\t\tTransformLink: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n\t}\n"
      "\tDeformer: 7, \"SubDeformer::Spine\", \"Cluster\" {\n"
      "\t\tIndexes: *4 {\n\t\t\ta: 1,2,5,99\n\t\t}\n"
      "\t\tWeights: *4 {\n\t\t\ta: 0.25,0.5,1,1\n\t\t}\n"
      "\t\tTransform: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,-" +
      spine_link_y +
      ",0,1\n\t\t}\n"
      "\t\tTransformLink: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0," +
      spine_link_y + ",0,1\n\t\t}\n\t}\n" + extra_objects;
  // The joints are connected twice: once to their place in the hierarchy, and once to a cluster, 1
  // to 6 and 2 to 7. The second link tells which joint the cluster follows.
  const std::string connections = Parent(1, 0) + Parent(2, 1) + Parent(3, 0) + Parent(4, 3) +
                                  Parent(5, 4) + Parent(6, 5) + Parent(7, 5) + Parent(1, 6) +
                                  Parent(2, 7) + extra_connections;
  return AsciiDocument(objects, connections, fbx::testing::kZUpMetresSettings);
}

// Equals Spine's rest height, since Spine sits at (0, 1, 0) below Hips at the origin. Bind pose
// and rest pose then agree, and skinning leaves the points where they are.
const std::string kSpineAtRest = "1";

TEST(FbxImportTest, HandWrittenSkinGivesTrianglesNormalsAndWeights) {
  testing::TempDir dir;
  testing::LogCapture log;
  const ImportedFbxScene scene(WriteTextFile(dir, "skin.fbx", SkinnedScene(kSpineAtRest)));
  const SkinMesh& mesh = scene.mesh;
  // One vertex per control point, not one per polygon corner, of which there are 11.
  ASSERT_EQ(mesh.vertices.size(), 7u);
  // Quad: (0,1,2), (0,2,3); pentagon-like five corners: three triangles; a polygon of two
  // corners: none.
  const std::vector<std::uint32_t> expected_indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2, 1, 2, 3};
  // Polygons are split as a fan from their first corner: 1, 4, 5, 2, 3 gives (1,4,5), (1,5,2) and
  // (1,2,3). The stored -4 is the closing corner 3.
  EXPECT_EQ(mesh.indices, expected_indices);
  // Vertex 1 and 2 have corners in both polygons: the mean of (0,0,1) and (1,0,0), normalised.
  EXPECT_TRUE(mesh.vertices[1].normal.isApprox(Eigen::Vector3f(1, 0, 1).normalized(), 1e-6f));
  EXPECT_TRUE(mesh.vertices[0].normal.isApprox(Eigen::Vector3f(0, 0, 1), 1e-6f));
  // Weights: vertex 1 has Hips 0.75 and Spine 0.25; vertex 2 Hips 0.5 and Spine 0.5.
  EXPECT_EQ(mesh.vertices[1].joints[0], 0);
  EXPECT_EQ(mesh.vertices[1].joints[1], 1);
  EXPECT_FLOAT_EQ(mesh.vertices[1].weights[0], 0.75f);
  EXPECT_FLOAT_EQ(mesh.vertices[1].weights[1], 0.25f);
  EXPECT_FLOAT_EQ(mesh.vertices[2].weights[0], 0.5f);
  // 0.000009 gives no influence, 0.00001 does (then normalised to 1).
  EXPECT_EQ(mesh.vertices[3].joints[0], -1);
  // The limit is inclusive: a weight of exactly 0.00001 still counts, and as the vertex's sole
  // influence it is scaled up to a full 1.
  EXPECT_EQ(mesh.vertices[4].joints[0], 0);
  EXPECT_FLOAT_EQ(mesh.vertices[4].weights[0], 1.0f);
  // Vertex 6 has no influence; index 99 of the Spine cluster is ignored.
  EXPECT_EQ(mesh.vertices[6].joints[0], -1);
  // Bound at rest: positions are the control points, in metres.
  EXPECT_TRUE(mesh.vertices[5].position.isApprox(Eigen::Vector3f(2, 1, 0)));
  EXPECT_EQ(log.Count("warning|Joint not found: Spine"), 0);
}

TEST(FbxImportTest, SkinBoundInAnotherPoseIsReposed) {
  testing::TempDir dir;
  // The Spine cluster was bound with Spine at (0, 3, 0), two metres further than its rest:
  // the vertices it moves come along by their share of the difference.
  const ImportedFbxScene scene(WriteTextFile(dir, "repose.fbx", SkinnedScene("3")));
  // A point goes through the cluster's Transform, which lowers it by 3, and then through Spine's
  // rest global, which raises it by 1, a net move of -2 along y. Each influence adds its result in
  // proportion to its weight.
  const SkinMesh& mesh = scene.mesh;
  // Vertex 5: Spine alone (weight 1): moved by -2 along y.
  EXPECT_TRUE(mesh.vertices[5].position.isApprox(Eigen::Vector3f(2, -1, 0), 1e-6f))
      << mesh.vertices[5].position.transpose();
  // Vertex 1: Hips 0.75, Spine 0.25 (all influences, unnormalised sums): -0.5 along y.
  EXPECT_TRUE(mesh.vertices[1].position.isApprox(Eigen::Vector3f(1, -0.5, 0), 1e-6f));
  // Vertex 0: Hips only: unchanged.
  EXPECT_TRUE(mesh.vertices[0].position.isApprox(Eigen::Vector3f(0, 0, 0)));
  // Vertex 6 without influences keeps the mesh bind (identity).
  EXPECT_TRUE(mesh.vertices[6].position.isApprox(Eigen::Vector3f(0, 2, 0)));
}

TEST(FbxImportTest, ClusterOfAnUnknownJointIsReportedAndSkipped) {
  testing::TempDir dir;
  testing::LogCapture log;
  // Prop is a null, so the skeleton has no joint of that name, yet a cluster in the skin follows
  // it and claims vertex 0 with weight 1.
  const std::string extra =
      Model(8, "Prop", "Null") +
      "\tDeformer: 9, \"SubDeformer::Prop\", \"Cluster\" {\n"
      "\t\tIndexes: *1 {\n\t\t\ta: 0\n\t\t}\n\t\tWeights: *1 {\n\t\t\ta: 1\n\t\t}\n"
      "\t\tTransform: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n"
      "\t\tTransformLink: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n\t}\n";
  const ImportedFbxScene scene(
      WriteTextFile(dir,
                    "prop.fbx",
                    SkinnedScene(kSpineAtRest, extra, Parent(8, 0) + Parent(9, 5) + Parent(8, 9))));
  EXPECT_EQ(log.Count("warning|Joint not found: Prop"), 1) << log.Text();
  EXPECT_EQ(scene.mesh.vertices[0].joints[0], 0);
  // The skipped cluster takes no slot; Hips remains the vertex's only influence.
  EXPECT_EQ(scene.mesh.vertices[0].joints[1], -1);
}

TEST(FbxImportTest, MeshWithoutSkinKeepsRawPoints) {
  testing::TempDir dir;
  const std::string path = WriteTextFile(
      dir,
      "raw.fbx",
      AsciiDocument(Model(3, "Box", "Mesh", Prop("Lcl Translation", Vec(5, 0, 0))) +
                        "\tGeometry: 4, \"Geometry::Box\", \"Mesh\" {\n"
                        "\t\tVertices: *9 {\n\t\t\ta: 100,0,0, 0,100,0, 0,0,100\n\t\t}\n"
                        "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n",
                    Parent(3, 0) + Parent(4, 3)));
  // If the node's offset and the unit were applied, the first point would land at (100 + 5) * 0.01
  // = 1.05 m along x.
  const ImportedFbxScene scene(path);
  ASSERT_EQ(scene.mesh.vertices.size(), 3u);
  // File units, the mesh's own space: neither the node's offset nor metres.
  EXPECT_TRUE(scene.mesh.vertices[0].position.isApprox(Eigen::Vector3f(100, 0, 0)));
  EXPECT_EQ(scene.mesh.vertices[0].joints[0], -1);
  EXPECT_TRUE(scene.mesh.inverse_bind_matrices.empty());  // no joints
}

// The hand-written Mixamo-style fixture: pre-rotations on the joints, an "Armature" null above
// the hips, a quad skinned to the hips in a Y-up centimetre file.
TEST(FbxImportTest, PreRotatedJointsBelowAnArmatureNull) {
  const ImportedFbxScene scene(FixturePath("prerotation_ascii.fbx"));
  ASSERT_EQ(scene.skeleton.JointCount(), 2u);
  const SkeletonJoint& hips = scene.skeleton.JointAt(0);
  const SkeletonJoint& spine = scene.skeleton.JointAt(1);
  EXPECT_EQ(hips.name, "mixamorig:Hips");
  EXPECT_EQ(hips.parent, -1);
  EXPECT_EQ(spine.parent, 0);
  // The hips' pre-rotation undoes the Y-up to Z-up turn; the null folds in.
  EXPECT_TRUE(hips.rest.isApprox(
      (Eigen::Matrix4d() << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1).finished(), 1e-12))
      << hips.rest;
  const Eigen::Matrix3d spine_rotation =
      Eigen::AngleAxisd(10 * M_PI / 180, Vec::UnitZ()).toRotationMatrix();
  // Only the turn of 10° relative to Hips may remain here; Hips' own pre-rotation belongs to its
  // rest transform and must not appear a second time in the child.
  EXPECT_LT(RotationAngleBetween(spine.rest.topLeftCorner(3, 3), spine_rotation), 1e-12);
  EXPECT_TRUE(spine.rest.topRightCorner(3, 1).isApprox(Vec(0, 0.1, 0), 1e-12));
  // The quad, bound at rest: in metres, turned to Z up.
  ASSERT_EQ(scene.mesh.vertices.size(), 4u);
  // Vertices 0 and 2 are opposite corners, and their midpoint is (0, 0, 1), the rest position of
  // Hips.
  EXPECT_TRUE(scene.mesh.vertices[0].position.isApprox(Eigen::Vector3f(-0.1f, 0, 0.9f), 1e-6f));
  EXPECT_TRUE(scene.mesh.vertices[2].position.isApprox(Eigen::Vector3f(0.1f, 0, 1.1f), 1e-6f));
  // Turning Y up into Z up maps (x, y, z) to (x, -z, y), so a normal along the file's +z ends up
  // along -y.
  EXPECT_TRUE(scene.mesh.vertices[0].normal.isApprox(Eigen::Vector3f(0, -1, 0), 1e-6f));
  EXPECT_EQ(scene.mesh.vertices[0].joints[0], 0);
  EXPECT_EQ(scene.time_mode, 11u);
  // One second of animation at the 24 fps of mode 11.
  EXPECT_EQ(scene.frame_count, 24);
}

}  // namespace
}  // namespace quorvel
