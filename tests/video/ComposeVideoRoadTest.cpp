// A composition rendered to video end to end: real project and composition controller threads,
// the driver ticked in ImGui frames of the windowless harness with a hidden GL context, the
// dialog driven by its buttons, and the files read back by ffprobe and ffmpeg. Meant to run
// under ThreadSanitizer as well.
#include "FfmpegReaders.h"
#include "app/CompositionMode.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"
#include "render/SceneRenderer.h"
#include "support/ComposeProject.h"
#include "support/GlTestContext.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/UserFolderEnvironment.h"
#include "video/ComposeVideo.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {

// The run's fields, for the tests.
struct ComposeVideoTesting {
  static bool Running(const ComposeVideo& video) { return video.run_ != nullptr; }
  static bool Done(const ComposeVideo& video) { return video.done_; }
  static const std::string& Message(const ComposeVideo& video) { return video.message_; }
  static std::uint64_t Written(const ComposeVideo& video) { return video.frames_written_; }
  static std::uint64_t Rendered(const ComposeVideo& video) { return video.run_->rendered; }
  static const std::filesystem::path& DoneFolder(const ComposeVideo& video) {
    return video.done_folder_;
  }
  static std::uint64_t NextRequest(const ComposeVideo& video) { return video.next_request_id_; }
  // The run's output size, set before its first frame is drawn.
  static void Resize(ComposeVideo& video, int width, int height) {
    video.run_->width = width;
    video.run_->height = height;
  }
  static void Choose(ComposeVideo& video, bool mp4, bool one_video, bool depth, bool pose) {
    video.mp4_ = mp4;
    video.one_video_ = one_video;
    video.depth_ = depth;
    video.pose_ = pose;
  }
  static void Stop(ComposeVideo& video) { video.run_->stop = true; }
  static std::vector<ComposeVideo::SizeChoice> Sizes(const ComposeVideo& video, double aspect) {
    return video.SizeChoices(aspect);
  }
  static int Chosen(ComposeVideo& video, double aspect) {
    return video.ChosenSize(video.SizeChoices(aspect));
  }
  static void SetSize(ComposeVideo& video, int index) { video.size_index_[0] = index; }
  static void Start(ComposeVideo& video, std::shared_ptr<const CompositionDocument> document) {
    video.Start(std::move(document));
  }
};

namespace {

using testing::GlTest;
using testing::TempDir;
using testing::UiHarness;

// 24 fps, 0 to 3 s, 16:9, a flat blue sky; the hero and a second character playing T001, a box
// nearer to Main than the characters, a sun; cut from Main to Side at 1.5 s.
constexpr const char* kComposition = R"({
  "format": "quorvel-composition/1",
  "id": "c1",
  "name": "Road",
  "fps": 24.0,
  "range": [0.0, 3.0],
  "aspect": 1.7777777777777777,
  "active_camera": "e2",
  "next_id": 7,
  "shots": [{"start": 0.0, "camera": "e2"}, {"start": 1.5, "camera": "e6"}],
  "backdrop": {"sky": [0.2, 0.3, 0.9], "horizon": [0.2, 0.3, 0.9]},
  "entities": [
    {"id": "e1", "name": "Sun", "light": {"kind": "sun"},
     "transform": {"t": [0.0, 0.0, 3.0], "r": [0.7071067811865476, -0.7071067811865476, 0.0, 0.0]}},
    {"id": "e2", "name": "Main", "camera": {"focal_mm": 24.0},
     "transform": {"t": [0.0, -5.0, 1.0]}},
    {"id": "e6", "name": "Side", "camera": {"focal_mm": 24.0},
     "transform": {"t": [0.5, -5.5, 1.2]}},
    {"id": "e3", "name": "Hero", "character": {"id": "hero"},
     "animation": {"clips": [{"id": "k1", "source": {"take": "T001"}, "in": 0.0, "out": 1.5}]}},
    {"id": "e5", "name": "Second", "character": {"id": "hero"},
     "transform": {"t": [1.0, 0.0, 0.0]},
     "animation": {"clips": [{"id": "k2", "source": {"take": "T001", "actor": 1}, "in": 0.0, "out": 0.6}]}},
    {"id": "e4", "name": "Box", "prop": {"shape": "box", "size": [0.4, 0.4, 0.4]},
     "transform": {"t": [-0.8, -3.0, 0.2]}}
  ]
})";

constexpr int kWidth = 640;
constexpr int kHeight = 360;

class ComposeVideoRoadTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    take_ = testing::WriteComposeProject(dir_.path());
    WriteFileAtomic(take_.project / "compositions" / "c1.json", kComposition);
    project_ = testing::MakeProjectController(take_.project);
    project_->Start();
    controller_ = std::make_unique<CompositionController>(project_.get());
    mode_ = std::make_unique<CompositionMode>(controller_.get());
    mode_->Start();
    session_ = std::make_shared<ComposeSession>(project_.get(), controller_.get());
    ASSERT_TRUE(renderer_.Init());
    video_ = std::make_unique<ComposeVideo>(session_, &renderer_);
    ASSERT_TRUE(Until([&] {
      const auto files = project_->compositions();
      return files && !files->documents.empty();
    }));
    session_->Open(project_->compositions()->documents.front());
    ASSERT_TRUE(Until([&] { return session_->document() != nullptr; }));
  }
  void TearDown() override {
    video_.reset();
    session_.reset();
    mode_.reset();
    controller_.reset();
    if (project_) project_->Stop();
    renderer_.Shutdown();
    GlTest::TearDown();
  }

  void Draw() {
    session_->Update();
    video_->Tick();
  }
  bool Until(const std::function<bool()>& done) {
    return ui_.FramesUntil([&] { Draw(); }, done, std::chrono::seconds(120));
  }
  // Opens the dialog, chooses the outputs, presses Render and sets the test's size.
  void Render(bool mp4, bool one_video, bool depth, bool pose) {
    ComposeVideoTesting::Choose(*video_, mp4, one_video, depth, pose);
    video_->open_requested = true;
    ui_.Frames(2, [&] { Draw(); });
    ASSERT_TRUE(ui_.Click("Render", [&] { Draw(); }));
    ASSERT_TRUE(ComposeVideoTesting::Running(*video_)) << ComposeVideoTesting::Message(*video_);
    ComposeVideoTesting::Resize(*video_, kWidth, kHeight);
  }
  bool Finished() {
    return Until([&] { return !ComposeVideoTesting::Running(*video_); });
  }

  TempDir dir_;
  testing::PlaybackTake take_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<CompositionController> controller_;
  std::unique_ptr<CompositionMode> mode_;
  std::shared_ptr<ComposeSession> session_;
  SceneRenderer renderer_;
  std::unique_ptr<ComposeVideo> video_;
  UiHarness ui_;
};

TEST_F(ComposeVideoRoadTest, WritesAnMp4PerShotWithDepthAndPoseThatFfprobeAccepts) {
  Render(true, false, true, true);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "");
  EXPECT_EQ(ComposeVideoTesting::Written(*video_), 72u);
  const auto folder = ComposeVideoTesting::DoneFolder(*video_);
  EXPECT_EQ(folder.parent_path(), take_.project / "renders" / "Road");
  for (const char* name :
       {"01_Main", "01_Main_depth", "01_Main_pose", "02_Side", "02_Side_depth", "02_Side_pose"}) {
    SCOPED_TRACE(name);
    const auto probe = testing::ProbeVideoStream(folder / (std::string(name) + ".mp4"));
    EXPECT_EQ(probe.at("nb_read_frames"), "36");
    EXPECT_EQ(probe.at("width"), "640");
    EXPECT_EQ(probe.at("height"), "360");
    EXPECT_EQ(probe.at("codec_name"), "h264");
    EXPECT_EQ(probe.at("pix_fmt"), "yuv420p");
  }
  // The dialog's done face, and the next opening shows the setup face again.
  EXPECT_NE(ui_.DrawnText().find("72 frames written."), std::string::npos);
  ui_.Frames(3, [&] { Draw(); });  // the dialog takes its new size
  EXPECT_TRUE(ui_.Click("Close", [&] { Draw(); }));
  EXPECT_FALSE(ComposeVideoTesting::Done(*video_));
  ui_.Frames(2, [&] { Draw(); });
  video_->open_requested = true;
  ui_.Frames(3, [&] { Draw(); });
  EXPECT_NE(ui_.DrawnText().find("Control videos"), std::string::npos);
}

TEST_F(ComposeVideoRoadTest, WritesOnePngSequenceNumberedOnAcrossTheCut) {
  Render(false, true, true, true);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "");
  const auto folder = ComposeVideoTesting::DoneFolder(*video_);
  for (const char* name : {"Road", "Road_depth", "Road_pose"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::exists(folder / name / "0001.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / name / "0072.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / name / "0073.png"));
  }
  const cv::Mat first = cv::imread((folder / "Road" / "0001.png").string());
  EXPECT_EQ(first.cols, kWidth);
  EXPECT_EQ(first.rows, kHeight);
  // The sky's blue at the top row's middle (OpenCV reads BGR).
  const cv::Vec3b sky = first.at<cv::Vec3b>(2, kWidth / 2);
  EXPECT_GT(sky[0], sky[2]);
  // Depth: the sky is black.
  const cv::Mat depth = cv::imread((folder / "Road_depth" / "0001.png").string());
  EXPECT_EQ(depth.at<cv::Vec3b>(2, kWidth / 2), cv::Vec3b(0, 0, 0));
}

TEST_F(ComposeVideoRoadTest, StopKeepsTheFramesWrittenAndIdsGoOn) {
  Render(true, true, false, false);
  ASSERT_TRUE(Until([&] { return ComposeVideoTesting::Rendered(*video_) >= 10; }));
  ComposeVideoTesting::Stop(*video_);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "Stopped. The frames written are kept.");
  const auto written = ComposeVideoTesting::Written(*video_);
  EXPECT_GE(written, 10u);
  EXPECT_LT(written, 72u);
  const auto probe =
      testing::ProbeVideoStream(ComposeVideoTesting::DoneFolder(*video_) / "Road.mp4");
  EXPECT_EQ(probe.at("nb_read_frames"), std::to_string(written));
  const auto next = ComposeVideoTesting::NextRequest(*video_);
  EXPECT_GT(next, 1u);
  // A second render in the same second gets a folder of its own; request ids go on.
  const auto first_folder = ComposeVideoTesting::DoneFolder(*video_);
  ComposeVideoTesting::Choose(*video_, false, true, false, false);
  ComposeVideoTesting::Start(*video_, session_->document());
  ComposeVideoTesting::Resize(*video_, 64, 36);
  ComposeVideoTesting::Start(*video_, session_->document());
  ComposeVideoTesting::Resize(*video_, 64, 36);
  ASSERT_TRUE(Finished());
  EXPECT_NE(ComposeVideoTesting::DoneFolder(*video_), first_folder);
  std::size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(first_folder.parent_path())) {
    folders += entry.is_directory() ? 1 : 0;
  }
  EXPECT_GE(folders, 3u);
  EXPECT_GT(ComposeVideoTesting::NextRequest(*video_), next);
}

TEST_F(ComposeVideoRoadTest, ClosingTheCompositionEndsTheRender) {
  Render(false, true, false, false);
  session_->Close();
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ComposeVideoTesting::Message(*video_), "The composition was closed.");
}

// The "None" size list at a composition's aspect: each entry's size, and whether MP4 refuses it.
struct SizeListCase {
  std::string label;
  double aspect;
  std::vector<std::array<int, 2>> sizes;
  bool largest_too_large;
};

void PrintTo(const SizeListCase& c, std::ostream* os) { *os << c.label; }

class ComposeVideoSizeTest : public ::testing::TestWithParam<SizeListCase> {};

TEST_P(ComposeVideoSizeTest, ListsUprightSizesAndDisablesWhatH264Refuses) {
  const SizeListCase& c = GetParam();
  ComposeVideo video(nullptr, nullptr);
  const auto mp4 = ComposeVideoTesting::Sizes(video, c.aspect);
  ASSERT_EQ(mp4.size(), c.sizes.size());
  for (std::size_t i = 0; i < mp4.size(); ++i) {
    EXPECT_EQ(mp4[i].width, c.sizes[i][0]) << mp4[i].label;
    EXPECT_EQ(mp4[i].height, c.sizes[i][1]) << mp4[i].label;
    EXPECT_EQ(mp4[i].too_large, i + 1 == mp4.size() && c.largest_too_large) << mp4[i].label;
  }
  // The stored index falls to the largest entry an MP4 can take; a PNG sequence takes any.
  ComposeVideoTesting::SetSize(video, 3);
  EXPECT_EQ(ComposeVideoTesting::Chosen(video, c.aspect), c.largest_too_large ? 2 : 3);
  ComposeVideoTesting::Choose(video, false, false, false, false);
  for (const auto& choice : ComposeVideoTesting::Sizes(video, c.aspect)) {
    EXPECT_FALSE(choice.too_large) << choice.label;
  }
  EXPECT_EQ(ComposeVideoTesting::Chosen(video, c.aspect), 3);
}

const SizeListCase kSizeLists[] = {
    {"landscape_16_9", 16.0 / 9.0, {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}, false},
    {"upright_9_16", 9.0 / 16.0, {{720, 1280}, {1080, 1920}, {1440, 2560}, {2160, 3840}}, false},
    {"square", 1.0, {{1280, 1280}, {1920, 1920}, {2560, 2560}, {3840, 3840}}, true},
    {"four_three", 4.0 / 3.0, {{1280, 960}, {1920, 1440}, {2560, 1920}, {3840, 2880}}, true},
    {"four_five", 0.8, {{1024, 1280}, {1536, 1920}, {2048, 2560}, {3072, 3840}}, true},
};

INSTANTIATE_TEST_SUITE_P(Aspects,
                         ComposeVideoSizeTest,
                         ::testing::ValuesIn(kSizeLists),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace quorvel
