// A composition to render, opened through real project and composition controller threads,
// and the render driver ticked in ImGui frames of the windowless harness with a hidden GL
// context: what the render driver's road and dialog tests share.
//
// Thread safety: the test's main thread; the controllers run their own threads.
#pragma once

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
#include "support/WaitFor.h"
#include "video/ComposeVideo.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

// The run's fields, for the tests.
struct ComposeVideoTesting {
  static bool Running(const ComposeVideo& video) { return video.run_ != nullptr; }
  static bool Done(const ComposeVideo& video) { return video.done_; }
  static const std::string& Message(const ComposeVideo& video) { return video.message_; }
  static std::uint64_t Written(const ComposeVideo& video) { return video.frames_written_; }
  static std::uint64_t Rendered(const ComposeVideo& video) { return video.run_->rendered; }
  static const std::filesystem::path& Folder(const ComposeVideo& video) {
    return video.run_->folder;
  }
  static const std::filesystem::path& DoneFolder(const ComposeVideo& video) {
    return video.done_folder_;
  }
  static std::uint64_t NextRequest(const ComposeVideo& video) { return video.next_request_id_; }
  static std::uint64_t PendingRequest(const ComposeVideo& video) {
    return video.run_->pending_request;
  }
  static bool Downloading(const ComposeVideo& video) { return video.download_.valid(); }
  static bool CodecReady(const ComposeVideo& video) { return video.codec_ready_; }
  static const std::string& DownloadError(const ComposeVideo& video) {
    return video.download_error_;
  }
  static const std::filesystem::path& CodecsFolder(const ComposeVideo& video) {
    return video.codecs_folder_;
  }
  static int Preset(const ComposeVideo& video) { return video.preset_; }
  static const ClipRules& StoredRules(const ComposeVideo& video) { return video.rules_; }
  static ClipRules RulesInForce(const ComposeVideo& video) { return video.RulesInForce(); }
  static void SetRules(ComposeVideo& video, int preset, const ClipRules& rules) {
    video.preset_ = preset;
    video.rules_ = rules;
  }
  static bool OneVideo(const ComposeVideo& video) { return video.one_video_; }
  static bool Mp4(const ComposeVideo& video) { return video.mp4_; }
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
  // Starts a render and waits until its folders are made (or could not be), as the frames after
  // the start would take them: what the caller reads next is the running render's.
  static void Start(ComposeVideo& video, std::shared_ptr<const CompositionDocument> document) {
    video.Start(std::move(document));
    WaitUntilMade(video);
  }
  // Waits until the started render's folders are made (or could not be).
  static void WaitUntilMade(ComposeVideo& video) {
    while (video.run_ && video.run_->making && !video.TakeMadeFolders()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A run of `jobs` whose progress stands at `rendered` of them, for the progress face.
  static void SetRun(ComposeVideo& video,
                     std::vector<RenderJob> jobs,
                     std::uint64_t job_index,
                     std::uint64_t rendered,
                     std::filesystem::path folder) {
    auto run = std::make_unique<ComposeVideo::RenderRun>();
    run->jobs = std::move(jobs);
    for (const RenderJob& job : run->jobs) run->total += job.times.size();
    run->job_index = job_index;
    run->rendered = rendered;
    run->folder = std::move(folder);
    video.run_ = std::move(run);
  }
  // The run's folders are being made, and their making never answers (a folder that does not
  // answer holds it).
  static void SetUnansweredMaking(ComposeVideo& video) {
    video.run_->making = std::make_shared<FolderAnswer<ComposeVideo::MadeFolders>>();
  }
  static void DropRun(ComposeVideo& video) { video.run_.reset(); }
  // The done face as a render ending with `written` frames and `message` leaves it.
  static void SetDone(ComposeVideo& video,
                      std::filesystem::path folder,
                      std::uint64_t written,
                      std::string message) {
    video.done_folder_ = std::move(folder);
    video.frames_written_ = written;
    video.message_ = std::move(message);
    video.done_ = true;
  }
};

namespace testing {

// 24 fps, 0 to 3 s, 16:9, a flat blue sky over a grey floor; the hero and a second character
// in saturated red playing T001, a box nearer to Main than the characters, a sun; cut from Main
// to Side at 1.5 s.
inline constexpr const char* kRoadComposition = R"({
  "format": "quorvel-composition/1",
  "id": "c1",
  "name": "Road",
  "fps": 24.0,
  "range": [0.0, 3.0],
  "aspect": 1.7777777777777777,
  "active_camera": "e2",
  "next_id": 7,
  "shots": [{"start": 0.0, "camera": "e2"}, {"start": 1.5, "camera": "e6"}],
  "backdrop": {"sky": [0.2, 0.3, 0.9], "horizon": [0.2, 0.3, 0.9], "floor": [0.5, 0.5, 0.5]},
  "entities": [
    {"id": "e1", "name": "Sun", "light": {"kind": "sun"},
     "transform": {"t": [0.0, 0.0, 3.0], "r": [0.7071067811865476, -0.7071067811865476, 0.0, 0.0]}},
    {"id": "e2", "name": "Main", "camera": {"focal_mm": 24.0},
     "transform": {"t": [0.0, -5.0, 1.0]}},
    {"id": "e6", "name": "Side", "camera": {"focal_mm": 24.0},
     "transform": {"t": [0.5, -5.5, 1.2]}},
    {"id": "e3", "name": "Hero", "character": {"id": "hero", "color": [0.9, 0.05, 0.05]},
     "animation": {"clips": [{"id": "k1", "source": {"take": "T001"}, "in": 0.0, "out": 1.5}]}},
    {"id": "e5", "name": "Second", "character": {"id": "hero", "color": [0.9, 0.05, 0.05]},
     "transform": {"t": [1.0, 0.0, 0.0]},
     "animation": {"clips": [{"id": "k2", "source": {"take": "T001", "actor": 1}, "in": 0.0, "out": 0.6}]}},
    {"id": "e4", "name": "Box", "prop": {"shape": "box", "size": [0.4, 0.4, 0.4]},
     "transform": {"t": [-0.8, -3.0, 0.2]}}
  ]
})";

inline constexpr int kRoadWidth = 640;
inline constexpr int kRoadHeight = 360;

class ComposeVideoRoad : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    take_ = WriteComposeProject(dir_.path());
    WriteFileAtomic(take_.project / "compositions" / "c1.json", kRoadComposition);
    project_ = MakeProjectController(take_.project);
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

  // A new driver fetching its codec from `source`.
  void UseCodecSource(CodecSource source) {
    video_.reset();
    video_ = std::make_unique<ComposeVideo>(session_, &renderer_, std::move(source));
  }

  void Draw() {
    session_->Update();
    video_->Tick();
  }
  UiHarness::DrawFn DrawFn() {
    return [this] { Draw(); };
  }
  // Frames until `done` holds; false once the render (or the codec download) has not moved for
  // a long while, however long it has taken.
  bool Until(const std::function<bool()>& done) {
    return ui_.FramesWhileMoving([&] { Draw(); }, done, [&] { return RenderProgress(); });
  }
  // Where the render has got to: the download, the frames drawn and written, the end.
  testing::ProgressValue RenderProgress() const {
    const ComposeVideo& video = *video_;
    const bool running = ComposeVideoTesting::Running(video);
    return std::to_string(ComposeVideoTesting::Downloading(video)) + " " + std::to_string(running) +
           " " + std::to_string(running ? ComposeVideoTesting::Rendered(video) : 0) + " " +
           std::to_string(ComposeVideoTesting::Written(video)) + " " +
           std::to_string(ComposeVideoTesting::Done(video));
  }
  // Opens the dialog with the outputs chosen.
  void OpenDialog(bool mp4, bool one_video, bool depth, bool pose) {
    ComposeVideoTesting::Choose(*video_, mp4, one_video, depth, pose);
    video_->open_requested = true;
    ui_.Frames(2, DrawFn());
  }
  // Opens the dialog, chooses the outputs, presses Render and sets the test's size.
  void Render(bool mp4, bool one_video, bool depth, bool pose) {
    OpenDialog(mp4, one_video, depth, pose);
    ASSERT_TRUE(ui_.Click("Render", DrawFn()));
    ComposeVideoTesting::WaitUntilMade(*video_);
    ASSERT_TRUE(ComposeVideoTesting::Running(*video_)) << ComposeVideoTesting::Message(*video_);
    ComposeVideoTesting::Resize(*video_, kRoadWidth, kRoadHeight);
  }
  bool Finished() {
    return Until([&] { return !ComposeVideoTesting::Running(*video_); });
  }

  TempDir dir_;
  PlaybackTake take_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<CompositionController> controller_;
  std::unique_ptr<CompositionMode> mode_;
  std::shared_ptr<ComposeSession> session_;
  SceneRenderer renderer_;
  std::unique_ptr<ComposeVideo> video_;
  UiHarness ui_;
};

}  // namespace testing
}  // namespace quorvel
