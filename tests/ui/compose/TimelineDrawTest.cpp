// The composition Timeline drawn by ImGui's OpenGL3 renderer under Xvfb with the UI fonts and
// the dark theme: one picture of every kind of thing the canvas shows, compared with an
// approved golden image (tests/data/render/compose-timeline.png, support/GoldenImage.h), and
// checks of the same picture that need no approval: the clips' edges lie where the view puts
// their times, and the bands outside the range darken the row fill beneath by 70/255.
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Theme.h"
#include "support/ComposeEntities.h"
#include "support/ComposeScenes.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/SetUpNeeds.h"
#include "support/UiHarnessScreen.h"
#include "ui/compose/TimelineTesting.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::MakeClip;
using testing::MakeEntity;
using testing::RgbImage;

constexpr int kScreenWidth = 1200;
constexpr int kScreenHeight = 420;

TransformKey TKey(double t, KeyInterpolation i) {
  TransformKey key;
  key.t = t;
  key.i = i;
  return key;
}

// 30 fps over 1 to 9 s:
// - "hero" plays three overlapping clips, each blending with the one before, and one more
//   after a gap whose take could not be resolved (a note);
// - "bot" has a clip of speed 0, a problem drawn 2 px wide;
// - "box" (expanded, the selection) has transform keys of each interpolation, a hidden stretch
//   between its visibility keys and a live override;
// - "lamp" (collapsed) shows the summary of its keys;
// - "cam" is the active camera; cuts at 2 s to it and at 6 s to a deleted camera.
CompositionDocument Scene() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene";
  d.fps = 30.0;
  d.range_start = 1.0;
  d.range_end = 9.0;
  Entity hero = MakeEntity("hero");
  hero.character = CharacterComponent{"hero", Eigen::Vector3d(0.8, 0.4, 0.2)};
  hero.animation = std::vector<ClipInstance>{MakeClip("k1", 1.0, 0.0, 3.0),
                                             MakeClip("k2", 3.0, 0.0, 3.0),
                                             MakeClip("k3", 5.5, 0.0, 2.0),
                                             MakeClip("k4", 8.0, 0.0, 1.0)};
  Entity bot = MakeEntity("bot");
  bot.character = CharacterComponent{"bot", std::nullopt};
  bot.animation = std::vector<ClipInstance>{MakeClip("k5", 4.0, 0.0, 2.0, 0.0)};
  Entity box = MakeEntity("box");
  box.keys.transform = {TKey(1.5, KeyInterpolation::kSmooth),
                        TKey(3.0, KeyInterpolation::kLinear),
                        TKey(4.5, KeyInterpolation::kConstant),
                        TKey(6.0, KeyInterpolation::kSmooth)};
  box.keys.visible = {ScalarKey{2.0, 1.0, KeyInterpolation::kConstant},
                      ScalarKey{5.0, 0.0, KeyInterpolation::kConstant},
                      ScalarKey{7.0, 1.0, KeyInterpolation::kConstant}};
  Entity lamp = MakeEntity("lamp");
  lamp.keys.transform = {TKey(2.5, KeyInterpolation::kSmooth),
                         TKey(6.5, KeyInterpolation::kSmooth)};
  Entity cam = MakeEntity("cam");
  cam.camera = CameraComponent();
  d.entities = {hero, bot, box, lamp, cam};
  d.active_camera = "cam";
  d.shots = {Shot{2.0, "cam"}, Shot{6.0, "gone"}};
  d.next_id = 6;
  return d;
}

class TimelineDrawTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::filesystem::path fonts = QUORVEL_FONTS_DIR;
    QUORVEL_NEED(std::filesystem::exists(fonts / "fa-solid-900.otf"),
                 "the UI fonts are not installed in " << fonts << ": run scripts/setup.sh");
    host_ = std::make_unique<testing::TimelineHost>();
    ImGui::GetIO().DisplaySize = ImVec2(kScreenWidth, kScreenHeight);
    host_->size = ImVec2(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(screen_.Attach(host_->ui, kScreenWidth, kScreenHeight));
    FontSet::Instance().SetFolder(fonts);
    ASSERT_TRUE(FontSet::Instance().Load());
    ApplyTheme(0);
    Show();
  }

  void TearDown() override {
    screen_.Detach();
    host_.reset();
    FontSet::Instance().Reset();
    GlTest::TearDown();
  }

  // The scene opened at 4.2 s, with the box's rows expanded, its key at 3 s selected, a live
  // override of it, a note on hero's last clip and the pointer away from the canvas.
  void Show() {
    host_->state.time = 4.2;
    host_->state.notes["hero"].clips["k4"] = "The take T001 has no results for hero";
    host_->Open(Scene());
    const float expander = host_->Canvas().Min.x - 12.0f * ImGui::GetFontSize() +
                           ImGui::GetStyle().FramePadding.x + 3.0f;
    host_->ui.ClickAt(ImVec2(expander, host_->RowY(TimelineRowKind::Entity, "box")), host_->Draw());
    ASSERT_EQ(host_->window->expanded().count("box"), 1u);
    host_->ui.ClickAt(ImVec2(host_->Px(3.0), host_->RowY(TimelineRowKind::Transform, "box")),
                      host_->Draw());
    ASSERT_EQ(host_->window->selection().kind, TimelineSelection::Kind::Key);
    Transform moved;
    moved.t = Eigen::Vector3d(1.0, 2.0, 0.0);
    host_->session->SetTransform("Move", "box", moved);
    ASSERT_TRUE(host_->session->HasOverride("box"));
    host_->ui.HoverAt(ImVec2(5.0f, kScreenHeight - 5.0f), host_->Draw());
    host_->Frames(2);
    screen_image_ = RgbImage{kScreenWidth, kScreenHeight, screen_.ReadRgb()};
  }

  std::array<int, 3> Pixel(float x, float y) const {
    const int ix = static_cast<int>(std::floor(x));
    const int iy = static_cast<int>(std::floor(y));
    const std::size_t at = (static_cast<std::size_t>(iy) * kScreenWidth + ix) * 3;
    return {screen_image_.pixels[at], screen_image_.pixels[at + 1], screen_image_.pixels[at + 2]};
  }
  static int Difference(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
    return worst;
  }
  // Along the row at `y`, coming from `outside` (−1: from the left) towards the edge expected at
  // `edge`: the first column that no longer shows the fill seen 8 px away.
  float FoundEdge(float edge, float y, int outside) const {
    const int from = static_cast<int>(std::floor(edge)) + outside * 8;
    const std::array<int, 3> fill = Pixel(static_cast<float>(from), y);
    for (int x = from; x != static_cast<int>(std::floor(edge)) - outside * 8; x -= outside) {
      if (Difference(Pixel(static_cast<float>(x), y), fill) > 12) {
        return static_cast<float>(x) + (outside < 0 ? 0.0f : 1.0f);
      }
    }
    return -1.0f;
  }

  std::unique_ptr<testing::TimelineHost> host_;
  testing::UiHarnessScreen screen_;
  RgbImage screen_image_;
};

TEST_F(TimelineDrawTest, EverythingTheCanvasShowsMatchesTheApprovedImage) {
  EXPECT_TRUE(testing::MatchesGolden("compose-timeline", screen_image_));
}

TEST_F(TimelineDrawTest, ClipEdgesLieWithinAPixelOfTheirTimes) {
  // Across the middle of the row, clear of the rounded corners, the labels and the blends.
  const float y = host_->RowY(TimelineRowKind::Entity, "hero");
  struct Edge {
    double t;
    int outside;
  };
  for (const Edge edge : {Edge{1.0, -1}, Edge{7.5, 1}, Edge{8.0, -1}, Edge{9.0, 1}}) {
    const float expected = host_->Px(edge.t);
    EXPECT_NEAR(FoundEdge(expected, y, edge.outside), expected, 1.0) << "the edge at " << edge.t;
  }
}

TEST_F(TimelineDrawTest, TheBandsOutsideTheRangeDarkenTheRowFill) {
  const float left = host_->Canvas().Min.x;
  const float before = (left + host_->Px(1.0)) / 2.0f;  // inside the fitted view's margin
  const float after = host_->Px(9.0) + 6.0f;
  ASSERT_GT(before, left + 2.0f);
  // Rows with nothing drawn there: lamp's header above its summary and box's visibility row
  // beyond its keys; each compared with the same row inside the range.
  struct Probe {
    TimelineRowKind kind;
    const char* entity;
    float dy;
    double inside;
  };
  // Inside, off the ruler's grid lines at whole seconds.
  for (const Probe probe : {Probe{TimelineRowKind::Entity, "lamp", -6.0f, 4.25},
                            Probe{TimelineRowKind::Transform, "box", -6.0f, 7.75}}) {
    const float y = host_->RowY(probe.kind, probe.entity) + probe.dy;
    const std::array<int, 3> fill = Pixel(host_->Px(probe.inside), y);
    for (const float x : {before, after}) {
      const std::array<int, 3> band = Pixel(x, y);
      for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(band[c], fill[c] * (1.0 - 70.0 / 255.0), 1.5)
            << probe.entity << " at x " << x << ", channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
