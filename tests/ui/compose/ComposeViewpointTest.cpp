// The composition view's camera: piloting with the mouse and keys, the aim's place in frame,
// operating pan and tilt into keys, and the gestures and compositions they must not leak into.
#include "app/toolkit/Icons.h"
#include "compose/editing/CompositionCommand.h"
#include "compose/evaluation/SceneMath.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "ui/compose/ComposeViewpoint.h"
#include "ui/compose/ComposeWindowTesting.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;
using Input = OrbitCameraController::Input;

// Feeds a real viewpoint synthetic mouse, wheel and key input frame by frame and checks what
// reaches the session: the camera's world matrix, undo steps, posted saves, and pan and tilt keys.
// Tests open a small scene, look through a camera and then step UI frames. A pilot drag is one
// gesture that an idle frame closes, so several tests send one before counting steps. Operating
// also needs the published playhead: what is sampled while it plays becomes keys once it stops or
// jumps back, and is dropped if the composition or camera has gone.
constexpr double kPi = 3.14159265358979323846;

// c1: camera "cam" at (0, 0, 1.5) looking along +Y, a second camera "cam2", a target "t".
CompositionDocument Scene() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  d.fps = 30.0;
  d.range_end = 10.0;
  d.entities = {MakeEntity("cam"), MakeEntity("cam2"), MakeEntity("t")};
  d.entities[0].camera = CameraComponent();
  d.entities[0].transform.t = Eigen::Vector3d(0, 0, 1.5);
  d.entities[1].camera = CameraComponent();
  d.active_camera = "cam";
  d.next_id = 4;
  return d;
}

class ComposeViewpointTest : public testing::ComposeWindowTest {
 protected:
  // The document must contain an entity "cam". Open comes first because it makes the document the
  // session's and drains what that posted, so a later Saved() is not mixed with the commands of
  // opening.
  void LookThrough(CompositionDocument document = Scene()) {
    Open(std::move(document));
    session_->LookThrough("cam");
  }
  // One frame of the Scene window's calls with `input`, keys held as given.
  void Drive(const Input& input, bool active, double dt = 1.0 / 60.0) {
    ui_.Frame([&] {
      // Set inside the frame, ahead of the viewpoint's calls, so that they see this time step. Fly
      // distances and the operating spring are checked against it.
      ImGui::GetIO().DeltaTime = static_cast<float>(dt);
      // Input is passed on only while there is a camera to look through. When there is none,
      // whatever must end has to end in LookThroughView itself.
      if (viewpoint_.LookThroughView(ImVec2(480, 270))) viewpoint_.Drive(input, active);
      viewpoint_.LookThroughView(ImVec2(480, 270));
    });
  }
  // The events only enter ImGui's queue and take effect when a later frame begins. A key then
  // stays down until its release is queued, so one call covers a whole run of frames.
  void HoldKeys(const std::vector<ImGuiKey>& keys, bool down) {
    for (ImGuiKey key : keys) ImGui::GetIO().AddKeyEvent(key, down);
  }
  Eigen::Matrix4d World(const std::string& id) { return session_->WorldMatrix(Find(id)); }

  // Built after the base's session_ and destroyed before it, which matters because destroying a
  // viewpoint closes a gesture still open in the session.
  ComposeViewpoint viewpoint_{session_};
};

struct FlyCase {
  std::string label;
  std::vector<ImGuiKey> keys;
  int frames;
  // Expected travel in the camera's own axes (right, ahead, up).
  Eigen::Vector3d travel;
  // Degrees, written as a single key at time 0, so the value is the same at every time.
  double pan = 0.0;
  double tilt = 0.0;
};

// GoogleTest finds this overload by argument type and prints the label, not the raw bytes, when a
// case fails.
void PrintTo(const FlyCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds only the parameter. The fixture already derives from ::testing::Test,
// and TestWithParam would bring in a second copy of that base.
class ComposeViewpointFlyTest : public ComposeViewpointTest,
                                public ::testing::WithParamInterface<FlyCase> {};

TEST_P(ComposeViewpointFlyTest, KeysFlyAlongTheCameraKeepingItsOrientation) {
  const FlyCase& c = GetParam();
  CompositionDocument d = Scene();
  // A heading of 0.3 radians keeps the camera's axes off the world's, so flying along world axes
  // by mistake would fail.
  d.entities[0].transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
  d.entities[0].keys.pan_deg = {
      ScalarKey{0.0, c.pan, KeyInterpolation::kSmooth, std::nullopt, std::nullopt}};
  d.entities[0].keys.tilt_deg = {
      ScalarKey{0.0, c.tilt, KeyInterpolation::kSmooth, std::nullopt, std::nullopt}};
  LookThrough(d);
  const Eigen::Matrix4d before = World("cam");
  HoldKeys(c.keys, true);
  for (int i = 0; i < c.frames; ++i) Drive(Input{}, true);
  HoldKeys(c.keys, false);
  // The release needs a frame of its own to be seen. That idle frame closes the gesture, and only
  // then are there one undo step and one save to count.
  Drive(Input{}, false);
  const Eigen::Matrix4d after = World("cam");
  const Eigen::Matrix3d axes = before.topLeftCorner<3, 3>();
  // The axes are orthonormal, so the transpose is the inverse and turns the world displacement
  // into right, ahead and up.
  const Eigen::Vector3d moved = axes.transpose() * (after.col(3) - before.col(3)).head<3>();
  // isApprox is relative to the vectors' length and the norm is an absolute bound; meeting either
  // is enough.
  EXPECT_TRUE(moved.isApprox(c.travel, 1e-6) || (moved - c.travel).norm() < 1e-6)
      << moved.transpose();
  EXPECT_TRUE((after.topLeftCorner<3, 3>().isApprox(axes, 1e-9)));
  // One drag, one step, one save.
  EXPECT_EQ(session_->history().undo_steps().size(), 1u);
  EXPECT_EQ(Saved().size(), 1u);
}

// W and A together must not be faster than one key: 1.5 units in a second split over two axes is
// about 1.06 on each.
const double kDiagonal = 1.5 / std::sqrt(2.0);

// Frames last 1/60 s, so 60 of them are one second. Plain flying covers 1.5 units a second, hence
// 0.75 for 30 frames of E, and Shift makes it 6.
INSTANTIATE_TEST_SUITE_P(
    Keys,
    ComposeViewpointFlyTest,
    ::testing::Values(
        FlyCase{"ShiftW", {ImGuiKey_W, ImGuiMod_Shift}, 60, Eigen::Vector3d(0, 6, 0)},
        FlyCase{"WA", {ImGuiKey_W, ImGuiKey_A}, 60, Eigen::Vector3d(-kDiagonal, kDiagonal, 0)},
        FlyCase{"EUpAlongOwnUp", {ImGuiKey_E}, 30, Eigen::Vector3d(0, 0, 0.75)},
        FlyCase{"PannedTiltedW", {ImGuiKey_W}, 60, Eigen::Vector3d(0, 1.5, 0), 25.0, -15.0}),
    testing::CaseLabel());

// Element (2, 1) is the height of the unit ahead axis, the sine of the pitch. Frame 28 reaches 84
// degrees, sine 0.9945; frame 29 would give 87 degrees, sine 0.9986, and must be refused. Its yaw
// must still be applied.
TEST_F(ComposeViewpointTest, PitchStopsShortOfStraightUpWhileYawGoesOn) {
  LookThrough();
  Input input;
  input.left = true;
  input.dx = 10.0f;
  // 3 degrees a frame: 84 degrees up is the last pitch below 0.995.
  input.dy = -20.0f;
  for (int i = 0; i < 40; ++i) Drive(input, true);
  Drive(Input{}, false);
  const Eigen::Matrix3d m = World("cam").topLeftCorner<3, 3>();
  EXPECT_LT(std::abs(m(2, 1)), 0.995);
  EXPECT_GT(m(2, 1), 0.99);
  // The yaw of 40 x 10 pixels turned the view right.
  const double heading = std::atan2(m(1, 1), m(0, 1));
  // A pixel is worth pi/1200, or 0.15 degrees, so 400 pixels turn the view 60 degrees right, from
  // 90 to 30. Had yaw stopped with the pitch after 28 frames, the turn would be only 42 degrees.
  EXPECT_NEAR(heading, kPi / 2 - 400 * kPi / 1200, 1e-6);
  EXPECT_EQ(session_->history().undo_steps().size(), 1u);
  EXPECT_EQ(session_->history().undo_steps()[0].label, "Pilot Camera");
}

// The aim decides where this camera looks, so a drag cannot turn it. It shifts the target's place
// in the frame instead, and the stored position and rotation stay as they were.
TEST_F(ComposeViewpointTest, AimingCameraMovesItsPlaceInFrameAndTheWheelItsPlace) {
  CompositionDocument d = Scene();
  d.entities[0].aim = AimComponent();
  d.entities[0].aim->target.entity = "t";
  LookThrough(d);
  Input drag;
  drag.left = true;
  drag.dx = 400.0f;
  drag.dy = -30.0f;
  for (int i = 0; i < 5; ++i) Drive(drag, true);
  Drive(Input{}, false);
  // Five drags of 400 pixels are far more than the 480 pixel view, so x ends at its limit of 0.95.
  EXPECT_NEAR(Find("cam").aim->target.frame.x(), 0.95, 1e-12);
  EXPECT_LT(Find("cam").aim->target.frame.y(), 0.0);
  EXPECT_EQ(Find("cam").transform.t, Eigen::Vector3d(0, 0, 1.5));
  const Eigen::Matrix4d before = World("cam");
  Input wheel;
  wheel.wheel = 1.0f;
  Drive(wheel, false);
  const Eigen::Matrix4d after = World("cam");
  // One wheel notch moves the camera 0.25 units, even though the frame is not active.
  EXPECT_NEAR((after.col(3) - before.col(3)).norm(), 0.25, 1e-9);
  EXPECT_TRUE(Find("cam").transform.r.isApprox(Scene().entities[0].transform.r));
}

TEST_F(ComposeViewpointTest, PilotDragEndsWhenTheCameraIsNoLongerLookedThrough) {
  LookThrough();
  Input drag;
  drag.left = true;
  drag.dx = 5.0f;
  Drive(drag, true);
  ASSERT_TRUE(viewpoint_.gesture_open());
  ui_.Frame([&] { session_->Update(); });
  session_->LookThrough("");
  // The button is still down here, so the gesture must end because the camera is gone, not because
  // the drag was released.
  Drive(drag, true);
  EXPECT_FALSE(viewpoint_.gesture_open());
  EXPECT_EQ(Saved().size(), 1u);
  // A later edit is a step of its own.
  session_->SetValue("Focal", "cam", KeyChannel::kFocalLength, 50.0);
  EXPECT_EQ(session_->history().undo_steps().size(), 2u);
}

// The composition view goes (its workspace is left) in the middle of a pilot drag: the drag's
// step is closed and saved, and later edits are steps of their own.
TEST_F(ComposeViewpointTest, PilotDragEndsWhenTheViewpointGoes) {
  LookThrough();
  auto gone = std::make_unique<ComposeViewpoint>(session_);
  Input drag;
  drag.left = true;
  drag.dx = 5.0f;
  ui_.Frame([&] {
    if (gone->LookThroughView(ImVec2(480, 270))) gone->Drive(drag, true);
  });
  ASSERT_TRUE(gone->gesture_open());
  ASSERT_TRUE(session_->history().gesture());
  // Nothing is posted while the drag is open; the save comes with the closing of the step.
  EXPECT_TRUE(Saved().empty());
  gone.reset();
  EXPECT_FALSE(session_->history().gesture());
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  // Compares pointers: the saved document is the very object the session now holds, not an equal
  // copy.
  EXPECT_EQ(saved.front(), session_->document());
  session_->SetValue("Focal", "cam", KeyChannel::kFocalLength, 50.0);
  EXPECT_EQ(session_->history().undo_steps().size(), 2u);
}

// The wheel changes a camera whose transform is keyed, and the test leaves auto key as the session
// starts it. The change must be held as an override, outside the undo history.
TEST_F(ComposeViewpointTest, AutoKeyOffOnAKeyedCameraGivesAnOverride) {
  CompositionDocument d = Scene();
  TransformKey key;
  key.v = d.entities[0].transform;
  d.entities[0].keys.transform = {key};
  LookThrough(d);
  Input wheel;
  wheel.wheel = 2.0f;
  Drive(wheel, false);
  EXPECT_TRUE(session_->HasOverride("cam"));
  EXPECT_TRUE(session_->history().undo_steps().empty());
}

// --- Operating.

class ComposeViewpointOperateTest : public ComposeViewpointTest {
 protected:
  // Update runs first and the camera is looked up after it, so the entity passed on belongs to the
  // document the session holds at that moment.
  void Start() {
    ui_.Frame([&] {
      session_->Update();
      viewpoint_.StartOperating(Find("cam"));
    });
  }
  // Frames of play from `from` seconds, dragging by (dx, dy) per frame.
  void Play(double from, int frames, float dx = 0.0f, float dy = 0.0f, double fps = 30.0) {
    for (int i = 0; i < frames; ++i) {
      SetPlayhead(from + i / fps, true);
      Input input;
      input.left = dx != 0.0f || dy != 0.0f;
      input.dx = dx;
      input.dy = dy;
      Drive(input, input.left);
    }
  }
};

TEST_F(ComposeViewpointOperateTest, OnePassOfALoopBecomesKeys) {
  LookThrough();
  Start();
  // Taking the start command out here leaves only the stop command for the check at the end.
  EXPECT_EQ(testing::TakePosted<CompositionPlayCommand>(controller_).size(), 1u);
  Play(0.0, 30, 3.0f, -2.0f);
  // The loop jumps back: the pass is written.
  Play(0.0, 1, 3.0f, -2.0f);
  EXPECT_FALSE(viewpoint_.operate());
  ASSERT_EQ(session_->history().undo_steps().size(), 1u);
  EXPECT_EQ(session_->history().undo_steps()[0].label, "Operate Camera");
  const Entity& cam = Find("cam");
  EXPECT_GE(cam.keys.pan_deg.size(), 2u);
  EXPECT_GE(cam.keys.tilt_deg.size(), 2u);
  EXPECT_FALSE(session_->operate_values());
  const auto stops = testing::TakePosted<CompositionPlayCommand>(controller_);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_FALSE(stops[0].play);
}

// The drags do move the operated values, but the playhead never plays, so there is no span of time
// to write. Ending through the toolbar must then leave no undo step.
TEST_F(ComposeViewpointOperateTest, NeverPlayingWritesNothing) {
  LookThrough();
  Start();
  for (int i = 0; i < 10; ++i) {
    Input input;
    input.left = true;
    input.dx = 10.0f;
    Drive(input, true);
  }
  ASSERT_TRUE(session_->operate_values());
  // Draws the button once so that the click after it has an item to find.
  ui_.Frame([&] { viewpoint_.RenderToolbar(); });
  ASSERT_TRUE(ui_.Click(kIconOperate.utf8, [&] { viewpoint_.RenderToolbar(); }));
  EXPECT_FALSE(viewpoint_.operate());
  EXPECT_TRUE(session_->history().undo_steps().empty());
}

// Tilt is never dragged. The first camera has no tilt keys and must not gain any; the second has
// some, and they must be rewritten to the tilt held during the pass.
TEST_F(ComposeViewpointOperateTest, PanOnlyLeavesTiltWithoutKeysAndRewritesExistingTilt) {
  CompositionDocument d = Scene();
  d.entities[1].keys.tilt_deg = {
      ScalarKey{0.0, 0.0, KeyInterpolation::kSmooth, std::nullopt, std::nullopt},
      ScalarKey{0.5, 12.0, KeyInterpolation::kSmooth, std::nullopt, std::nullopt},
      ScalarKey{5.0, -3.0, KeyInterpolation::kSmooth, std::nullopt, std::nullopt}};
  d.entities[1].keys.pan_deg = {};
  LookThrough(d);
  Start();
  Play(0.0, 20, 4.0f, 0.0f);
  // A stopped playhead just past the last sample at 19/30 s ends the pass, and the next frame
  // writes it.
  SetPlayhead(20 / 30.0, false);
  Drive(Input{}, false);
  EXPECT_FALSE(viewpoint_.operate());
  EXPECT_FALSE(Find("cam").keys.pan_deg.empty());
  EXPECT_TRUE(Find("cam").keys.tilt_deg.empty());

  // The second camera's tilt keys within the span are replaced, the later one kept.
  SetPlayhead(0.0, false);
  session_->LookThrough("cam2");
  ui_.Frame([&] {
    session_->Update();
    viewpoint_.StartOperating(Find("cam2"));
  });
  for (int i = 0; i < 20; ++i) {
    SetPlayhead(i / 30.0, true);
    Input input;
    input.left = true;
    input.dx = 4.0f;
    ui_.Frame([&] {
      if (viewpoint_.LookThroughView(ImVec2(100, 100))) viewpoint_.Drive(input, true);
    });
  }
  SetPlayhead(20 / 30.0, false);
  Drive(Input{}, false);
  const auto& tilt = Find("cam2").keys.tilt_deg;
  ASSERT_FALSE(tilt.empty());
  EXPECT_EQ(tilt.back().t, 5.0);
  for (const ScalarKey& key : tilt) {
    // Picks out the rewritten keys. A surviving 12 degree key would fail the tolerance.
    if (key.t < 1.0) {
      EXPECT_NEAR(key.v, 0.0, 0.05);
    }
  }
}

TEST_F(ComposeViewpointOperateTest, SpringHoldsTiltAtEightyWithoutOvershoot) {
  // Steps of 1/60 s and 0.1 s must both settle, since a spring that depends on the step size could
  // overshoot or lag at the coarse one.
  for (const double rate : {60.0, 10.0}) {
    LookThrough();
    Start();
    Input up;
    up.left = true;
    up.dy = -1000.0f;
    double highest = 0.0;
    double at_one_second = 0.0;
    const int frames = static_cast<int>(rate * 1.5);
    for (int i = 0; i < frames; ++i) {
      // Only the first frame drags, by enough to pin the target at its 80 degree limit. The
      // remaining frames let the current tilt catch up.
      Drive(i == 0 ? up : Input{}, true, 1.0 / rate);
      ASSERT_TRUE(viewpoint_.operate());
      const double tilt = viewpoint_.operate()->current.y();
      highest = std::max(highest, tilt);
      // After i + 1 frames of 1/rate seconds, exactly one second has passed. By then the tilt must
      // be above 79.2 degrees.
      if (i + 1 == static_cast<int>(rate)) at_one_second = tilt;
    }
    EXPECT_EQ(viewpoint_.operate()->target.y(), 80.0) << rate;
    EXPECT_LE(highest, 80.0 + 1e-9) << rate;
    EXPECT_GT(at_one_second, 0.99 * 80.0) << rate;
    // Looking through no camera, the toolbar ends the operate.
    session_->LookThrough("");
    ui_.Frame([&] { viewpoint_.RenderToolbar(); });
    EXPECT_FALSE(viewpoint_.operate());
  }
}

// The other composition also has a camera "cam", so matching the camera's id alone would write the
// samples into the wrong document.
TEST_F(ComposeViewpointOperateTest, AnotherCompositionStopsWithoutWriting) {
  LookThrough();
  Start();
  Play(0.0, 10, 5.0f, 0.0f);
  CompositionDocument other = Scene();
  other.id = "c2";
  other.name = "Scene 2";
  const auto opened = std::make_shared<const CompositionDocument>(other);
  ui_.Frame([&] { session_->Update(); });
  session_->Open(opened);
  session_->LookThrough("cam");
  // Stopping the playhead would normally write the pass, which makes the empty track below
  // meaningful.
  SetPlayhead(10 / 30.0, false);
  Drive(Input{}, false);
  EXPECT_FALSE(viewpoint_.operate());
  EXPECT_TRUE(Find("cam").keys.pan_deg.empty());
}

TEST_F(ComposeViewpointOperateTest, DeletedCameraWritesNothing) {
  LookThrough();
  Start();
  Play(0.0, 10, 5.0f, 0.0f);
  ui_.Frame([&] { session_->Update(); });
  session_->RemoveEntities({"cam"});
  // Counted after the removal, so a step made by deleting the camera is not mistaken for one
  // written by the operate.
  const std::size_t steps = session_->history().undo_steps().size();
  ui_.Frame([&] { viewpoint_.RenderToolbar(); });
  EXPECT_FALSE(viewpoint_.operate());
  EXPECT_EQ(session_->history().undo_steps().size(), steps);
}

// Without a frame rate the pass must still be written and must replace only its own span. Play
// steps the playhead by its own default of 30 fps, so the samples are spaced as usual.
TEST_F(ComposeViewpointOperateTest, NoFrameRateKeepsKeysOutsideTheSpan) {
  CompositionDocument d = Scene();
  d.fps = 0.0;
  d.entities[0].keys.pan_deg = {
      ScalarKey{8.0, 40.0, KeyInterpolation::kSmooth, std::nullopt, std::nullopt}};
  LookThrough(d);
  Start();
  Play(0.0, 15, 5.0f, 0.0f);
  SetPlayhead(0.5, false);
  Drive(Input{}, false);
  const auto& pan = Find("cam").keys.pan_deg;
  // At least two keys for the pass itself, plus the old one at 8 s.
  ASSERT_GE(pan.size(), 3u);
  EXPECT_EQ(pan.back().t, 8.0);
  EXPECT_EQ(pan.back().v, 40.0);
}

// The drags swing both ways, so the tracks bend and two end keys could not pass. Each written
// curve must stay within 0.05 degrees of what was shown at every sample.
TEST_F(ComposeViewpointOperateTest, WrittenTracksFollowTheSamples) {
  LookThrough();
  Start();
  std::vector<std::pair<double, Eigen::Vector2d>> shown;
  for (int i = 0; i < 60; ++i) {
    SetPlayhead(i / 30.0, true);
    Input input;
    input.left = true;
    input.dx = static_cast<float>(20.0 * std::sin(i * 0.2));
    input.dy = static_cast<float>(10.0 * std::cos(i * 0.15));
    Drive(input, true);
    // Read after the frame, so it is the value that this frame's input and time step produced.
    shown.emplace_back(i / 30.0, viewpoint_.operate()->current);
  }
  SetPlayhead(2.0, false);
  Drive(Input{}, false);
  const Entity& cam = Find("cam");
  for (const auto& [t, v] : shown) {
    EXPECT_NEAR(EvaluateCurve(cam.keys.pan_deg, t), v.x(), 0.05 + 1e-9) << t;
    EXPECT_NEAR(EvaluateCurve(cam.keys.tilt_deg, t), v.y(), 0.05 + 1e-9) << t;
  }
}

// --- The toolbar.

TEST_F(ComposeViewpointTest, ToolbarListsTheCamerasAndFollowsChoices) {
  Open(Scene());
  const auto draw = [&] {
    ImGui::Begin("Scene");
    viewpoint_.RenderToolbar();
    ImGui::End();
  };
  ui_.Frame(draw);
  EXPECT_TRUE(ui_.IsDisabled(kIconOperate.utf8));
  EXPECT_TRUE(ui_.IsDisabled(kIconPilot.utf8));
  // The combo records no label: it is the item before the operate button.
  const auto& items = ui_.Items();
  const auto operate = std::find_if(
      items.begin(), items.end(), [](const auto& item) { return item.label == kIconOperate.utf8; });
  ASSERT_NE(operate, items.begin());
  // The centre is computed before the click draws new frames, so the iterator is not used after
  // the item list may have changed.
  ui_.ClickAt(std::prev(operate)->rect.GetCenter(), draw);
  // One more frame lets the opened list draw its entries before they are looked for.
  ui_.Frame(draw);
  EXPECT_NE(ui_.FindItem(std::string(kIconVideo.utf8) + "  cam  (active)"), nullptr);
  EXPECT_NE(ui_.FindItem(std::string(kIconVideo.utf8) + "  cam2"), nullptr);
  ASSERT_TRUE(ui_.Click(std::string(kIconVideo.utf8) + "  cam2", draw));
  EXPECT_EQ(session_->look_through_id(), "cam2");
  ui_.Frame(draw);
  EXPECT_FALSE(ui_.IsDisabled(kIconOperate.utf8));
  EXPECT_FALSE(ui_.IsDisabled(kIconPilot.utf8));
  ASSERT_TRUE(ui_.Click(kIconPilot.utf8, draw));
  EXPECT_FALSE(session_->pilot);
}

// Without shots the active camera stands in. With a shot whose camera does not exist there is no
// such fallback: the id is empty and there is no view to look through.
TEST_F(ComposeViewpointTest, FollowingCutsWithoutShotsShowsTheActiveCamera) {
  Open(Scene());
  session_->FollowCuts();
  EXPECT_EQ(session_->look_through_id(), "cam");
  CompositionDocument d = Scene();
  d.id = "c1";
  Shot shot;
  shot.start = 0.0;
  shot.camera = "gone";
  d.shots = {shot};
  Open(d);
  session_->FollowCuts();
  EXPECT_EQ(session_->look_through_id(), "");
  EXPECT_FALSE(viewpoint_.LookThroughView(ImVec2(100, 100)));
}

}  // namespace
}  // namespace quorvel
