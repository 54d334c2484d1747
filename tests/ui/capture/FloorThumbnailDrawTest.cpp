// The floor result's thumbnails uploaded into textures and drawn by ImGui's OpenGL3 renderer under
// Xvfb: each texture lands in its own quad of the panel, turned with its camera, is kept from
// frame to frame and is deleted by Reset.
#include "render/OffscreenTarget.h"
#include "support/GlTestContext.h"
#include "ui/capture/FloorPanelTesting.h"
#include "ui/capture/GlUiTesting.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {
namespace {

using testing::FloorPanelHost;
using testing::GlTest;
using testing::PlacedCamera;

constexpr int kWidth = 420;
constexpr int kHeight = 800;
constexpr int kImageWidth = 160;
constexpr int kImageHeight = 90;
constexpr unsigned char kDark = 30;
constexpr unsigned char kBright = 220;

// Where a texture was drawn on screen: the bounds of its draw command's vertices.
struct DrawnQuad {
  ImVec2 min{FLT_MAX, FLT_MAX};
  ImVec2 max{-FLT_MAX, -FLT_MAX};
};

class FloorThumbnailDrawTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(testing::StartGlUi(kWidth, kHeight, false));
    // Two cameras whose grey result images are dark on the left half and bright on the right;
    // the second is mounted upside down.
    host_ = std::make_unique<FloorPanelHost>();
    host_->cameras = {PlacedCamera("cam/a", "A", kImageWidth),
                      PlacedCamera("cam/b", "B", kImageWidth)};
    host_->cameras[1].rotation = CameraRotation::Deg180;
    host_->images.assign(2, cv::Mat());
    auto solved = std::make_unique<FloorSheetCalibrationPanel::Solved>();
    cv::Mat grey(kImageHeight, kImageWidth, CV_8UC1, cv::Scalar(kDark));
    grey.colRange(kImageWidth / 2, kImageWidth).setTo(kBright);
    solved->undistorted = {grey, grey.clone()};
    solved->sheets.resize(2);
    solved->result.ok = false;
    solved->result.message = "no sheets";
    host_->panel.run_cameras = {"cam/a", "cam/b"};
    host_->panel.solved = std::move(solved);
    host_->panel.phase = FloorSheetCalibrationPanel::Phase::Done;
  }

  void TearDown() override {
    if (ImGui::GetCurrentContext() != nullptr) {
      host_.reset();  // releases the thumbnails while the context exists
      target_.Release();
      testing::StopGlUi();
    }
    GlTest::TearDown();
  }

  // Draws one frame of the panel offscreen; the picture, RGB with the top row first.
  std::vector<std::uint8_t> Frame() {
    return testing::DrawGlUiFrame(
        target_, kWidth, kHeight, ImVec4(0.0f, 0.0f, 0.0f, 1.0f), [this] { host_->Draw(); });
  }

  // Where the last frame drew the texture, or nothing.
  static std::optional<DrawnQuad> DrawnAt(unsigned int texture) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (const ImDrawList* list : data->CmdLists) {
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback != nullptr) continue;
        if (cmd.GetTexID() != static_cast<ImTextureID>(texture)) continue;
        DrawnQuad quad;
        for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
          const ImVec2 p = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset].pos;
          quad.min = ImVec2(std::min(quad.min.x, p.x), std::min(quad.min.y, p.y));
          quad.max = ImVec2(std::max(quad.max.x, p.x), std::max(quad.max.y, p.y));
        }
        return quad;
      }
    }
    return std::nullopt;
  }

  // The red channel of the picture at a screen point.
  static int RedAt(const std::vector<std::uint8_t>& rgb, float x, float y) {
    return rgb[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3];
  }

  std::unique_ptr<FloorPanelHost> host_;
  OffscreenTarget target_;
};

TEST_F(FloorThumbnailDrawTest, EachThumbnailIsUploadedAndDrawnTurnedWithItsCamera) {
  const std::vector<std::uint8_t> rgb = Frame();
  ASSERT_EQ(host_->panel.thumbnails.size(), 2u);
  float right_of_first = 0.0f;
  for (std::size_t e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    const Texture& texture = host_->panel.thumbnails[e];
    ASSERT_NE(texture.id(), 0u);
    EXPECT_EQ(texture.width(), kImageWidth);
    EXPECT_EQ(texture.height(), kImageHeight);
    const std::optional<DrawnQuad> quad = DrawnAt(texture.id());
    ASSERT_TRUE(quad.has_value());
    const float width = quad->max.x - quad->min.x;
    // Two thumbnails fit the window side by side, each at the image's aspect.
    EXPECT_GE(width, 140.0f);
    EXPECT_LE(width, 320.0f);
    EXPECT_NEAR(quad->max.y - quad->min.y, width * kImageHeight / kImageWidth, 1.0f);
    if (e == 0) right_of_first = quad->max.x;
    if (e == 1) {
      EXPECT_GT(quad->min.x, right_of_first);
    }
    // The upright camera shows its dark half on the left; the upside-down one on the right.
    const float y = (quad->min.y + quad->max.y) / 2;
    const int left = RedAt(rgb, quad->min.x + width / 4, y);
    const int right = RedAt(rgb, quad->min.x + width * 3 / 4, y);
    const int expect_left = e == 0 ? kDark : kBright;
    const int expect_right = e == 0 ? kBright : kDark;
    EXPECT_NEAR(left, expect_left, 2);
    EXPECT_NEAR(right, expect_right, 2);
  }
}

TEST_F(FloorThumbnailDrawTest, TexturesAreKeptBetweenFramesAndDeletedByReset) {
  Frame();
  ASSERT_EQ(host_->panel.thumbnails.size(), 2u);
  const std::vector<unsigned int> ids{host_->panel.thumbnails[0].id(),
                                      host_->panel.thumbnails[1].id()};
  Frame();
  ASSERT_EQ(host_->panel.thumbnails.size(), 2u);
  EXPECT_EQ(host_->panel.thumbnails[0].id(), ids[0]);
  EXPECT_EQ(host_->panel.thumbnails[1].id(), ids[1]);
  host_->panel.Reset();
  EXPECT_TRUE(host_->panel.thumbnails.empty());
  for (unsigned int id : ids) EXPECT_EQ(glIsTexture(id), GL_FALSE) << id;
}

}  // namespace
}  // namespace quorvel
