#include "skeleton/FbxLock.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/LoadedRig.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

namespace quorvel {
namespace {

using fbx::testing::FixturePath;
using testing::RigSide;
using testing::SyntheticRig;
using testing::TempDir;
using testing::Thrown;

// A fixture copied into `dir`, so that a joint-map file can be put beside it.
std::string CopyFixture(const TempDir& dir, const std::string& name) {
  const std::string path = (dir / name).string();
  std::filesystem::copy_file(FixturePath(name), path);
  return path;
}

bool FbxLockIsFree() {
  std::unique_lock<std::mutex> lock(FbxSdkMutex(), std::try_to_lock);
  return lock.owns_lock();
}

void ExpectSameMesh(const SkinMesh& a, const SkinMesh& b) {
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  for (std::size_t v = 0; v < a.vertices.size(); ++v) {
    EXPECT_EQ(a.vertices[v].position, b.vertices[v].position) << v;
    EXPECT_EQ(a.vertices[v].joints, b.vertices[v].joints) << v;
    EXPECT_EQ(a.vertices[v].weights, b.vertices[v].weights) << v;
  }
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(a.inverse_bind_matrices, b.inverse_bind_matrices);
}

// The Blender humanoid names every joint the Mixamo way: its mapping is the identity, and the
// mesh bound to the standard skeleton is the imported mesh itself.
TEST(LoadCharacterRigTest, MixamoRigLoadsAsItsOwnStandardSkeleton) {
  const LoadedRig loaded = LoadCharacterRig(FixturePath("humanoid_yup_cm.fbx"));
  ASSERT_NE(loaded.mapping, nullptr);
  EXPECT_TRUE(loaded.mapping->note.empty());
  EXPECT_TRUE(loaded.mapping->identity);
  EXPECT_EQ(loaded.skeleton.get(), &loaded.mapping->standard);
  EXPECT_EQ(loaded.skeleton->JointCount(), 25u);
  EXPECT_EQ(loaded.mesh, loaded.imported_mesh);
  EXPECT_EQ(loaded.mesh->vertices.size(), 203u);
  EXPECT_EQ(loaded.mesh->inverse_bind_matrices.size(), 25u);
  EXPECT_EQ(loaded.SharedSkeleton(), loaded.skeleton);
  EXPECT_EQ(loaded.SharedMesh(), loaded.mesh);
  EXPECT_TRUE(FbxLockIsFree());
}

// A skinned synthetic rig under a turned armature joint, with a twist joint and an accessory
// and without end joints: the standard skeleton keeps the rig's rest placement, the tips are
// added and the mesh is rebound.
TEST(LoadCharacterRigTest, FoldedRigGetsAStandardSkeletonAndARebindMesh) {
  const SyntheticRig fixture =
      SyntheticRig()
          .BonesAlongX()
          .WithoutEndJoints()
          .ThighTwist(RigSide::Left)
          .ArmatureRoot((Eigen::Affine3d(Eigen::Translation3d(0.1, -0.2, 0.0)) *
                         Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()))
                            .matrix())
          .Accessory("Pouch", "Spine2", {0.0, 0.1, 0.0});
  const Skeleton rig = fixture.Build();
  const SkinMesh skin = testing::SyntheticSkin(rig, 3);
  TempDir dir;
  const LoadedRig loaded = LoadCharacterRig(testing::WriteRigFbx(dir, "hero.fbx", rig, &skin));

  const RigMapping& mapping = *loaded.mapping;
  ASSERT_TRUE(mapping.note.empty()) << mapping.note;
  EXPECT_FALSE(mapping.identity);
  ASSERT_EQ(mapping.rig.JointCount(), rig.JointCount());
  // Twist and armature folded; 13 tips added.
  EXPECT_EQ(loaded.skeleton->JointCount(), rig.JointCount() - 2 + 13);
  EXPECT_EQ(mapping.added_end_joints.size(), 13u);
  SkeletonPose standard_rest(*loaded.skeleton);
  for (const auto& [canonical, name] : fixture.CanonicalNames()) {
    const int s = loaded.skeleton->JointIndex(name);
    EXPECT_LE((standard_rest.GlobalPosition(s) - *fixture.RestPosition(canonical)).norm(), 1e-9)
        << name;
  }
  EXPECT_TRUE(loaded.skeleton->HasJoint("Pouch"));

  ASSERT_NE(loaded.mesh, loaded.imported_mesh);
  ASSERT_EQ(loaded.imported_mesh->vertices.size(), skin.vertices.size());
  for (std::size_t v = 0; v < skin.vertices.size(); ++v) {
    EXPECT_LE((loaded.imported_mesh->vertices[v].position - skin.vertices[v].position).norm(),
              1e-6f);
  }
  ExpectSameMesh(*loaded.mesh, mapping.BindMesh(*loaded.imported_mesh));
  EXPECT_EQ(loaded.mesh->inverse_bind_matrices.size(), loaded.skeleton->JointCount());
}

// The joint-map file beside the rig is laid over the guess: a key set to null leaves its rig
// joint unplayed, so it folds.
TEST(LoadCharacterRigTest, JointMapFileBesideTheRigIsApplied) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "humanoid_two_meshes.fbx");
  WriteJointMap(JointMapPath(path), JointMap{{"Spine1", std::nullopt}});
  const LoadedRig loaded = LoadCharacterRig(path);
  EXPECT_TRUE(loaded.mapping->note.empty());
  EXPECT_FALSE(loaded.mapping->identity);
  EXPECT_EQ(loaded.mapping->joint_map.count("Spine1"), 0u);
  EXPECT_EQ(loaded.mapping->missing_joints.front(), "Spine1");
  EXPECT_FALSE(loaded.skeleton->HasJoint("mixamorig:Spine1"));
  EXPECT_EQ(loaded.skeleton->JointCount(), 24u);
  EXPECT_NE(loaded.mesh, loaded.imported_mesh);
  EXPECT_EQ(loaded.mesh->vertices.size(), 200u);
}

// A joint map that does not fit is no error: the rig loads as the identity with the note set,
// and both meshes are one object.
TEST(LoadCharacterRigTest, JointMapThatDoesNotFitLoadsTheIdentityWithItsNote) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "humanoid_zup_m.fbx");
  WriteJointMap(JointMapPath(path), JointMap{{"LeftHand", "mixamorig:LeftPalm"}});
  const LoadedRig loaded = LoadCharacterRig(path);
  EXPECT_EQ(loaded.mapping->note, "LeftHand: the rig has no joint mixamorig:LeftPalm");
  EXPECT_TRUE(loaded.mapping->identity);
  EXPECT_EQ(loaded.mesh, loaded.imported_mesh);
  EXPECT_EQ(loaded.skeleton->JointCount(), 25u);
}

// Without a mesh the meshes are empty; a mapping that is not the identity still gives the bound
// one an inverse bind per standard joint, and its tips come from the bone proportions alone.
TEST(LoadCharacterRigTest, RigWithoutMeshSizesTipsFromItsBones) {
  const LoadedRig loaded = LoadCharacterRig(FixturePath("mocap_cmu_120fps.fbx"));
  const RigMapping& mapping = *loaded.mapping;
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_FALSE(mapping.identity);
  EXPECT_TRUE(loaded.imported_mesh->vertices.empty());
  EXPECT_TRUE(loaded.imported_mesh->inverse_bind_matrices.empty());
  EXPECT_TRUE(loaded.mesh->vertices.empty());
  EXPECT_EQ(loaded.mesh->inverse_bind_matrices.size(), loaded.skeleton->JointCount());
  EXPECT_EQ(mapping.added_end_joints,
            (std::vector<std::string>{"HeadTop_End", "LeftToe_End", "RightToe_End"}));
  // The CMU neck has two joints; the upper one folds into the head, so the head top continues
  // the lower neck joint's line through the head.
  SkeletonPose rig_rest(mapping.rig);
  SkeletonPose standard_rest(*loaded.skeleton);
  const Eigen::Vector3d head = rig_rest.GlobalPosition(mapping.rig.JointIndex("Head"));
  const Eigen::Vector3d neck = rig_rest.GlobalPosition(mapping.rig.JointIndex("Neck"));
  EXPECT_LE((standard_rest.GlobalPosition(loaded.skeleton->JointIndex("HeadTop_End")) -
             (head + 1.8 * (head - neck)))
                .norm(),
            1e-9);
}

// A tip that the imported mesh reaches further than a fifth of the bone estimate ends where
// the vertices its parent dominates end: the Blender humanoid's head box, with the rig's own
// head top left unplayed.
TEST(LoadCharacterRigTest, TipsReachAsFarAsTheImportedMesh) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "humanoid_zup_m.fbx");
  WriteJointMap(JointMapPath(path), JointMap{{"HeadTop_End", std::nullopt}});
  const LoadedRig loaded = LoadCharacterRig(path);
  ASSERT_EQ(loaded.mapping->added_end_joints, std::vector<std::string>{"HeadTop_End"});

  // Blender's own view of the file: the head and neck joints and the vertices weighted most
  // to the head.
  const nlohmann::json report = fbx::testing::ReadReport("humanoid_zup_m.json");
  const auto joint = [&](const std::string& name) -> Eigen::Vector3d {
    return fbx::testing::ReportMatrix(report.at("nodes").at("mixamorig:" + name).at("world"))
        .topRightCorner<3, 1>();
  };
  const Eigen::Vector3d head = joint("Head");
  const Eigen::Vector3d u = (head - joint("Neck")).normalized();
  const nlohmann::json& body = report.at("meshes").at("Body");
  double reach = 0.0;
  for (std::size_t v = 0; v < body.at("vertices").size(); ++v) {
    const nlohmann::json& weights = body.at("weights").at(v);
    std::string strongest;
    double best = 0.0;
    for (const auto& [group, w] : weights.items()) {
      if (w.get<double>() > best) {
        best = w.get<double>();
        strongest = group;
      }
    }
    if (strongest != "mixamorig:Head") continue;
    const auto& p = body.at("vertices").at(v);
    const Eigen::Vector3d position(
        p.at(0).get<double>(), p.at(1).get<double>(), p.at(2).get<double>());
    reach = std::max(reach, (position - head).dot(u));
  }
  ASSERT_GT(reach, 0.2 * 1.8 * (head - joint("Neck")).norm());
  SkeletonPose rest(*loaded.skeleton);
  const Eigen::Vector3d tip =
      rest.GlobalPosition(loaded.skeleton->JointIndex("mixamorig:HeadTop_End"));
  EXPECT_LE((tip - (head + reach * u)).norm(), 1e-5);
}

struct LoadFailureCase {
  const char* label;
  // Makes the rig file (and its joint-map file) in the folder and gives the rig path.
  std::function<std::string(const TempDir&)> make;
  // The start of the message; the path follows where the message names it.
  std::string message;
};

void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.label; }

class LoadCharacterRigFailureTest : public ::testing::TestWithParam<LoadFailureCase> {};

// Failures of the import and of the joint-map file reach the caller with their own message,
// and the FBX lock is free afterwards.
TEST_P(LoadCharacterRigFailureTest, PassesTheErrorOn) {
  TempDir dir;
  const std::string path = GetParam().make(dir);
  const std::string message = Thrown([&] { LoadCharacterRig(path); });
  EXPECT_EQ(message.rfind(GetParam().message, 0), 0u) << message;
  EXPECT_TRUE(FbxLockIsFree());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    LoadCharacterRigFailureTest,
    ::testing::Values(
        LoadFailureCase{"MissingFile",
                        [](const TempDir& dir) { return (dir / "absent.fbx").string(); },
                        "Failed to initialize FBX importer: "},
        LoadFailureCase{"TwoJointsOfOneName",
                        [](const TempDir& dir) {
                          Skeleton twins;
                          twins.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
                          std::string text = testing::RigFbxText(twins);
                          // A second model of the same name below the first.
                          const std::string model = "\tModel: 1000, \"Model::Hips\"";
                          text.insert(text.find(model),
                                      "\tModel: 1001, \"Model::Hips\", \"LimbNode\" {\n\t}\n");
                          text.insert(text.find("Connections:  {\n") + 16,
                                      "\tC: \"OO\",1001,1000\n");
                          return fbx::testing::WriteTextFile(dir, "twins.fbx", text);
                        },
                        "Joint already exists: Hips"},
        LoadFailureCase{"DamagedJointMap",
                        [](const TempDir& dir) {
                          const std::string path = CopyFixture(dir, "humanoid_zup_m.fbx");
                          testing::WriteFile(JointMapPath(path), "{\"format\": ");
                          return path;
                        },
                        "cannot read "},
        LoadFailureCase{"ForeignJointMap",
                        [](const TempDir& dir) {
                          const std::string path = CopyFixture(dir, "humanoid_zup_m.fbx");
                          testing::WriteFile(JointMapPath(path),
                                             "{\"format\": \"other/1\", \"joints\": {}}");
                          return path;
                        },
                        "not a joint map: "}),
    testing::CaseLabel());

// Holding only the skeleton keeps the whole mapping alive; releasing it too frees the mapping.
TEST(LoadedRigTest, SkeletonPointerOwnsTheMapping) {
  LoadedRig loaded = LoadCharacterRig(FixturePath("mocap_cmu_120fps.fbx"));
  const std::weak_ptr<const RigMapping> mapping = loaded.mapping;
  std::shared_ptr<const Skeleton> skeleton = loaded.SharedSkeleton();
  loaded = LoadedRig{};
  ASSERT_FALSE(mapping.expired());
  EXPECT_EQ(skeleton.get(), &mapping.lock()->standard);
  EXPECT_EQ(skeleton->JointIndex("HeadTop_End"), static_cast<int>(skeleton->JointCount()) - 3);
  skeleton.reset();
  EXPECT_TRUE(mapping.expired());
}

// Characters load on several threads at once (their FBX work takes turns on the lock), and
// one loaded rig is then read on all of them: conversions through the shared mapping and
// skinning of the shared mesh agree with the same work done on one thread, while each thread
// copies and drops the shared pointers. Run under ThreadSanitizer too.
TEST(LoadedRigTest, SharedReadOnlyAcrossThreads) {
  TempDir dir;
  const Skeleton rig = SyntheticRig().ThighTwist(RigSide::Right).ArmatureRoot().Build();
  const SkinMesh skin = testing::SyntheticSkin(rig, 5);
  const std::string path = testing::WriteRigFbx(dir, "hero.fbx", rig, &skin);

  constexpr int kThreads = 4;
  std::vector<LoadedRig> loads(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(
          [&loads, &path, t] { loads[static_cast<std::size_t>(t)] = LoadCharacterRig(path); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (const LoadedRig& other : loads) {
    ASSERT_NE(other.mapping, nullptr);
    EXPECT_EQ(other.skeleton->JointCount(), loads[0].skeleton->JointCount());
    ExpectSameMesh(*other.mesh, *loads[0].mesh);
  }

  const LoadedRig shared = loads[0];
  loads.clear();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> angle(-0.8, 0.8);
  SkeletonPose standard(*shared.skeleton);
  for (int s = 0; s < static_cast<int>(shared.skeleton->JointCount()); ++s) {
    standard.SetLocal(s,
                      standard.LocalRotation(s) * Eigen::Quaterniond(Eigen::AngleAxisd(
                                                      angle(rng), Eigen::Vector3d::UnitY())),
                      standard.LocalTranslation(s));
  }
  SkeletonPose expected_pose = standard;
  const std::vector<Eigen::Vector3d> expected = testing::DeformSkin(*shared.mesh, expected_pose);
  const SkeletonPose expected_rig = shared.mapping->ToRigPose(standard);

  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        const std::shared_ptr<const Skeleton> skeleton = shared.SharedSkeleton();
        const std::shared_ptr<const SkinMesh> mesh = shared.SharedMesh();
        SkeletonPose pose = shared.mapping->FromRigPose(shared.mapping->ToRigPose(standard));
        const std::vector<Eigen::Vector3d> deformed = testing::DeformSkin(*mesh, pose);
        for (std::size_t v = 0; v < deformed.size(); ++v) {
          if ((deformed[v] - expected[v]).norm() > 1e-9) ++failures[static_cast<std::size_t>(t)];
        }
        const SkeletonPose rig_pose = shared.mapping->ToRigPose(standard);
        for (int j = 0; j < static_cast<int>(rig_pose.JointCount()); ++j) {
          if (!rig_pose.LocalRotation(j).isApprox(expected_rig.LocalRotation(j))) {
            ++failures[static_cast<std::size_t>(t)];
          }
        }
        if (skeleton->JointCount() != pose.JointCount()) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace quorvel
