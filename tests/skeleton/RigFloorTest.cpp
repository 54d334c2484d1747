// The rig's floor: its origin for a rig standing on it, the lowest point of the rest pose (the
// skin's when it has one) for a rig hanging below it.
#include "skeleton/LoadedRig.h"
#include "skeleton/RigFloor.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/HangingRig.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::HangingBelowItsOrigin;
using testing::SyntheticRig;

// The lowest joint of the rest pose.
double LowestJoint(const Skeleton& skeleton) {
  SkeletonPose rest(skeleton);
  double lowest = 1e9;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    lowest = std::min(lowest, rest.GlobalPosition(static_cast<std::int32_t>(j)).z());
  }
  return lowest;
}

Skeleton WithSkinLowest(Skeleton skeleton, double z) {
  skeleton.SetRestSkinLowest(z);
  return skeleton;
}

struct FloorCase {
  std::string label;
  std::function<Skeleton()> build;
  // The expected floor, from the built skeleton.
  std::function<double(const Skeleton&)> floor;
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.label; }

const FloorCase kFloorCases[] = {
    {"StandsOnItsOrigin",
     [] { return SyntheticRig().Build(); },
     [](const Skeleton&) { return 0.0; }},
    {"HangsBelowItsOrigin",
     [] { return HangingBelowItsOrigin(SyntheticRig().Build()); },
     LowestJoint},
    {"HangingWithASkinBelowItsJoints",
     [] { return WithSkinLowest(HangingBelowItsOrigin(SyntheticRig().Build()), -1.2); },
     [](const Skeleton&) { return -1.2; }},
    {"SoleALittleIntoTheGroundStandsOnTheOrigin",
     [] { return WithSkinLowest(SyntheticRig().Build(), -0.03); },
     [](const Skeleton&) { return 0.0; }},
    {"SkinHangingBelowAStandingSkeleton",
     [] { return WithSkinLowest(SyntheticRig().Build(), -0.4); },
     [](const Skeleton&) { return -0.4; }},
    {"SkinAboveTheOriginStandsOnIt",
     [] { return WithSkinLowest(SyntheticRig().Build(), 0.2); },
     [](const Skeleton&) { return 0.0; }},
};

class RigFloorTest : public ::testing::TestWithParam<FloorCase> {};

TEST_P(RigFloorTest, IsTheOriginUnlessTheRestPoseReachesBelowIt) {
  const Skeleton skeleton = GetParam().build();
  const double floor = RigFloorHeight(skeleton);
  EXPECT_EQ(floor, GetParam().floor(skeleton));
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         RigFloorTest,
                         ::testing::ValuesIn(kFloorCases),
                         testing::CaseLabel());

TEST(RigFloorTest, AHangingRigsFloorIsWellBelowItsOrigin) {
  EXPECT_LT(RigFloorHeight(HangingBelowItsOrigin(SyntheticRig().Build())), -0.8);
}

TEST(RigFloorTest, AMeshWithoutVerticesHasNoLowestPoint) {
  EXPECT_FALSE(LowestSkinHeight(SkinMesh{}).has_value());
}

// A loaded rig carries its skin's lowest point on both its own and its standard skeleton, so
// the solvers that see only a skeleton find the same floor.
TEST(RigFloorTest, ALoadedRigCarriesItsSkinsLowestPoint) {
  const testing::TempDir dir;
  const Skeleton rig = HangingBelowItsOrigin(SyntheticRig().Build());
  const SkinMesh skin = testing::SyntheticSkin(rig, 5);
  const LoadedRig loaded = LoadCharacterRig(testing::WriteRigFbx(dir, "hanging.fbx", rig, &skin));
  const std::optional<double> lowest = LowestSkinHeight(*loaded.imported_mesh);
  ASSERT_TRUE(lowest.has_value());
  EXPECT_LT(*lowest, LowestJoint(rig) + 1e-6) << "the skin wraps the lowest joint";
  EXPECT_EQ(loaded.skeleton->RestSkinLowest(), lowest);
  EXPECT_EQ(loaded.mapping->rig.RestSkinLowest(), lowest);
  EXPECT_EQ(RigFloorHeight(*loaded.skeleton), *lowest);
}

}  // namespace
}  // namespace quorvel
