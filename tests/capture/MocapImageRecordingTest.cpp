// With the image recording switch on: a live take keeps the cameras' images as asked, and a
// replay of those images records a take whose 2D keypoints match the live ones within a pixel
// after the JPEG round trip.
#include "EndToEndTesting.h"
#include "capture/ImageRecording.h"
#include "capture/MocapController.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/StudioImages.h"
#include "takes/InputRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;

// Per camera, the distance of every keypoint of `a` from the nearest person of `b`.
void AddKeypointGaps(const Keypoints2DFrame& a,
                     const Keypoints2DFrame& b,
                     std::vector<double>& gaps) {
  for (std::size_t c = 0; c < a.body.size() && c < b.body.size(); ++c) {
    for (const std::vector<Keypoint2D>& person : a.body[c]) {
      std::vector<double> best;
      double best_mean = INFINITY;
      for (const std::vector<Keypoint2D>& other : b.body[c]) {
        std::vector<double> distances;
        double sum = 0.0;
        for (const int slot : testing::kWholebodyBodySlots) {
          const Keypoint2D& p = person[static_cast<std::size_t>(slot)];
          const Keypoint2D& q = other[static_cast<std::size_t>(slot)];
          if (p.score <= 0.3f || q.score <= 0.3f) continue;
          distances.push_back(std::hypot(p.x - q.x, p.y - q.y));
          sum += distances.back();
        }
        if (distances.empty()) continue;
        const double mean = sum / static_cast<double>(distances.size());
        if (mean < best_mean) best_mean = mean, best = std::move(distances);
      }
      gaps.insert(gaps.end(), best.begin(), best.end());
    }
  }
}

TEST(MocapImageRecordingTest, LiveImagesReplayIntoTheSameKeypoints) {
  ASSERT_TRUE(ImageRecordingBuilt()) << "this target compiles the switch on";
  CaptureProject setup(
      {.people =
           {{.start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 30}},
       .frames = 100,
       .hold_first_frame = true});
  const testing::LiveRecording live = testing::RecordLive(setup, 90, true);
  EXPECT_TRUE(setup.Mocap().Recording()->keep_images) << "the request keeps its images";
  setup.Mocap().Stop();
  ASSERT_EQ(live.take, "T001");
  const fs::path t001 = setup.TakesFolder() / "T001";
  ASSERT_TRUE(fs::exists(t001 / "images" / "metadata.json"));
  const nlohmann::json record = testing::ReadTakeJson(t001);
  EXPECT_EQ(record["complete"], true);
  const Keypoints2DRecording lines = testing::ReadKeypointLines(t001);

  // The take folder holds images and keypoints: the replay takes the images.
  const std::string t002 = testing::RecordReplay(setup, t001);
  ASSERT_EQ(t002, "T002");
  const Keypoints2DRecording replay = testing::ReadKeypointLines(setup.TakesFolder() / t002);
  const std::int64_t first_ms = lines.frame_times_ms.front();
  const std::int64_t span_ms = lines.frame_times_ms.back() - first_ms;
  std::map<std::int64_t, std::size_t> live_line_at;
  for (std::size_t f = 0; f < lines.frame_times_ms.size(); ++f) {
    live_line_at[lines.frame_times_ms[f] - first_ms] = f;
  }
  std::vector<double> gaps;
  int compared = 0;
  for (std::size_t f = 0; f < replay.frame_times_ms.size(); ++f) {
    const std::int64_t ts = replay.frame_times_ms[f];
    if (ts > span_ms) break;
    const auto live_line = live_line_at.find(ts);
    ASSERT_NE(live_line, live_line_at.end()) << "playback time " << ts;
    AddKeypointGaps(replay.keypoints[f], lines.keypoints[live_line->second], gaps);
    ++compared;
  }
  EXPECT_GE(compared, 10);
  const double median_px = testing::Median(gaps);
  std::cout << "image replay: " << compared << " frames, keypoints within " << median_px
            << " px (median) of the live take's\n";
  EXPECT_LE(median_px, 1.0);
}

// The project folder renamed while a live take keeps its camera images: the images go on into
// the take's folder where it went, each frame the images' metadata lists has its image of every
// camera there, and the user learns where the take went; nothing is made at the old path. With
// the take's images folder then removed as well, the images after that cannot be saved: the
// message says how many were not.
struct MovedImagesCase {
  std::string label;
  bool images_removed = false;
};

void PrintTo(const MovedImagesCase& c, std::ostream* os) { *os << c.label; }

// The frames with their first camera's image in `images`, listed on the capture's callback
// while the take's writers add images there; none when the folder could not be listed, which the
// test says rather than take for fewer frames (an exception would leave the callback).
std::optional<int> FramesWithFirstCameraImage(const fs::path& images) {
  int frames = 0;
  std::error_code error;
  for (fs::directory_iterator entry(images, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    if (entry->path().filename().string().ends_with("_cam0.jpg")) ++frames;
  }
  if (error) return std::nullopt;
  return frames;
}

// Each frame the images' record lists has its image of every camera in `images`.
void ExpectEveryImageListed(const fs::path& images, const nlohmann::json& metadata) {
  const int frames = metadata["frame_count"].get<int>();
  const int cameras = static_cast<int>(metadata["cameras"].size());
  for (int f = 0; f < frames; ++f) {
    for (int cam = 0; cam < cameras; ++cam) {
      EXPECT_TRUE(fs::is_regular_file(images / RecordedImageFileName(f, cam)))
          << "frame " << f << " camera " << cam;
    }
  }
}

class MovedImagesTest : public ::testing::TestWithParam<MovedImagesCase> {};

TEST_P(MovedImagesTest, TheImagesFollowTheTakeAndTheMessageSaysWhatIsMissing) {
  const MovedImagesCase& c = GetParam();
  ASSERT_TRUE(ImageRecordingBuilt()) << "this target compiles the switch on";
  CaptureProject setup(
      {.people =
           {{.start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 30}},
       .frames = 100,
       .hold_first_frame = true});
  const fs::path renamed = setup.Folder().parent_path() / "renamed";
  const fs::path moved = renamed / "takes" / "T001";
  testing::LogCapture log;
  bool done = false;
  std::optional<int> frames_at_move;  // the frames with their first camera's image at the move
  // The take ends only once the work after the move is there, however many frames a busy
  // machine drops meanwhile: more than 10 frames' images where the take went, or, with its
  // images folder removed, a write of an image that failed.
  const auto after_the_move = [&] {
    if (!done || !frames_at_move) return done;
    if (c.images_removed) {
      const std::vector<std::string> lines = log.Lines();
      return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("warning|[InputRecorder] could not write ") &&
               line.ends_with(".jpg");
      });
    }
    const std::optional<int> frames = FramesWithFirstCameraImage(moved / "images");
    return frames && *frames > *frames_at_move + 10;
  };
  const testing::LiveRecording live = testing::RecordLive(
      setup,
      60,
      true,
      [&](int frame) {
        if (done || frame < 20) return;
        done = true;
        fs::rename(setup.Folder(), renamed);
        frames_at_move = FramesWithFirstCameraImage(moved / "images");
        if (!c.images_removed) return;
        // An image may be written meanwhile: the removal goes on until the folder is gone.
        std::error_code error;
        while (fs::exists(moved / "images", error)) fs::remove_all(moved / "images", error);
      },
      after_the_move);
  ASSERT_TRUE(done) << "the cameras never reached the frame of the rename";
  ASSERT_EQ(live.take, "T001");
  ASSERT_NE(setup.Mocap().LastError(), nullptr);
  const std::string said =
      "take T001 was moved while it recorded: it is finished in " + moved.string();
  EXPECT_FALSE(fs::exists(setup.Folder())) << "the take made its old folder again";
  if (c.images_removed) {
    const std::string& text = *setup.Mocap().LastError();
    const std::string ending = " of its camera images could not be saved";
    ASSERT_TRUE(text.starts_with(said + "; ") && text.ends_with(ending)) << text;
    const std::string count =
        text.substr(said.size() + 2, text.size() - said.size() - 2 - ending.size());
    EXPECT_TRUE(std::regex_match(count, std::regex("[1-9][0-9]*"))) << text;
    return;
  }
  EXPECT_EQ(*setup.Mocap().LastError(), said);
  const nlohmann::json metadata =
      nlohmann::json::parse(testing::ReadFile(moved / "images" / "metadata.json"));
  const int frames = metadata["frame_count"].get<int>();
  ASSERT_TRUE(frames_at_move.has_value()) << "the images could not be listed at the move";
  EXPECT_GT(frames, *frames_at_move + 10) << "the images' metadata stopped at the move";
  ExpectEveryImageListed(moved / "images", metadata);
}

INSTANTIATE_TEST_SUITE_P(Moves,
                         MovedImagesTest,
                         ::testing::Values(MovedImagesCase{"ProjectRenamed"},
                                           MovedImagesCase{"ProjectRenamedThenImagesRemoved",
                                                           true}),
                         testing::CaseLabel());

// A take that keeps its camera images, its folder held by a share that stopped answering while
// it records: the capture goes on (frames keep coming, the record request ends at once on
// Stop), and once the folder answers the take is whole, its keypoint lines, its images' record
// and its images holding the same frames. Held past the images' bound, the take ends there and
// says why; what was queued is still written.
struct HeldImagesCase {
  std::string label;
  bool past_the_bound = false;
};

void PrintTo(const HeldImagesCase& c, std::ostream* os) { *os << c.label; }

class HeldImagesTest : public ::testing::TestWithParam<HeldImagesCase> {};

TEST_P(HeldImagesTest, TheCaptureGoesOnAndTheTakeIsWholeOnceItsFolderAnswers) {
  const HeldImagesCase& c = GetParam();
  ASSERT_TRUE(ImageRecordingBuilt()) << "this target compiles the switch on";
  testing::TempDir dir;
  testing::HeldFileSystem share(dir / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  CaptureProject setup(
      {.people =
           {{.start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 30}},
       .frames = 100,
       .hold_first_frame = true,
       .folder = share.Root() / "project"});
  MocapController& mocap = setup.Mocap();
  mocap.Post(MocapStartCommand{});
  mocap.Post(MocapRecordCommand{.start = true, .keypoints = true, .images = true});
  mocap.Start();
  const fs::path take = setup.TakesFolder() / "T001";
  // The images have begun: the recorder is attached.
  ASSERT_TRUE(testing::Eventually([&] {
    std::error_code error;
    return mocap.Recording()->recording &&
           fs::exists(take / "images" / RecordedImageFileName(2, 0), error);
  }));

  share.HoldCalls({"project/takes/T001", {}});
  const std::string ended =
      "take T001 ended: its folder did not answer while 3 s of camera images waited; they are "
      "written when it answers";
  if (c.past_the_bound) {
    ASSERT_TRUE(testing::Eventually([&] {
      return mocap.LastError() != nullptr && *mocap.LastError() == ended;
    })) << (mocap.LastError() ? *mocap.LastError() : std::string("no error"));
    // The recording state is published at the tick after the one that ended the take.
    EXPECT_TRUE(testing::Eventually([&] { return !mocap.Recording()->requested; }))
        << "the request ends with the take";
  } else {
    ASSERT_TRUE(setup.WaitForFrames(20)) << "the capture stopped while the take's folder held";
    mocap.Post(MocapRecordCommand{.start = false});
    EXPECT_TRUE(testing::Eventually([&] { return !mocap.Recording()->requested; }));
  }
  EXPECT_TRUE(setup.WaitForFrames(10)) << "the capture stopped at the take's end";
  EXPECT_TRUE(mocap.Recording()->recording) << "the take is written once its folder answers";
  EXPECT_FALSE(share.GaveUp());
  share.Release();
  ASSERT_TRUE(testing::Eventually([&] { return !mocap.Recording()->recording; }));
  if (!c.past_the_bound) {
    EXPECT_EQ(mocap.LastError(), nullptr) << *mocap.LastError();
  }

  const nlohmann::json record = testing::ReadTakeJson(take);
  EXPECT_EQ(record["complete"], true);
  const Keypoints2DRecording lines = testing::ReadKeypointLines(take);
  const nlohmann::json metadata =
      nlohmann::json::parse(testing::ReadFile(take / "images" / "metadata.json"));
  const int frames = metadata["frame_count"].get<int>();
  EXPECT_EQ(record["frame_count"].get<int>(), frames);
  EXPECT_EQ(static_cast<int>(lines.frame_times_ms.size()), frames);
  EXPECT_GT(frames, c.past_the_bound ? InputRecorder::kQueuedImageSeconds * 30 : 20);
  ExpectEveryImageListed(take / "images", metadata);
}

INSTANTIATE_TEST_SUITE_P(Holds,
                         HeldImagesTest,
                         ::testing::Values(HeldImagesCase{"StoppedWhileHeld"},
                                           HeldImagesCase{"HeldPastTheImagesBound", true}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
