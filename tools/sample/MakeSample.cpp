// Writes the sample project that seeds a new default project: a keypoints-only take of two
// people of the synthetic studio, recorded through the real take writer, and a profile of the
// studio's subject. Run by the build into the folder beside the executable:
//   quorvel_make_sample <output folder>
// The folder is replaced whole.
#include "core/AppConfig.h"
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

// Two people who stand still for two seconds (what the standing calibration needs), then walk
// past each other for three.
SyntheticStudio SampleStudio() {
  return StudioBuilder()
      .Cameras(4)
      .Frames(150)
      .AddPerson({.start_m = {-1.2, -0.4}, .end_m = {1.0, -0.4}, .still_frames = 60})
      .AddPerson({.start_m = {1.2, 0.6},
                  .end_m = {-1.0, 0.6},
                  .scale = 0.92,
                  .clip_frame = 200,
                  .hand_phase = 1.3,
                  .still_frames = 60})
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
    const quorvel::testing::SyntheticStudio studio = quorvel::SampleStudio();
    quorvel::WriteTake(out / "takes", studio);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "cannot write the sample: " << e.what() << "\n";
    return 1;
  }
}
