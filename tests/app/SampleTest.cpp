// The sample project the build writes beside the executable: a new default project starts from
// it, so it must read back as a finished take the project lists and the replay can play.
#include "project/TakeInfo.h"
#include "takes/Keypoints2DCacheReader.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvel
