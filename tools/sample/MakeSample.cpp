// Writes the sample project that seeds a new default project: a keypoints-only take of two
// people of the synthetic studio, recorded through the real take writer, and a profile of the
// studio's subject. Run by the build into the folder beside the executable:
//   quorvel_make_sample <output folder>
// The folder is replaced whole.
#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/FileUtil.h"
#include "pipeline/nodes/ProfileCollectNode.h"
#include "pipeline/solve/StandingPoseCollector.h"
#include "support/StandingSubject.h"
#include "support/StudioKeypointCache.h"
#include "support/SyntheticStudio.h"
#include "takes/TakeWriter.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using testing::StudioBuilder;
using testing::StudioFrame;
using testing::SyntheticStudio;

// The frames at the start in which both people stand still.
constexpr int kStandingFrames = 60;

// Two people who stand still for two seconds (what the standing calibration needs), then walk
// past each other for three.
SyntheticStudio SampleStudio() {
  return StudioBuilder()
      .Cameras(4)
      .Frames(150)
      // Upright with both feet flat in this clip frame, so that the subject can be measured.
      .AddPerson({.start_m = {-1.2, -0.4},
                  .end_m = {1.0, -0.4},
                  .clip_frame = 49,
                  .still_frames = kStandingFrames})
      .AddPerson({.start_m = {1.2, 0.6},
                  .end_m = {-1.0, 0.6},
                  .scale = 0.92,
                  .clip_frame = 200,
                  .hand_phase = 1.3,
                  .still_frames = kStandingFrames})
      .Noise({.pixel_sigma_px = 1.0})
      .Seed(7)
      .Build();
}

void WriteTake(const fs::path& takes, const SyntheticStudio& studio) {
  std::vector<TakeActorInfo> actors(2);
  actors[0].id = "A";
  actors[0].name = "A";
  actors[0].character = {"default", "Quor", ""};
  actors[0].color = std::array<double, 3>{0.95, 0.45, 0.2};
  actors[1].id = "B";
  actors[1].name = "B";
  actors[1].character = {"quorl", "Quorl", "Quorl"};
  actors[1].color = std::array<double, 3>{0.25, 0.6, 0.95};
  const std::vector<CameraData> cameras =
      testing::StudioCacheCameras(studio, Eigen::Isometry3d::Identity());
  TakeWriter writer(takes,
                    "T001",
                    TakeContents{.keypoints = true, .images = false, .animation = false},
                    AppConfig(),
                    cameras,
                    std::move(actors),
                    nlohmann::json{{"type", "live"}});
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const StudioFrame frame = studio.Frame(f);
    FrameSet set;
    set.ts_ms = frame.time_ms;
    set.cam_ts_ms.assign(frame.cameras.size(), frame.time_ms);
    set.cameras = cameras;
    FrameContext context;
    context.ts_ms = frame.time_ms;
    context.keypoints2d = testing::StudioKeypoints2D(frame, {});
    context.keypoints2d.actor_count = static_cast<std::uint64_t>(studio.PersonCount());
    writer.WriteKeypoints2D(set, context, "capturing");
  }
}

// The first person, the studio's subject at its true size, measured the way the actor measuring
// measures a standing actor, over its true keypoints of the frames in which it stands still.
ActorProfile MeasureSubject(const SyntheticStudio& studio) {
  StandingPoseCollector::Options options;
  options.needed_samples = kStandingFrames / 2;
  StandingPoseCollector collector(options);
  for (int f = 0; f < kStandingFrames; ++f) {
    const std::optional<testing::PersonTruth> truth = studio.Truth(0, f);
    if (!truth) continue;
    ReconstructedBody body;
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      const Eigen::Vector3d at = testing::ConvertedSlot(*truth, k);
      body.slots[k] = Keypoint3D{at.x(), at.y(), at.z(), true};
      body.confidences[k] = 1.0f;
    }
    collector.AddFrame(body, HeelContactScores{});
  }
  const std::optional<StandingMeasures> measures =
      collector.IsReady() ? MeasureStandingSamples(collector, 0, collector.SampleCount())
                          : std::nullopt;
  if (!measures) throw std::runtime_error("the sample subject could not be measured");
  // The creation time is fixed, so that every build writes the same sample.
  ActorProfile profile = ProfileFromMeasures(*measures, "2026-01-01T00:00:00Z");
  profile.id = "A";
  profile.name = "A";
  return profile;
}

void WriteActor(const fs::path& actors, const ActorProfile& profile) {
  fs::create_directories(actors);
  WriteFileAtomic(actors / (profile.id + ".json"), ActorProfileToJson(profile).dump(2));
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quorvel_make_sample <output folder>\n";
    return 2;
  }
  try {
    namespace fs = std::filesystem;
    const fs::path out = argv[1];
    fs::remove_all(out);
    // The sample's project folder is made here: a take begins only in a project folder that
    // stands.
    fs::create_directories(out);
    const quorvel::testing::SyntheticStudio studio = quorvel::SampleStudio();
    quorvel::WriteTake(out / "takes", studio);
    quorvel::WriteActor(out / "actors", quorvel::MeasureSubject(studio));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "cannot write the sample: " << e.what() << "\n";
    return 1;
  }
}
