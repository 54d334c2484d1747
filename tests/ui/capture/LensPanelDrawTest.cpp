// One frame of the lens panel in each of its states, with the overlay on a camera view beside
// it, drawn with the UI fonts by ImGui's OpenGL3 renderer under Xvfb: compared with approved
// golden images (tests/data/render/lens-panel-*.png, support/GoldenImage.h), and the overlay's
// reached cells checked on the pixels.
#include "render/OffscreenTarget.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/SetUpNeeds.h"
#include "ui/capture/GlUiTesting.h"
#include "ui/capture/LensPanelTesting.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::LensPanelHost;
using State = IntrinsicCalibrator::State;

constexpr int kWidth = 780;
constexpr int kHeight = 560;

struct StateCase {
  std::string label;
  std::string golden;
  void (*prepare)(LensPanelHost&);
  bool overlay;               // whether the overlay shows the reached cells
  bool point_at_row = false;  // the mouse rests on the second row of the view list
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

// Three captured views of the board and the cells they reached.
void ThreeViews(IntrinsicCalibrator& c) {
  c.image_points = testing::ProjectedBoardViews(3);
  c.object_points.assign(3, IntrinsicCalibrator::BoardObjectPoints());
  c.image_size = cv::Size(640, 360);
  c.coverage = IntrinsicCalibrator::Coverage(c.image_points, c.image_size);
}

// Cells left from an earlier run must not show.
void Idle(LensPanelHost& host) {
  ThreeViews(host.calibrator);
  host.connected = false;
}

void Capturing(LensPanelHost& host) {
  IntrinsicCalibrator& c = host.calibrator;
  ThreeViews(c);
  c.state = State::Capturing;
  c.target_views = 10;
  c.status = "Captured 3 / 10";
  c.last_capture_ns = host.now_ns - 2 * testing::kLensSecond;
  c.preview_found = true;
  c.preview_corners = testing::ProjectedBoardViews(5)[4];
}

void Recapturing(LensPanelHost& host) {
  Capturing(host);
  IntrinsicCalibrator& c = host.calibrator;
  c.state = State::Recapturing;
  c.removed_views = 2;
  c.status = "2 frame(s) exceeded the error threshold, 2 more needed";
  c.preview_found = false;
  c.preview_corners.resize(20);
}

void Solving(LensPanelHost& host) {
  ThreeViews(host.calibrator);
  host.calibrator.state = State::Solving;
}

void Done(LensPanelHost& host) {
  testing::ShowResult(
      host.calibrator, {0.31, 0.22, 0.84, 0.35, 0.12, 0.41, 0.35, 0.27}, 0.018, 0.52);
}

class LensPanelDrawTest : public GlTest, public ::testing::WithParamInterface<StateCase> {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUORVEL_NEED(
        testing::UiFontsInstalled(),
        "the UI fonts are not installed in " << testing::UiFontsDir() << ": run scripts/setup.sh");
    ASSERT_TRUE(testing::StartGlUi(kWidth, kHeight, true));
  }

  void TearDown() override {
    if (ImGui::GetCurrentContext() != nullptr) {
      target_.Release();
      testing::StopGlUi();
    }
    GlTest::TearDown();
  }

  // Draws one frame offscreen; the picture, top row first.
  testing::RgbImage Frame() {
    return testing::RgbImage{
        kWidth,
        kHeight,
        testing::DrawGlUiFrame(
            target_, kWidth, kHeight, ImGui::GetStyle().Colors[ImGuiCol_WindowBg], [this] {
              host_.Draw();
            })};
  }

  // The colour of the picture at the centre of coverage cell (column, row).
  const std::uint8_t* CellCentre(const testing::RgbImage& image, int column, int row) const {
    const ImVec2 at = host_.view.ToScreen(ImVec2((column + 0.5f) * 80.0f, (row + 0.5f) * 60.0f));
    const auto x = static_cast<std::size_t>(at.x);
    const auto y = static_cast<std::size_t>(at.y);
    return &image.pixels[(y * kWidth + x) * 3];
  }

  LensPanelHost host_;
  OffscreenTarget target_;
};

TEST_P(LensPanelDrawTest, MatchesTheApprovedImage) {
  const StateCase& c = GetParam();
  c.prepare(host_);
  Frame();
  if (c.point_at_row) {
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
      if (std::string(window->Name).find("##views") != std::string::npos) list = window;
    }
    ASSERT_NE(list, nullptr);
    const float frame = ImGui::GetFrameHeight();
    ImGui::GetIO().AddMousePosEvent(list->InnerRect.GetCenter().x,
                                    list->InnerRect.Min.y + list->WindowPadding.y + 1.5f * frame);
  }
  Frame();
  const testing::RgbImage image = Frame();
  EXPECT_TRUE(testing::MatchesGolden(c.golden, image));

  if (c.point_at_row) {
    EXPECT_EQ(host_.calibrator.hovered_view, 5) << "the second worst view";
  }
  // A reached cell is tinted green over the grey picture; a cell the board never reached is not.
  const std::vector<bool>& cells = host_.calibrator.coverage;
  ASSERT_FALSE(cells.empty());
  int reached = -1;
  int missed = -1;
  for (int i = 0; i < IntrinsicCalibrator::kCoverageCells; ++i) {
    (cells[static_cast<std::size_t>(i)] ? reached : missed) = i;
  }
  ASSERT_GE(reached, 0);
  ASSERT_GE(missed, 0);
  const std::uint8_t* on = CellCentre(image, reached % 8, reached / 8);
  const std::uint8_t* off = CellCentre(image, missed % 8, missed / 8);
  EXPECT_EQ(off[0], 90);
  EXPECT_EQ(off[1], 90);
  if (c.overlay) {
    EXPECT_GT(on[1], off[1] + 10) << "green";
    EXPECT_LT(on[0], off[0]) << "red";
  } else {
    EXPECT_EQ(on[1], off[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States,
    LensPanelDrawTest,
    ::testing::Values(StateCase{"IdleDisconnected", "lens-panel-idle", Idle, false},
                      StateCase{"Capturing", "lens-panel-capturing", Capturing, true},
                      StateCase{"Recapturing", "lens-panel-recapturing", Recapturing, true},
                      StateCase{"Solving", "lens-panel-solving", Solving, false},
                      StateCase{"DoneWithAdvice", "lens-panel-done", Done, true, true}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
