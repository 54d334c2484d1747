// The capture workspace's road, end to end: a temporary project with two calibrated studio
// cameras, a profile measured from the studio's truth, the built-in character and one capture
// actor; the capture controller on synthetic cameras serving the studio's pictures of a person
// who stands, then walks, through the test networks. A frame loop does what the application's
// frame does for this workspace (the capture snapshot loaded, the camera textures updated, the
// Camera View, Session, capture Actors and Transport windows drawn and rendered by OpenGL) and
// synthetic clicks record a take, replay it, record from the replay and edit the takes, each
// step bounded by frames and time.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "core/FileUtil.h"
#include "pipeline/records/ActorLane.h"
#include "render/CameraTextureCache.h"
#include "support/CaptureProgress.h"
#include "support/CaptureProject.h"
#include "support/GlTestContext.h"
#include "support/RecordFields.h"
#include "support/StudioImages.h"
#include "support/UiHarness.h"
#include "support/UiHarnessScreen.h"
#include "ui/capture/CameraViewWindow.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/CaptureRoadTesting.h"
#include "ui/capture/DrawnShapes.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/SessionWindow.h"
#include "ui/capture/TransportWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::UiHarness;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// A detection is drawn where the studio's truth lies, to this many screen pixels.
constexpr float kDrawnWithin_px = 3.0f;
// The take records the person standing this long before the walk begins: enough for the
// standing calibration of the replay too.
constexpr double kStandingS = 2.5;

nlohmann::json ReadTakeJson(const fs::path& take) {
  return ReadJsonFile((take / "take.json").string());
}

// The text of `key` in a take's take.json; empty while the file cannot be read (not there yet)
// or the key is not filled (a rating is null until one is given).
std::string TakeJsonText(const fs::path& take, const std::string& key) {
  nlohmann::json record;
  try {
    record = ReadTakeJson(take);
  } catch (const std::exception&) {
    return std::string();
  }
  return testing::TextOf(record, key);
}

class CaptureRoadTest : public testing::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setup_ = std::make_unique<CaptureProject>(
        testing::CaptureProjectOptions{.cameras = 2,
                                       .people = {testing::kCaptureRoadPerson},
                                       .frames = 100,
                                       .hold_first_frame = true});
    ui_ = std::make_unique<UiHarness>();
    // Dots drawn as plain triangle fans, so that the draw list can be taken apart into shapes.
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedFill = false;
    style.AntiAliasedLines = false;
    style.AntiAliasedLinesUseTex = false;
    ASSERT_TRUE(screen_.Attach(*ui_, kScreenWidth, kScreenHeight));

    ProjectController& project = setup_->Project();
    MocapController& mocap = setup_->Mocap();
    transport_ = std::make_unique<TransportWindow>(&project, &mocap);
    session_ = std::make_unique<SessionWindow>(&project, &mocap, nullptr);
    actors_ = std::make_unique<CaptureActorsWindow>(&project, &mocap, nullptr);
    camera_view_ =
        std::make_unique<CameraViewWindow>("capture.camera_view", true, project, textures_);
    camera_view_->AddOverlay([this](const std::string& camera, const ImageView& view, ImDrawList*) {
      views_[camera] = view;
    });
    // A window is placed from the frame after the one that made it: until then its items lie
    // where ImGui first put it, and a click aimed there lands in another window.
    ui_->Frames(2, Drawer());
  }

  void TearDown() override {
    if (setup_) setup_->Mocap().Stop();
    transport_.reset();
    session_.reset();
    actors_.reset();
    camera_view_.reset();
    textures_.Release();
    screen_.Detach();
    ui_.reset();
    setup_.reset();
    GlTest::TearDown();
  }

  // One frame of the capture workspace, as the application draws it.
  void Draw() {
    snapshot_ = setup_->Mocap().Frame();
    textures_.Update(*snapshot_);
    const UiFrame frame = MakeUiFrame(snapshot_);
    views_.clear();
    testing::PinWindow(*transport_, ImVec2(0.0f, 0.0f), ImVec2(820.0f, 150.0f));
    testing::PinWindow(*camera_view_, ImVec2(0.0f, 150.0f), ImVec2(820.0f, 650.0f));
    testing::PinWindow(*session_, ImVec2(820.0f, 0.0f), ImVec2(460.0f, 500.0f));
    testing::PinWindow(*actors_, ImVec2(820.0f, 500.0f), ImVec2(460.0f, 300.0f));
    // In the workspace's order.
    camera_view_->Render(frame);
    session_->Render(frame);
    actors_->Render(frame);
    transport_->Render(frame);
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }

  // Frames of the workspace until `done` holds after one; false once the capture has not moved
  // (no new frame, state, model or recorded length) for a long while, however long it has
  // taken, or once its frames have kept coming for minutes without `done` (a REC that never
  // starts), failing with the waiting line.
  bool FramesUntil(const std::function<bool()>& done,
                   std::source_location at = std::source_location::current()) {
    return ui_->FramesWhileMoving(
        Drawer(),
        done,
        [this] { return testing::CaptureProgress(setup_->Mocap()); },
        testing::CaptureWait(testing::ConditionAt(at)));
  }

  bool Click(const std::string& label) { return ui_->Click(label, Drawer()); }
  // Picks a take's row; the detail area takes its room in the frames after.
  bool Pick(const std::string& take) {
    if (!Click(take)) return false;
    ui_->Frames(3, Drawer());
    return session_->SelectedTake() == take;
  }
  bool Shows(const std::string& text) const {
    return ui_->DrawnText().find(text) != std::string::npos;
  }

  const FrameContext* Shown() const { return snapshot_ ? snapshot_->frame.get() : nullptr; }
  int LaneStatus() const { return testing::FirstLaneStatus(Shown()); }
  std::shared_ptr<const RecordingState> Recording() const { return setup_->Mocap().Recording(); }
  std::optional<TakeInfo> Listed(const std::string& name) const { return setup_->ListedTake(name); }

  // Of the whole-body keypoints of the studio's frame `studio_frame` in view of each camera, the
  // share that the Camera View draws as a dot within kDrawnWithin_px of where its view puts the
  // truth.
  double DrawnAtTheTruth(int studio_frame) {
    const ImGuiWindow* window = ImGui::FindWindowByName(("###" + camera_view_->Id()).c_str());
    if (window == nullptr || Shown() == nullptr) return 0.0;
    std::vector<testing::DrawnShape> dots;
    for (const testing::DrawnShape& shape : testing::ShapesOf(*window->DrawList, 0, 0)) {
      if (!shape.line && shape.points.size() > 4) dots.push_back(shape);
    }
    const testing::StudioFrame truth = setup_->Studio().Frame(studio_frame);
    const std::vector<std::string>& cameras = Shown()->camera_ids;
    int found = 0;
    int total = 0;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
      const auto view = views_.find(cameras[c]);
      if (view == views_.end()) continue;
      const testing::StudioCamera& camera = setup_->Studio().Cameras()[c];
      for (const testing::PersonTruth& person : truth.truth) {
        for (const int slot : testing::kWholebodyBodySlots) {
          const auto pixel = camera.Project(person.body[static_cast<std::size_t>(slot)]);
          if (!pixel) continue;
          const ImVec2 at = view->second.ToScreen(
              ImVec2(static_cast<float>(pixel->x()), static_cast<float>(pixel->y())));
          ++total;
          float nearest = std::numeric_limits<float>::infinity();
          for (const testing::DrawnShape& dot : dots) {
            nearest = std::min(nearest, testing::Distance(dot.centre, at));
          }
          if (nearest <= kDrawnWithin_px) ++found;
        }
      }
    }
    return total > 0 ? static_cast<double>(found) / total : 0.0;
  }

  // Of the pixels inside the Camera View's pictures, the share that is black; -1 when it drew
  // no picture.
  double BlackInTiles() {
    return testing::BlackShare(testing::RgbImage{kScreenWidth, kScreenHeight, screen_.ReadRgb()},
                               views_,
                               ImVec2(1.0f, 1.0f));
  }

  std::unique_ptr<CaptureProject> setup_;
  std::unique_ptr<UiHarness> ui_;
  testing::UiHarnessScreen screen_;
  CameraTextureCache textures_;
  std::unique_ptr<TransportWindow> transport_;
  std::unique_ptr<SessionWindow> session_;
  std::unique_ptr<CaptureActorsWindow> actors_;
  std::unique_ptr<CameraViewWindow> camera_view_;
  std::map<std::string, ImageView> views_;
  std::shared_ptr<const FrameSnapshot> snapshot_;
};

TEST_F(CaptureRoadTest, RecordReplayAndEditTakesThroughTheWindows) {
  MocapController& mocap = setup_->Mocap();
  const fs::path takes = setup_->TakesFolder();
  const std::string start = IconLabel(kIconPlay, "Start");
  const std::string stop = IconLabel(kIconStop, "Stop");
  const std::string rec = IconWord(kIconCircle, "REC");
  const std::string rec_armed = IconWord(kIconSquare, "REC");

  // The capture mode starts the controller: the cameras preview, the actor's model is built.
  mocap.Start();
  ASSERT_TRUE(FramesUntil([&] {
    const testing::UiItem* button = ui_->FindItem(start);
    return mocap.GetState() == MocapController::kPreview && button != nullptr &&
           !button->Disabled() && Shows("Next: T001");
  })) << "Start never became possible\n"
      << ui_->DrawnText();

  // 1. REC before Start arms the request.
  ASSERT_TRUE(Click(rec));
  ASSERT_TRUE(FramesUntil([&] {
    return Shows("Starts with mocap, once every actor is calibrated");
  })) << ui_->DrawnText();

  // 2. Start: the person's row calibrates, then captures, and the take opens.
  ASSERT_TRUE(Click(start));
  bool calibrated_first = false;
  ASSERT_TRUE(FramesUntil([&] {
    if (Shows("Calibrating") && !Shows("Capturing")) calibrated_first = true;
    return Shows("Capturing") && LaneStatus() == ActorLane::kPosed && Recording()->recording;
  })) << "lane status "
      << LaneStatus() << "\n"
      << ui_->DrawnText();
  EXPECT_TRUE(calibrated_first) << "the person's row calibrated before it captured";
  EXPECT_EQ(Recording()->take_name, "T001");
  ASSERT_TRUE(FramesUntil([&] { return Shows("T001  00:0"); })) << ui_->DrawnText();

  // 3. The detections are drawn where the studio's truth is (the person still stands).
  ASSERT_EQ(setup_->ServingNow(), 0);
  ui_->Frame(Drawer());
  const double live_drawn = DrawnAtTheTruth(0);
  EXPECT_GE(live_drawn, 0.9);
  const double live_black = BlackInTiles();
  EXPECT_GE(live_black, 0.0) << "the Camera View drew its pictures";
  EXPECT_LT(live_black, 0.05) << "the live pictures show";

  // 4. The take is listed while it records, with the red dot.
  ASSERT_TRUE(FramesUntil([&] {
    const auto t001 = Listed("T001");
    return t001 && !t001->complete && Shows(std::string(kIconCircle.utf8) + " | T001");
  })) << ui_->DrawnText();

  // The person stands long enough for the replay's calibration too, then walks.
  ASSERT_TRUE(FramesUntil([&] { return Recording()->duration_s >= kStandingS; }));
  const double standing_s = Recording()->duration_s;
  setup_->StartWalking();
  ASSERT_TRUE(FramesUntil([&] { return setup_->ServingNow() >= 45; }));

  // 5. REC again: the take is complete with keypoints and animation.
  ASSERT_TRUE(Click(rec_armed));
  // The listing and the Transport follow the controller each at its own pace: the wait is for
  // both, so that a slow machine (or a sanitizer's slowdown) only makes it longer.
  ASSERT_TRUE(FramesUntil([&] {
    const auto t001 = Listed("T001");
    return t001 && t001->complete && t001->has_keypoints2d && t001->has_live_capture;
  })) << "T001 did not complete with keypoints and animation";
  ASSERT_TRUE(FramesUntil([&] { return Shows("Next: T002"); })) << ui_->DrawnText();

  // 6. Stop, replay T001 from its keypoints, and start again.
  ASSERT_TRUE(Click(stop));
  ASSERT_TRUE(FramesUntil([&] { return mocap.GetState() == MocapController::kPreview; }));
  ASSERT_TRUE(Pick("T001"));
  ASSERT_TRUE(Click(IconWord(kIconPlay, "Replay")));
  ASSERT_TRUE(FramesUntil([&] { return Shows(std::string(kIconKeypoints.utf8) + "  T001"); }))
      << ui_->DrawnText();
  ASSERT_NE(mocap.InputSource(), nullptr);
  EXPECT_EQ(*mocap.InputSource(), (takes / "T001").string());
  ASSERT_TRUE(Click(start));
  ASSERT_TRUE(FramesUntil([&] {
    const FrameContext* frame = Shown();
    return mocap.GetState() == MocapController::kMocap && frame != nullptr &&
           frame->images.empty() && LaneStatus() == ActorLane::kCalibrating && Shows("Calibrating");
  })) << "the replay never calibrated";
  // While the replay plays the standing part, its detections lie on the first frame's truth,
  // over black tiles.
  ASSERT_LT(Shown()->ts_ms, static_cast<std::int64_t>(standing_s * 1000.0) - 300);
  const double replay_drawn = DrawnAtTheTruth(0);
  EXPECT_GE(replay_drawn, 0.9);
  const double black = BlackInTiles();
  EXPECT_GE(black, 0.8) << "no frozen live picture under the replay";
  ASSERT_TRUE(FramesUntil([&] { return LaneStatus() == ActorLane::kPosed && Shows("Capturing"); }))
      << "the replay never captured";

  // 7. REC twice while the replay captures: T002 is listed above T001.
  ASSERT_TRUE(Click(rec));
  ASSERT_TRUE(FramesUntil([&] {
    return Recording()->recording && Recording()->take_name == "T002" &&
           Recording()->duration_s >= 1.0;
  }));
  ASSERT_TRUE(Click(rec_armed));
  ASSERT_TRUE(FramesUntil([&] {
    const auto t002 = Listed("T002");
    return t002 && t002->complete && ui_->FindItem("T002") != nullptr;
  }));
  EXPECT_LT(ui_->FindItem("T002")->rect.Min.y, ui_->FindItem("T001")->rect.Min.y);
  ASSERT_TRUE(Click(stop));
  ASSERT_TRUE(FramesUntil([&] { return mocap.GetState() == MocapController::kPreview; }));

  // 8. Rate, note and rename T001; delete T002.
  ASSERT_TRUE(Pick("T001"));
  ASSERT_TRUE(Click(IconWord(kIconStar, "Good")));
  ASSERT_TRUE(FramesUntil([&] { return TakeJsonText(takes / "T001", "rating") == "good"; }));
  ASSERT_TRUE(Click("##note"));
  ImGui::GetIO().AddInputCharactersUTF8("steady start");
  ui_->Frame(Drawer());
  ASSERT_TRUE(Click("##name"));  // ends the note
  ASSERT_TRUE(FramesUntil([&] { return TakeJsonText(takes / "T001", "note") == "steady start"; }));
  ASSERT_TRUE(ui_->Replace("##name", "Warm-up", Drawer()));
  // The listing may show the moved folder before its take.json gets the new name, and a row is
  // clicked where the last frame drew it: the wait is for the name in the file and for the
  // re-sorted list drawn.
  ASSERT_TRUE(FramesUntil([&] {
    return Listed("Warm-up").has_value() && TakeJsonText(takes / "Warm-up", "name") == "Warm-up" &&
           ui_->FindItem("Warm-up") != nullptr && ui_->FindItem("T002") != nullptr;
  })) << ui_->DrawnText();
  EXPECT_FALSE(fs::exists(takes / "T001"));
  const nlohmann::json renamed = ReadTakeJson(takes / "Warm-up");
  EXPECT_EQ(testing::TextOf(renamed, "name"), "Warm-up") << renamed.dump();
  EXPECT_EQ(testing::TextOf(renamed, "rating"), "good") << renamed.dump();
  EXPECT_EQ(testing::TextOf(renamed, "note"), "steady start") << renamed.dump();
  EXPECT_EQ(session_->SelectedTake(), "Warm-up");

  ASSERT_TRUE(Pick("T002"));
  ASSERT_TRUE(Click(kIconTrashCan.utf8));
  ui_->Frames(2, Drawer());  // the popup places itself
  ASSERT_TRUE(Click("Delete"));
  ASSERT_TRUE(FramesUntil([&] { return !Listed("T002"); }));
  EXPECT_FALSE(fs::exists(takes / "T002"));
  EXPECT_TRUE(fs::exists(takes / "Warm-up" / "take.json"));

  std::cout << "detections drawn at the truth: live " << live_drawn << ", replay " << replay_drawn
            << "; black share of the replay's tiles " << black << "\n";
}

}  // namespace
}  // namespace quorvel
