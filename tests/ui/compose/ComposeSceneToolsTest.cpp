// The scene tools behind the composition Scene window, in a hidden GL context: for a press on the
// gizmo, a key of the motion path, a marker or the bare floor, which tool takes it, what the
// window's hook answers, and that a taken press neither reaches the view as a click nor turns
// its orbit camera.
#include "app/toolkit/UiFrame.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"
#include "render/SceneWindow.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/GlTestContext.h"
#include "support/SetUpNeeds.h"
#include "ui/compose/ComposeGizmo.h"
#include "ui/compose/ComposePath.h"
#include "ui/compose/ComposeSceneTools.h"
#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/ComposeWindowTesting.h"
#include "ui/compose/SceneViewTesting.h"

#include <Eigen/Core>
#include <ImGuizmo.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;

// Both values are applied with ImGuiCond_Always on each drawn frame, so a screen point projected
// from one frame still lies over the same thing when the press lands frames later.
constexpr ImVec2 kWindowPos(40.0f, 30.0f);
constexpr ImVec2 kWindowSize(960.0f, 640.0f);

// The tool expected to take the press. With kNone the hook must answer false, and the press
// reaches the view as an ordinary click.
enum class Taker { kGizmo, kPath, kMarker, kNone };

struct ChainCase {
  std::string label;
  // The composition, with what is selected.
  std::function<CompositionDocument()> scene;
  // Ids selected before the first frame. The marker case starts with the box selected, so finding
  // the selection on "cam" afterwards can only come from the press.
  std::vector<std::string> selection;
  // Where to press, found on the drawn view.
  std::function<std::optional<ImVec2>(class ComposeSceneToolsTest&)> target;
  Taker taker = Taker::kNone;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of the
// raw bytes of the struct.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.label; }

// Each drawn frame goes through draw_, whose window calls the scene hook; the hook stores the view
// in views_ and the tools' answer in took_. The helpers and the test body read those two, so they
// describe the latest drawn frame.
class ComposeSceneToolsTest : public testing::ComposeWindowTest,
                              public ::testing::WithParamInterface<ChainCase> {
 public:
  void SetUp() override {
    QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
    // The GL context has to exist before the renderer's Init.
    gl_ = std::make_unique<testing::GlTestContext>();
    ASSERT_EQ(gl_->error(), "");
    ASSERT_TRUE(renderer_.Init());
    window_ =
        std::make_unique<SceneWindow>("compose.scene", &renderer_, &orbit_, &options_, nullptr);
    window_->scene_hook = [this](const SceneView& view) {
      views_.push_back(view);
      took_ = tools_.Run(view);
      return took_;
    };
    draw_ = [this] {
      // ImGuizmo needs its own BeginFrame in each ImGui frame, ahead of the gizmo being drawn.
      ImGuizmo::BeginFrame();
      ImGui::SetNextWindowPos(kWindowPos, ImGuiCond_Always);
      ImGui::SetNextWindowSize(kWindowSize, ImGuiCond_Always);
      window_->Render(MakeUiFrame(nullptr));
    };
  }

  // Reverse order of SetUp: the window holds pointers to the renderer, and the renderer shuts down
  // while its GL context still exists.
  void TearDown() override {
    window_.reset();
    renderer_.Shutdown();
    gl_.reset();
  }

  // Needs at least one drawn frame, since back() on an empty views_ is undefined. Empty when the
  // point has no place on the screen.
  std::optional<ImVec2> Screen(const Eigen::Vector3d& p) const {
    return WorldToScreen(views_.back(), p);
  }

  // Projects the origin and a point 0.01 along +X, which gives the search the on-screen direction
  // of the X axis; took_ tells it whether the tools claim the spot being tried.
  std::optional<ImVec2> GizmoHandle(const Eigen::Vector3d& at) {
    const auto o = Screen(at);
    const auto tip = Screen(at + Eigen::Vector3d(0.01, 0, 0));
    if (!o || !tip) return std::nullopt;
    return testing::FindHandle(ui_, draw_, *o, *tip, [this] { return took_; });
  }

  // Compared exactly, float by float, so the slightest camera movement counts as a change.
  std::array<float, 6> Orbit() const {
    return {orbit_.target()[0],
            orbit_.target()[1],
            orbit_.target()[2],
            orbit_.distance_m(),
            orbit_.yaw_deg(),
            orbit_.pitch_deg()};
  }

  std::unique_ptr<testing::GlTestContext> gl_;
  SceneRenderer renderer_;
  // Keeps a pointer to the renderer's camera, so renderer_ must stay declared above it.
  OrbitCameraController orbit_{&renderer_.camera, OrbitCameraController::Settings{}};
  SceneRenderOptions options_;
  std::unique_ptr<SceneWindow> window_;
  ComposeSceneTools tools_{session_};
  std::vector<SceneView> views_;
  bool took_ = false;
  testing::UiHarness::DrawFn draw_;
};

TEST_P(ComposeSceneToolsTest, APressGoesToOneTool) {
  const ChainCase& c = GetParam();
  Open(c.scene());
  SetPlayhead(0.0);
  session_->SetSelection(c.selection);
  // The target functions project through the last stored view, so frames have to be drawn before
  // they are called.
  ui_.Frames(2, draw_);
  const std::optional<ImVec2> target = c.target(*this);
  ASSERT_TRUE(target.has_value());
  ui_.HoverAt(*target, draw_);
  const bool taken = c.taker != Taker::kNone;
  // Checked while merely hovering: the hook must already claim the spot before the button goes
  // down.
  EXPECT_EQ(took_, taken);

  const std::array<float, 6> orbit = Orbit();
  // A press that no tool takes clears the selected path point.
  if (!taken) session_->selected_path_point = ComposeSession::PathPoint{"box", 0.0, 0};
  // Emptied so that front() below is the frame of the press itself.
  views_.clear();
  ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  ui_.Frame(draw_);
  ASSERT_FALSE(views_.empty());
  EXPECT_EQ(views_.front().clicked, !taken);
  switch (c.taker) {
    case Taker::kGizmo:
      EXPECT_TRUE(tools_.gizmo().dragging());
      break;
    case Taker::kPath:
      EXPECT_TRUE(tools_.path().drag().has_value());
      break;
    case Taker::kMarker:
      EXPECT_EQ(session_->selection(), std::vector<std::string>{"cam"});
      break;
    case Taker::kNone:
      EXPECT_FALSE(session_->selected_path_point.has_value());
      EXPECT_FALSE(tools_.gizmo().dragging());
      EXPECT_FALSE(tools_.path().drag().has_value());
      break;
  }
  // Four moves, from 10 right and 6 down to 40 right and 24 down of the target.
  for (int step = 1; step <= 4; ++step) {
    ui_.MoveTo(ImVec2(target->x + 10.0f * step, target->y + 6.0f * step), draw_);
  }
  ui_.Release(draw_);
  ui_.Frame(draw_);
  // Index 0 is the press frame, checked above; the drag and release frames must not report a click
  // in any case, the floor included.
  for (std::size_t i = 1; i < views_.size(); ++i) EXPECT_FALSE(views_[i].clicked) << i;
  if (taken) {
    EXPECT_EQ(Orbit(), orbit);
  } else {
    // The counterpart of the taken cases: the same drag does turn the camera when no tool holds
    // it, so an unchanged orbit there means something.
    EXPECT_NE(Orbit(), orbit);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Presses,
    ComposeSceneToolsTest,
    ::testing::Values(
        ChainCase{"gizmo",
                  [] {
                    return testing::MakeComposition({testing::MakeBox("box", {0, 0, 0.5})});
                  },
                  {"box"},
                  [](ComposeSceneToolsTest& t) {
                    return t.GizmoHandle({0, 0, 0.5});
                  },
                  Taker::kGizmo},
        ChainCase{"path_key",
                  [] {
                    Entity box = testing::MakeBox("box", {0, 0, 0.5});
                    box.keys.transform = {TransformKey{0.0, box.transform},
                                          TransformKey{1.0, box.transform}};
                    // Both keys start as copies of the box's transform; moving the second
                    // separates them. With the playhead at 0.0 the box stays at its first key, and
                    // the press aims at the key of time 1.0.
                    box.keys.transform[1].v.t = Eigen::Vector3d(-2.5, 1.0, 0.5);
                    return testing::MakeComposition({box});
                  },
                  {"box"},
                  [](ComposeSceneToolsTest& t) {
                    return t.Screen({-2.5, 1.0, 0.5});
                  },
                  Taker::kPath},
        ChainCase{"marker",
                  [] {
                    Entity cam = MakeEntity("cam");
                    cam.camera = CameraComponent();
                    cam.transform.t = Eigen::Vector3d(2.0, 0.0, 1.0);
                    return testing::MakeComposition({cam, testing::MakeBox("box", {0, 0, 0.5})});
                  },
                  {"box"},
                  [](ComposeSceneToolsTest& t) {
                    // Aims 0.25 along y from the camera's origin at (2, 0, 1), not at the origin
                    // itself.
                    return t.Screen({2.0, 0.25, 1.0});
                  },
                  Taker::kMarker},
        ChainCase{"floor",
                  [] {
                    return testing::MakeComposition({testing::MakeBox("box", {0, 0, 0.5})});
                  },
                  {},
                  [](ComposeSceneToolsTest& t) {
                    // A point at height zero, away from the box, with nothing selected.
                    return t.Screen({1.5, 2.0, 0.0});
                  },
                  Taker::kNone}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
