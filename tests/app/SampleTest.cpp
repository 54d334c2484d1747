// The sample project the build writes beside the executable: a new default project starts from
// it, so it must read back as a finished take the project lists and the replay can play.
#include "core/ActorProfile.h"
#include "project/TakeInfo.h"
#include "support/StandingSubject.h"
#include "support/TempDir.h"
#include "takes/Keypoints2DCacheReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

namespace quorvel {
namespace {
namespace fs = std::filesystem;

const fs::path kSample = QUORVEL_SAMPLE_DIR;

TEST(SampleTest, TheTakeIsCompleteWithTwoActors) {
  const TakeInfo take = ReadTakeInfo(kSample / "takes" / "T001");
  EXPECT_TRUE(take.complete);
  EXPECT_EQ(take.frame_count, 150u);
  EXPECT_NEAR(take.duration_s, 149.0 / 30.0, 0.05);
  ASSERT_EQ(take.actors.size(), 2u);
  EXPECT_EQ(take.actors[0].character_id, "default");
  EXPECT_EQ(take.actors[1].character_id, "quorl");
}

TEST(SampleTest, EveryFrameSeesBothPeopleInEveryCamera) {
  Keypoints2DCacheReader reader(kSample / "takes" / "T001" / "keypoints2d");
  EXPECT_EQ(reader.Cameras().size(), 4u);
  EXPECT_EQ(reader.Actors(), 2u);
  std::uint64_t frames = 0;
  while (const std::optional<Keypoints2DCacheFrame> frame = reader.Next()) {
    ++frames;
    ASSERT_EQ(frame->keypoints.body.size(), 4u);
    for (const std::vector<std::int32_t>& labels : frame->keypoints.actors) {
      EXPECT_EQ(std::set<std::int32_t>(labels.begin(), labels.end()),
                (std::set<std::int32_t>{0, 1}));
    }
  }
  EXPECT_EQ(frames, 150u);
}

TEST(SampleTest, TheActorIsTheSubjectMeasuredAtItsTrueSize) {
  const ActorProfile profile =
      ActorProfileFromJson(nlohmann::json::parse(testing::ReadFile(kSample / "actors" / "A.json")));
  EXPECT_EQ(profile.id, "A");
  EXPECT_EQ(profile.keypoint_topology, "halpe26");
  // The subject stands in the sample as the standing subject does, only elsewhere in the room.
  const testing::SyntheticStudio studio =
      testing::StudioBuilder().Cameras(4).Frames(1).AddPerson(testing::StandingPerson()).Build();
  const testing::MeasuredTruth truth = testing::TrueMeasures(*studio.Truth(0, 0));
  EXPECT_NEAR(profile.height_m, truth.height_m, 1e-4);
  EXPECT_EQ(profile.measured_height_m, profile.height_m);
  ASSERT_EQ(profile.bone_lengths_m.size(), truth.lengths_m.size());
  for (const auto& [name, length_m] : truth.lengths_m) {
    ASSERT_EQ(profile.bone_lengths_m.count(name), 1u) << name;
    EXPECT_NEAR(profile.bone_lengths_m.at(name), length_m, 1e-4) << name;
  }
}

}  // namespace
}  // namespace quorvel
