// Compares what the FBX layer reads with what Blender reports for the same files: world
// transforms of nodes at rest and posed, vertex positions and skin weights. The reports were
// written by scripts/make_fbx_fixtures.py beside the fixtures (tests/data/fbx/*.json); for files
// of other writers Blender's own importer made them (blender_reads_*.json).
//
// The scene is converted to Z up and lengths scaled to metres, as the import of the application
// does; tolerances are 1e-5 m and 1e-4 rad.
#include "platform/fbx/Importer.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

namespace quorvel::fbx {
namespace {

using testing::FindNode;
using testing::FixturePath;
using testing::Orthonormal;
using testing::ReadReport;
using testing::ReportMatrix;
using testing::RotationAngleBetween;

constexpr double kToleranceM = 1e-5;
constexpr double kToleranceRad = 1e-4;

struct Loaded {
  std::unique_ptr<Scene> scene;
  double metres_per_unit = 1;
};

Loaded LoadZUpMetres(const std::string& path) {
  Loaded loaded;
  loaded.scene = ReadScene(path);
  AxisSystem::MayaZUp().ConvertScene(*loaded.scene);
  loaded.metres_per_unit =
      loaded.scene->GetGlobalSettings().GetSystemUnit().GetConversionFactorTo(SystemUnit::Metre());
  return loaded;
}

// Checks one node's global transform against a world matrix in metres. `relative` widens the
// position tolerance in proportion to the distance from the origin, for reports of Blender's
// importer, which keeps bone heads in 32-bit floats.
void ExpectSameWorld(const Node& node,
                     const AMatrix& global,
                     double metres_per_unit,
                     const Eigen::Matrix4d& world,
                     double relative = 0) {
  const Eigen::Vector3d position = global.GetT() * metres_per_unit;
  const double tolerance = kToleranceM + relative * world.block<3, 1>(0, 3).norm();
  EXPECT_LT((position - world.block<3, 1>(0, 3)).norm(), tolerance)
      << node.GetName() << ": " << position.transpose() << " vs "
      << world.block<3, 1>(0, 3).transpose();
  EXPECT_LT(RotationAngleBetween(global.RotationPart(), Orthonormal(world.block<3, 3>(0, 0))),
            kToleranceRad)
      << node.GetName();
}

struct Fixture {
  std::string label;
  std::string fbx;     // path
  std::string report;  // file name under tests/data/fbx
  std::size_t min_nodes_compared;
  // The report is Blender's reading of another writer's file: Blender makes a skinned bone's
  // rest its bind pose (the cluster's link matrix), and keeps 32-bit floats.
  bool blender_import = false;
};

// A node's transform as Blender's importer takes it for the rest pose: the bind pose of a
// skinned bone; a node below a skinned bone keeps its offset from it; any other node its
// global transform.
AMatrix BlenderRest(const Scene& scene, const Node& node) {
  for (const Cluster* cluster : scene.clusters()) {
    if (cluster->GetLink() == &node) return cluster->GetTransformLinkMatrix();
  }
  const Node* parent = node.GetParent();
  if (parent == nullptr || parent == scene.GetRootNode()) return node.EvaluateGlobalTransform();
  return BlenderRest(scene, *parent) * parent->EvaluateGlobalTransform().Inverse() *
         node.EvaluateGlobalTransform();
}

// Blender turns cameras and lights to its own conventions; their transforms are not compared.
bool IsCameraOrLight(const Node& node) {
  const NodeAttribute* a = node.GetNodeAttribute();
  return a != nullptr && (a->GetAttributeType() == AttributeType::kCamera ||
                          a->GetAttributeType() == AttributeType::kLight);
}

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.label; }

class BlenderRestTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(BlenderRestTest, NodeWorldTransformsMatch) {
  const Fixture& f = GetParam();
  if (!testing::FileExists(f.fbx)) GTEST_SKIP() << f.fbx << " is not installed";
  const Loaded loaded = LoadZUpMetres(f.fbx);
  const nlohmann::json report = ReadReport(f.report);
  std::size_t compared = 0;
  for (const auto& [name, entry] : report.at("nodes").items()) {
    const Node* node = FindNode(*loaded.scene, name);
    if (node == nullptr || IsCameraOrLight(*node)) continue;
    ++compared;
    if (f.blender_import) {
      ExpectSameWorld(*node,
                      BlenderRest(*loaded.scene, *node),
                      loaded.metres_per_unit,
                      ReportMatrix(entry.at("world")),
                      2e-6);
    } else {
      ExpectSameWorld(*node,
                      node->EvaluateGlobalTransform(),
                      loaded.metres_per_unit,
                      ReportMatrix(entry.at("world")));
    }
    // Parents as Blender has them. Blender writes a skinned mesh under the scene root although
    // it hangs from the armature in Blender; only parents other than the root are compared.
    const nlohmann::json& parent = entry.at("parent");
    if (!parent.is_null() && node->GetParent() != loaded.scene->GetRootNode()) {
      EXPECT_EQ(node->GetParent()->GetName(), parent.get<std::string>()) << name;
    }
  }
  EXPECT_GE(compared, f.min_nodes_compared);
}

TEST_P(BlenderRestTest, VertexPositionsAndWeightsMatch) {
  const Fixture& f = GetParam();
  if (!testing::FileExists(f.fbx)) GTEST_SKIP() << f.fbx << " is not installed";
  const Loaded loaded = LoadZUpMetres(f.fbx);
  const nlohmann::json report = ReadReport(f.report);
  for (const auto& [name, entry] : report.at("meshes").items()) {
    SCOPED_TRACE(name);
    const Node* node = FindNode(*loaded.scene, name);
    ASSERT_NE(node, nullptr);
    const auto* mesh = dynamic_cast<const Mesh*>(node->GetNodeAttribute());
    ASSERT_NE(mesh, nullptr);
    const nlohmann::json& vertices = entry.at("vertices");
    ASSERT_EQ(static_cast<std::size_t>(mesh->GetControlPointsCount()), vertices.size());
    const Eigen::Matrix4d world = ReportMatrix(report.at("nodes").at(name).at("world"));
    const AMatrix global = node->EvaluateGlobalTransform();
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      const Eigen::Vector4d co(vertices[i][0].get<double>(),
                               vertices[i][1].get<double>(),
                               vertices[i][2].get<double>(),
                               1.0);
      const Eigen::Vector3d expected = (world * co).head<3>();
      const Eigen::Vector3d ours =
          global.MultT(mesh->GetControlPointAt(static_cast<int>(i)).head<3>()) *
          loaded.metres_per_unit;
      EXPECT_LT((ours - expected).norm(), kToleranceM) << "vertex " << i;
    }
    // Weights: every cluster entry is a vertex-group weight, and every group weight has its
    // entry.
    const nlohmann::json& weights = entry.at("weights");
    std::size_t group_weights = 0;
    for (const auto& w : weights) group_weights += w.size();
    if (group_weights == 0) {
      EXPECT_EQ(mesh->GetDeformerCount(DeformerType::kSkin), 0);
      continue;
    }
    ASSERT_EQ(mesh->GetDeformerCount(DeformerType::kSkin), 1);
    const auto* skin = static_cast<const Skin*>(mesh->GetDeformer(0, DeformerType::kSkin));
    std::size_t entries = 0;
    for (int c = 0; c < skin->GetClusterCount(); ++c) {
      const Cluster* cluster = skin->GetCluster(c);
      ASSERT_NE(cluster->GetLink(), nullptr);
      const std::string bone = cluster->GetLink()->GetName();
      for (int k = 0; k < cluster->GetControlPointIndicesCount(); ++k) {
        const int v = cluster->GetControlPointIndices()[k];
        ASSERT_GE(v, 0);
        ASSERT_LT(static_cast<std::size_t>(v), weights.size());
        ASSERT_TRUE(weights[static_cast<std::size_t>(v)].contains(bone)) << v << " " << bone;
        EXPECT_NEAR(cluster->GetControlPointWeights()[k],
                    weights[static_cast<std::size_t>(v)].at(bone).get<double>(),
                    1e-6);
        ++entries;
      }
      // Blender binds at rest: the link matrix is the link's world transform.
      ExpectSameWorld(*cluster->GetLink(),
                      cluster->GetTransformLinkMatrix(),
                      loaded.metres_per_unit,
                      ReportMatrix(report.at("nodes").at(bone).at("world")));
    }
    EXPECT_EQ(entries, group_weights);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures,
    BlenderRestTest,
    ::testing::Values(
        Fixture{"HumanoidYUpCentimetres",
                FixturePath("humanoid_yup_cm.fbx"),
                "humanoid_yup_cm.json",
                27},
        Fixture{"HumanoidZUpMetres", FixturePath("humanoid_zup_m.fbx"), "humanoid_zup_m.json", 27},
        Fixture{
            "TwoMeshes", FixturePath("humanoid_two_meshes.fbx"), "humanoid_two_meshes.json", 28},
        Fixture{"Prop", FixturePath("prop_crate.fbx"), "prop_crate.json", 1},
        Fixture{"Clip30", FixturePath("clip_30fps.fbx"), "clip_30fps.json", 26},
        Fixture{"OlderBlenderSkinned",
                testing::AssimpModelPath("huesitos.fbx"),
                "blender_reads_huesitos.json",
                13,
                true},
        Fixture{"OlderBlenderAnimated",
                testing::AssimpModelPath("animation_with_skeleton.fbx"),
                "blender_reads_animation_with_skeleton.json",
                18,
                true}),
    quorvel::testing::CaseLabel());

// A Y-up centimetre file and its Z-up metre twin give the same world in metres.
TEST(BlenderComparisonTest, UnitAndAxisTwinsAgree) {
  const Loaded cm = LoadZUpMetres(FixturePath("humanoid_yup_cm.fbx"));
  const Loaded m = LoadZUpMetres(FixturePath("humanoid_zup_m.fbx"));
  EXPECT_DOUBLE_EQ(cm.metres_per_unit, 0.01);
  EXPECT_DOUBLE_EQ(m.metres_per_unit, 1.0);
  std::size_t compared = 0;
  for (const Node* a : cm.scene->nodes()) {
    const Node* b = FindNode(*m.scene, a->GetName());
    ASSERT_NE(b, nullptr) << a->GetName();
    const AMatrix ga = a->EvaluateGlobalTransform();
    const AMatrix gb = b->EvaluateGlobalTransform();
    EXPECT_LT((ga.GetT() * cm.metres_per_unit - gb.GetT() * m.metres_per_unit).norm(), 1e-6)
        << a->GetName();
    EXPECT_LT(RotationAngleBetween(ga.RotationPart(), gb.RotationPart()), 1e-6) << a->GetName();
    ++compared;
  }
  EXPECT_EQ(compared, 27u);  // 25 joints, the armature and the body
}

// ---- animation -------------------------------------------------------------------------------

struct Clip {
  std::string label;
  std::string name;
  std::uint32_t time_mode;
  double custom_rate;
  double fps;  // the clip's real rate
  int last_frame;
  std::size_t joints;
};

void PrintTo(const Clip& c, std::ostream* os) { *os << c.label; }

class BlenderClipTest : public ::testing::TestWithParam<Clip> {};

TEST_P(BlenderClipTest, TimeModeAndSpan) {
  const Clip& c = GetParam();
  const auto scene = ReadScene(FixturePath(c.name + ".fbx"));
  const GlobalSettings& settings = scene->GetGlobalSettings();
  EXPECT_EQ(settings.GetTimeMode(), c.time_mode);
  EXPECT_NEAR(settings.GetCustomFrameRate(), c.custom_rate, 1e-6);
  ASSERT_EQ(scene->GetAnimStackCount(), 1);
  const TimeSpan span = scene->GetAnimStack(0)->GetLocalTimeSpan();
  // Blender keys frames 1 to the last at frame / fps seconds; its stop time is a tick early.
  EXPECT_NEAR(span.GetStart().GetSecondDouble(), 1.0 / c.fps, 1e-9);
  EXPECT_NEAR(span.GetStop().GetSecondDouble(), c.last_frame / c.fps, 1e-9);
  if (Time::GetFrameRate(c.time_mode) > 0) {
    EXPECT_EQ(span.GetStart().GetFrameCount(c.time_mode), 1);
    EXPECT_EQ(span.GetStop().GetFrameCount(c.time_mode), c.last_frame);
    EXPECT_EQ(span.GetDuration().GetFrameCount(c.time_mode), c.last_frame - 1);
  }
}

TEST_P(BlenderClipTest, PosedWorldTransformsMatchPerFrame) {
  const Clip& c = GetParam();
  Loaded loaded = LoadZUpMetres(FixturePath(c.name + ".fbx"));
  Scene& scene = *loaded.scene;
  if (scene.GetCurrentAnimationStack() == nullptr) {
    scene.SetCurrentAnimationStack(scene.GetAnimStack(0));
  }
  const nlohmann::json report = ReadReport(c.name + ".json");
  EXPECT_NEAR(report.at("fps").get<double>(), c.fps, 1e-6);
  std::size_t compared = 0;
  for (const auto& [frame, pose] : report.at("posed").items()) {
    Time time;
    time.SetSecondDouble(std::stod(frame) / c.fps);
    for (const auto& [bone, world] : pose.items()) {
      const Node* node = FindNode(scene, bone);
      ASSERT_NE(node, nullptr) << bone;
      SCOPED_TRACE("frame " + frame);
      ExpectSameWorld(
          *node, node->EvaluateGlobalTransform(time), loaded.metres_per_unit, ReportMatrix(world));
      ++compared;
    }
  }
  EXPECT_EQ(compared, report.at("posed").size() * c.joints);
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    BlenderClipTest,
    ::testing::Values(Clip{"Fps30", "clip_30fps", 6, 30.0, 30.0, 13, 25},
                      Clip{"Fps24", "clip_24fps", 11, 24.0, 24.0, 13, 25},
                      Clip{"Custom15", "clip_custom_15fps", 14, 15.0, 15.0, 13, 25},
                      // Real motion capture (CMU), 120 fps as Blender has it.
                      Clip{"MocapCmu", "mocap_cmu_120fps", 14, 120.0004792, 120.0004792, 24, 31}),
    quorvel::testing::CaseLabel());

}  // namespace
}  // namespace quorvel::fbx
