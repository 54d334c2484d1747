// The Camera View drawn by ImGui's OpenGL3 renderer under Xvfb with real camera textures: four
// studio cameras turned by 0 to 3 quarter turns showing the studio's pictures with the truth as
// detections, compared with an approved golden image (tests/data/render/camera-view-*.png,
// support/GoldenImage.h); the pictures alone, checked pixel by pixel against the discs the
// studio draws at each keypoint; and a replay of 2D keypoints, whose tiles show no picture.
#include "render/OffscreenTarget.h"
#include "support/CaptureFrameBuilder.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/SetUpNeeds.h"
#include "support/StudioImages.h"
#include "support/SyntheticPeople.h"
#include "ui/capture/CameraViewTesting.h"
#include "ui/capture/GlUiTesting.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;

constexpr int kWidth = 960;
constexpr int kHeight = 600;
constexpr int kFrame = 8;

// Two people apart, seen whole by all four cameras.
const testing::SyntheticStudio& Studio() {
  static const testing::SyntheticStudio studio =
      testing::StudioBuilder()
          .Cameras(4)
          .Frames(12)
          .AddPerson({.start_m = {-0.7, 0.05}, .end_m = {-0.65, 0.0}})
          .AddPerson({.start_m = {0.7, -0.05}, .end_m = {0.65, 0.0}})
          .Build();
  return studio;
}

testing::CaptureFrameBuilder FourTurns() {
  return testing::CaptureFrameBuilder(Studio())
      .Rotations({CameraRotation::Deg0,
                  CameraRotation::Deg90,
                  CameraRotation::Deg180,
                  CameraRotation::Deg270})
      .Actors({0, -1});
}

class CameraViewDrawTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUORVEL_NEED(
        testing::UiFontsInstalled(),
        "the UI fonts are not installed in " << testing::UiFontsDir() << ": run scripts/setup.sh");
    ASSERT_TRUE(testing::StartGlUi(kWidth, kHeight, true));
    host_ = std::make_unique<testing::CameraViewHost>();
    host_->size = ImVec2(kWidth, kHeight);
    host_->window.AddOverlay([this](const std::string& camera, const ImageView& view, ImDrawList*) {
      views_[camera] = view;
    });
  }

  void TearDown() override {
    if (ImGui::GetCurrentContext() != nullptr) {
      host_.reset();  // releases the camera textures while the context exists
      target_.Release();
      testing::StopGlUi();
    }
    GlTest::TearDown();
  }

  // Shows `snapshot` as the application does: textures updated, then the window drawn.
  void Show(std::shared_ptr<const FrameSnapshot> snapshot) {
    host_->textures.Update(*snapshot);
    host_->frame = MakeUiFrame(std::move(snapshot));
  }

  // Draws one frame offscreen; the picture, top row first.
  testing::RgbImage Frame() {
    views_.clear();
    return testing::RgbImage{
        kWidth,
        kHeight,
        testing::DrawGlUiFrame(
            target_, kWidth, kHeight, ImGui::GetStyle().Colors[ImGuiCol_WindowBg], [this] {
              host_->Draw();
            })};
  }

  std::unique_ptr<testing::CameraViewHost> host_;
  OffscreenTarget target_;
  std::map<std::string, ImageView> views_;
};

TEST_F(CameraViewDrawTest, FourTurnedCamerasMatchTheApprovedImage) {
  const testing::CaptureFrameBuilder builder = FourTurns();
  auto selection = std::make_shared<CameraSelection>();
  selection->camera = builder.Cameras()[2].id_path;
  host_->window.SetSelection(selection);
  Show(builder.Snapshot(kFrame));
  Frame();
  const testing::RgbImage image = Frame();
  EXPECT_EQ(views_.size(), 4u);
  EXPECT_TRUE(testing::MatchesGolden("camera-view-four-turns", image));
}

// Whether the disc of `disc` is hidden at its centre by a nearer disc the studio draws later.
bool Covered(const testing::StudioCamera& camera,
             const std::vector<testing::PersonTruth>& people,
             const Eigen::Vector3d& disc) {
  constexpr double kReach_px = 4.0 + 3.0;  // disc radius and the sampling's footprint
  const Eigen::Vector2d centre = *camera.Project(disc);
  const double depth = camera.ToCamera(disc).z();
  for (const testing::PersonTruth& person : people) {
    for (const int slot : testing::kWholebodyBodySlots) {
      const Eigen::Vector3d& other = person.body[static_cast<std::size_t>(slot)];
      if (&other == &disc) continue;
      const std::optional<Eigen::Vector2d> at = camera.Project(other);
      if (at && camera.ToCamera(other).z() < depth && (*at - centre).norm() < kReach_px) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(CameraViewDrawTest, EachPictureShowsTheStudiosDiscUnderEveryKeypoint) {
  const testing::CaptureFrameBuilder builder = FourTurns();
  std::shared_ptr<FrameContext> context = builder.Context(kFrame);
  context->keypoints2d = Keypoints2DFrame();  // the pictures alone
  Show(MakeFrameSnapshot(context,
                         nullptr,
                         std::make_shared<const std::vector<CameraData>>(builder.Cameras()),
                         nullptr,
                         nullptr));
  Frame();
  const testing::RgbImage image = Frame();

  const testing::StudioFrame frame = Studio().Frame(kFrame);
  // People apart and whole in every picture, so that no box covers another person's discs (what
  // the detector's crops show does not matter here).
  for (const std::string& problem : testing::StudioImages(Studio()).Draw(frame).problems) {
    if (problem.find("crop") == std::string::npos) ADD_FAILURE() << problem;
  }
  const testing::SceneColours& colours = testing::LoadSceneColours();
  const std::vector<CameraData> cameras = builder.Cameras();
  int checked = 0;
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    ASSERT_EQ(views_.count(cameras[c].id_path), 1u) << "camera " << c;
    const ImageView& view = views_[cameras[c].id_path];
    EXPECT_EQ(view.rotation, static_cast<int>(c));
    const testing::StudioCamera& camera = Studio().Cameras()[c];
    for (const testing::PersonTruth& person : frame.truth) {
      for (std::size_t k = 0; k < testing::kWholebodyBodySlots.size(); ++k) {
        const Eigen::Vector3d& world =
            person.body[static_cast<std::size_t>(testing::kWholebodyBodySlots[k])];
        if (Covered(camera, frame.truth, world)) continue;
        const Eigen::Vector2d pixel = *camera.Project(world);
        // Keypoints name pixel centres; the view maps pixel edges.
        const ImVec2 at = view.ToScreen(
            ImVec2(static_cast<float>(pixel.x() + 0.5), static_cast<float>(pixel.y() + 0.5)));
        const std::size_t x = static_cast<std::size_t>(at.x);
        const std::size_t y = static_cast<std::size_t>(at.y);
        const std::uint8_t* rgb = &image.pixels[(y * kWidth + x) * 3];
        const cv::Scalar& bgr = colours.wholebody_palette[k];
        for (int channel = 0; channel < 3; ++channel) {
          EXPECT_NEAR(rgb[channel], bgr[2 - channel], 24)
              << "camera " << c << " person " << person.person << " keypoint " << k << " channel "
              << channel;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 4 * 2 * 18) << "most discs are in the open";
}

TEST_F(CameraViewDrawTest, AReplayOfKeypointsShowsNoFrozenPicture) {
  const testing::CaptureFrameBuilder live = FourTurns();
  Show(live.Snapshot(kFrame));
  Frame();
  ASSERT_EQ(host_->textures.textures().size(), 4u);
  // The replay's frames carry detections but no pictures; the cache keeps the live ones.
  Show(testing::CaptureFrameBuilder(live).Pictures(false).Snapshot(kFrame + 1));
  Frame();
  const testing::RgbImage image = Frame();
  EXPECT_EQ(views_.size(), 4u) << "the detections are drawn and the callbacks called";
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    for (const ImDrawCmd& command : list->CmdBuffer) {
      for (const auto& [camera, texture] : host_->textures.textures()) {
        EXPECT_NE(command.GetTexID(), static_cast<ImTextureID>(texture.id())) << camera;
      }
    }
  }
  for (const auto& [camera, view] : views_) {
    EXPECT_EQ(view.width, 1280) << "the preset size";
    // A corner of the tile, away from the label and the people, is black.
    const std::size_t x = static_cast<std::size_t>(view.max.x - 3);
    const std::size_t y = static_cast<std::size_t>(view.max.y - 3);
    const std::uint8_t* rgb = &image.pixels[(y * kWidth + x) * 3];
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0) << camera;
  }
}

}  // namespace
}  // namespace quorvel
