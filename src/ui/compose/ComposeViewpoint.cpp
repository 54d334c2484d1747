/*
 * Decides which camera the composition view shows and turns pointer and keyboard input into edits
 * of it. Piloting writes the looked-through camera's transform or aim as the input arrives, with a
 * held drag kept in one session gesture. Operating instead shows a spring-smoothed pan and tilt
 * live during playback, samples it once per composition frame and writes keys when the take ends.
 * Drive picks between the two, and operating takes precedence. LookThroughView closes a gesture
 * left open once no camera is looked through, and the toolbar switches the modes.
 */
#include "ui/compose/ComposeViewpoint.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/document/KeyTracks.h"
#include "compose/editing/CameraSceneView.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionCommand.h"
#include "compose/editing/CompositionController.h"
#include "compose/editing/DocumentOperations.h"
#include "compose/evaluation/SceneMath.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace quorvel {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A pixel of drag turns the camera by 0.15 degrees.
constexpr double kTurnPerPixel = kPi / 1200.0;
constexpr double kMovePerPixel = 0.005;
constexpr double kWheelStep = 0.25;
constexpr double kWalkSpeed = 1.5;
constexpr double kRunSpeed = 6.0;
// The viewing direction's vertical part never reaches straight up or down.
constexpr double kMostVertical = 0.995;
// Aim framing is measured in half frames from the centre, so 0.95 keeps the target just inside the
// edge.
constexpr double kFramePlaceLimit = 0.95;
constexpr double kOperateDegreesPerPixel = 0.1;
constexpr double kTiltLimit = 80.0;
// The follow spring: critically damped at 25/3 per second.
constexpr double kSpringStiffness = 625.0 / 9.0;
// Critical damping is twice the square root of the stiffness: 2 × 25/3 = 50/3. Change the two
// together, or the camera overshoots or drags.
constexpr double kSpringDamping = 50.0 / 3.0;
constexpr double kSpringStep = 1.0 / 240.0;
// Caps the time the spring catches up on after a stall, which bounds its loop to about 24 steps.
constexpr double kLongestFrame = 0.1;
// In degrees: both the largest pan or tilt that still counts as untouched and the tolerance handed
// to the key fit.
constexpr double kKeyTolerance = 0.05;
constexpr double kSmallest = 0.001;

Eigen::Matrix3d TurnAbout(const Eigen::Vector3d& axis, double angle) {
  return Eigen::AngleAxisd(angle, axis).toRotationMatrix();
}

// Keys of one axis from its operated samples: an axis that stayed at zero and had no keys gets
// none; otherwise the fitted keys replace those within the recorded span.
void WriteOperatedKeys(std::vector<ScalarKey>& keys,
                       const std::vector<std::pair<double, double>>& samples,
                       double fps) {
  // An axis that already has keys is written even when it stayed near zero, because its old keys
  // would otherwise still move the camera over the recorded span. `samples` must not be empty, as
  // its first and last times bound that span.
  const bool untouched = std::all_of(samples.begin(), samples.end(), [](const auto& s) {
    return std::abs(s.second) <= kKeyTolerance;
  });
  if (untouched && keys.empty()) return;
  ReplaceScalarKeys(keys,
                    samples.front().first,
                    samples.back().first,
                    FitScalarKeys(samples, kKeyTolerance),
                    fps);
}

}  // namespace

ComposeViewpoint::ComposeViewpoint(std::shared_ptr<ComposeSession> session,
                                   const SceneCamera* editor_camera)
    : session_(std::move(session)), editor_camera_(editor_camera) {}

ComposeViewpoint::~ComposeViewpoint() {
  // A drag still held when the workspace goes: its step is saved rather than left open.
  EndGesture();
  // A take still running is dropped without writing keys; the shared session just stops showing
  // its live values.
  if (operate_) session_->ClearLivePanTilt();
}

double ComposeViewpoint::Fps() const {
  const auto& document = session_->document();
  return document && document->fps > 0.0 ? document->fps : 30.0;
}

void ComposeViewpoint::EndGesture() {
  // The flag pairs this with the BeginGesture in Drive, so calling it again, or with no drag open,
  // does nothing.
  if (!gesture_open_) return;
  gesture_open_ = false;
  session_->EndGesture();
}

std::optional<ComposeViewpoint::LookedThrough> ComposeViewpoint::LookThroughCamera() {
  session_->Update();
  const auto& document = session_->document();
  if (!document) return std::nullopt;
  const Entity* entity = document->FindEntity(session_->look_through_id());
  if (entity == nullptr || !entity->camera) return std::nullopt;
  LookedThrough camera;
  // The entity is copied, so the result stays usable after an edit changes the session's document.
  camera.entity = *entity;
  const Eigen::Matrix4d world = session_->WorldMatrix(*entity);
  const Eigen::Affine3d affine(world);
  // Taking the rotation alone strips any scale inherited from parents, which leaves unit axes for
  // the moves in Drive.
  camera.pose.topLeftCorner<3, 3>() = affine.rotation();
  camera.pose.topRightCorner<3, 1>() = world.topRightCorner<3, 1>();
  camera.lens = session_->SampledCamera(*entity).value_or(*entity->camera);
  return camera;
}

std::optional<ViewpointCamera> ComposeViewpoint::LookThroughView(ImVec2 size) {
  const std::optional<LookedThrough> camera = LookThroughCamera();
  if (!camera) {
    // Drive is no longer called without a camera: a pilot drag ends here.
    EndGesture();
    // The renderer camera shows the editor's view of the last frame unless that frame looked
    // through a camera.
    if (editor_camera_ != nullptr && !looked_through_) {
      // The pose is the inverse of the view matrix; a matrix that cannot be inverted gives
      // non-finite values and leaves the last saved pose in place.
      const Eigen::Matrix4f view = Eigen::Map<const Eigen::Matrix4f>(editor_camera_->view.data());
      const Eigen::Matrix4d pose = view.cast<double>().inverse();
      if (pose.allFinite()) session_->editor_view_pose = pose;
    }
    // Cleared after the test above, so the first frame back in the editor's view saves nothing and
    // the second one does.
    looked_through_ = false;
    return std::nullopt;
  }
  looked_through_ = true;
  const double output_aspect =
      static_cast<double>(size.x) / std::max(1.0, static_cast<double>(size.y));
  return CameraSceneView(camera->pose, camera->lens, session_->document()->aspect, output_aspect);
}

void ComposeViewpoint::Drive(const OrbitCameraController::Input& input, bool active) {
  const std::optional<LookedThrough> camera = LookThroughCamera();
  if (operate_) {
    // Looking through another camera, or none, ends the take; piloting may then begin in this same
    // call.
    if (camera && camera->entity.id == operate_->camera) {
      UpdateOperating(camera->entity, input);
      return;
    }
    StopOperating();
  }
  // The gesture stays open from frame to frame while `active` holds, so the many small edits of
  // one drag belong together.
  if (camera && session_->pilot && active) {
    if (!gesture_open_) {
      session_->BeginGesture();
      gesture_open_ = true;
    }
  } else {
    EndGesture();
    // Input that arrives without `active`, such as a wheel turn, still goes on to move the camera,
    // outside a gesture.
    if (!camera || !session_->pilot) return;
  }

  const bool moved = input.dx != 0.0f || input.dy != 0.0f;
  const bool turn = input.left && moved;
  const bool move = input.middle && moved;
  Eigen::Vector3d keys = Eigen::Vector3d::Zero();
  const ImGuiIO& io = ImGui::GetIO();
  if (active && !io.WantTextInput) {
    const auto held = [](ImGuiKey key) { return ImGui::IsKeyDown(key) ? 1.0 : 0.0; };
    keys = Eigen::Vector3d(held(ImGuiKey_D) - held(ImGuiKey_A),
                           held(ImGuiKey_W) - held(ImGuiKey_S),
                           held(ImGuiKey_E) - held(ImGuiKey_Q));
    if (!keys.isZero()) {
      // Normalising keeps diagonals from being faster: W and D together at 1/60 s move 1.5 / 60 =
      // 0.025 in total, the same as W alone. Opposite keys cancel to zero.
      keys = keys.normalized() * static_cast<double>(io.DeltaTime) *
             (io.KeyShift ? kRunSpeed : kWalkSpeed);
    }
  }
  const double wheel = input.wheel;
  if (!turn && !move && wheel == 0.0 && keys.isZero()) return;

  const Entity& entity = camera->entity;
  Eigen::Matrix3d orientation = camera->pose.topLeftCorner<3, 3>();
  Eigen::Vector3d position = camera->pose.topRightCorner<3, 1>();
  const double dx = input.dx;
  const double dy = input.dy;
  if (turn) {
    // An aimed camera's turn shifts where the target sits in the frame and leaves its rotation
    // alone.
    if (entity.aim) {
      const double tan_h =
          camera->lens.sensor_mm.x() / (2.0 * std::max(kSmallest, camera->lens.focal_mm));
      const double tan_v = tan_h / std::max(kSmallest, session_->document()->aspect);
      // Dividing the angle by the half-view tangent gives a share of half the frame. With a 36 mm
      // sensor and an 18 mm lens tan_h is 1, so 100 pixels (0.262 rad) shift the target by 0.26;
      // at 36 mm they shift it by 0.52.
      const Eigen::Vector2d offset(dx * kTurnPerPixel / std::max(kSmallest, tan_h),
                                   dy * kTurnPerPixel / std::max(kSmallest, tan_v));
      session_->EditAim("Aim Frame", entity.id, [&](AimTarget& aim) {
        aim.frame = (aim.frame + offset).cwiseMax(-kFramePlaceLimit).cwiseMin(kFramePlaceLimit);
      });
    } else {
      // Yaw is applied on the left, about the world's vertical, and pitch on the right, about the
      // camera's own X axis, so turning adds no roll.
      const Eigen::Matrix3d yawed =
          TurnAbout(Eigen::Vector3d::UnitZ(), -dx * kTurnPerPixel) * orientation;
      const Eigen::Matrix3d pitched =
          yawed * TurnAbout(Eigen::Vector3d::UnitX(), -dy * kTurnPerPixel);
      // Column 1 is the viewing direction and row 2 its vertical part. At the limit the pitch is
      // dropped but the yaw kept, so a drag can still turn sideways.
      orientation = std::abs(pitched(2, 1)) < kMostVertical ? pitched : yawed;
    }
  }
  if (move) {
    // The camera moves against the pointer so that the scene follows it: 100 pixels to the right
    // move it 0.5 to its left.
    position +=
        (-dx * kMovePerPixel) * orientation.col(0) + (dy * kMovePerPixel) * orientation.col(2);
  }
  // The aim edit above already holds this turn, so no transform is written unless the camera also
  // moved.
  if (entity.aim && !move && wheel == 0.0 && keys.isZero()) return;
  position += keys.x() * orientation.col(0) + keys.y() * orientation.col(1) +
              keys.z() * orientation.col(2) + (wheel * kWheelStep) * orientation.col(1);

  // Pan and tilt have channels of their own. They are taken out here, since leaving them in the
  // stored rotation would count them twice.
  const Eigen::Matrix3d base = ApplyPanTilt(orientation,
                                            -session_->ChannelValue(entity, KeyChannel::kPan),
                                            -session_->ChannelValue(entity, KeyChannel::kTilt));
  Eigen::Matrix4d world = Eigen::Matrix4d::Identity();
  world.topLeftCorner<3, 3>() = base;
  world.topRightCorner<3, 1>() = position;
  // The stored transform is relative to the parent, so the parent's world matrix is undone first.
  Transform local = TransformFromMatrix(session_->ParentWorldMatrix(entity).inverse() * world);
  const Transform shown = session_->LocalTransform(entity);
  // The pose carries no scale, so the one shown is put back; an aimed camera likewise keeps its
  // rotation and takes just the new position.
  local.s = shown.s;
  if (entity.aim) local.r = shown.r;
  session_->SetTransform("Pilot Camera", entity.id, local);
}

void ComposeViewpoint::StartOperating(const Entity& camera) {
  // Closes a pilot drag first, so the take's edit does not fall inside its gesture.
  EndGesture();
  OperateState state;
  state.camera = camera.id;
  state.composition = session_->document() ? session_->document()->id : std::string();
  state.current = Eigen::Vector2d(session_->ChannelValue(camera, KeyChannel::kPan),
                                  session_->ChannelValue(camera, KeyChannel::kTilt));
  // Target and current start equal, so the spring does not pull until the first drag.
  state.target = state.current;
  operate_ = std::move(state);
  if (!session_->state()->playing && session_->controller() != nullptr) {
    session_->controller()->Post(CompositionPlayCommand{true});
  }
}

void ComposeViewpoint::UpdateOperating(const Entity& camera,
                                       const OrbitCameraController::Input& input) {
  if (!operate_) return;
  // This refers into `operate_`, which StopOperating empties, so each call to it below must be the
  // last use of `state`.
  OperateState& state = *operate_;
  if (input.left) {
    state.target.x() += input.dx * kOperateDegreesPerPixel;
    // Dragging down lowers the tilt, by 10 degrees per 100 pixels. Tilt is clamped, while pan may
    // run past a full turn.
    state.target.y() =
        std::clamp(state.target.y() - input.dy * kOperateDegreesPerPixel, -kTiltLimit, kTiltLimit);
  }
  double left =
      std::min(kLongestFrame, std::max(0.0, static_cast<double>(ImGui::GetIO().DeltaTime)));
  while (left > 0.0) {
    const double h = std::min(kSpringStep, left);
    // Velocity is updated before position, which keeps the stepping stable. From rest, 10 degrees
    // from the target, the first 1/240 s step gives a velocity of about 2.9 and a move of about
    // 0.012 degrees.
    state.velocity +=
        h * ((state.target - state.current) * kSpringStiffness - state.velocity * kSpringDamping);
    state.current += h * state.velocity;
    left -= h;
  }
  // Set before the checks for playing, so the camera answers the drag while the play command is
  // still on its way.
  session_->SetLivePanTilt(camera.id, state.current.x(), state.current.y());

  const bool playing = session_->state()->playing;
  // Waits for playback to begin; once recording, a stop in playback ends the take instead.
  if (!state.recording && !playing) return;
  state.recording = true;
  const double rate = std::max(1.0, Fps());
  // Snapped to the composition's frames: at 30 fps a playhead of 1.01 s is frame 30.3, recorded at
  // 1.0 s.
  const double time = std::round(session_->Playhead() * rate) / rate;
  if (!state.times.empty()) {
    const double last = state.times.back();
    // The playhead went back, by a loop or a seek. The take ends without this sample, so its times
    // keep rising.
    if (time < last - 0.5 / rate) {
      StopOperating();
      return;
    }
    if (time <= last + 0.5 / rate) {
      // When the window draws faster than the composition's frames, the newest sample of a frame
      // replaces the earlier one.
      state.samples.back() = state.current;
      if (!playing) StopOperating();
      return;
    }
  }
  state.times.push_back(time);
  state.samples.push_back(state.current);
  if (!playing) StopOperating();
}

void ComposeViewpoint::StopOperating() {
  if (!operate_) return;
  // The take is moved out and `operate_` cleared before anything else, so the steps below work on
  // a finished take.
  const OperateState state = std::move(*operate_);
  operate_.reset();
  session_->ClearLivePanTilt();
  if (session_->state()->playing && session_->controller() != nullptr) {
    session_->controller()->Post(CompositionPlayCommand{false});
  }
  // A single sample spans no time, so there is nothing to fit.
  if (state.times.size() < 2) return;
  const auto& document = session_->document();
  // Another composition's camera of the same id is not the one operated.
  if (!document || document->id != state.composition) return;
  std::vector<std::pair<double, double>> pans;
  std::vector<std::pair<double, double>> tilts;
  for (std::size_t i = 0; i < state.times.size(); ++i) {
    pans.emplace_back(state.times[i], state.samples[i].x());
    tilts.emplace_back(state.times[i], state.samples[i].y());
  }
  const double fps = Fps();
  session_->Apply("Operate Camera", [&](CompositionDocument& d) {
    // The camera is looked up again in the document being edited and may be gone by then. Both
    // axes are written in one named edit.
    Entity* entity = d.FindEntity(state.camera);
    if (entity == nullptr || !entity->camera) return;
    WriteOperatedKeys(entity->keys.pan_deg, pans, fps);
    WriteOperatedKeys(entity->keys.tilt_deg, tilts, fps);
  });
}

void ComposeViewpoint::RenderToolbar() {
  session_->Update();
  const auto& document = session_->document();
  if (!document) return;
  const Entity* shown = document->FindEntity(session_->look_through_id());
  // An entity without a camera component counts as no choice, so the label falls back to "Shots"
  // or "Editor".
  if (shown != nullptr && !shown->camera) shown = nullptr;
  const bool following = session_->follow_cuts();

  const char* icon = following ? kIconFilm.utf8 : kIconEye.utf8;
  const std::string name =
      shown != nullptr ? shown->name : Translate(following ? "Shots" : "Editor");
  const std::string preview = std::string(icon) + "  " + name;
  ImGui::SetNextItemWidth(ImGui::GetFontSize() * 10.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0.45f));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0.65f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  const bool open = ImGui::BeginCombo("##viewpoint", preview.c_str());
  // Popped before the list is drawn, so the dark colours apply to the closed box and the entries
  // keep the theme's.
  ImGui::PopStyleColor(3);
  if (!open && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", Translate("See the scene from the editor's view or through a camera"));
  }
  if (open) {
    if (ImGui::Selectable(Translate("Editor"), shown == nullptr && !following)) {
      session_->LookThrough("");
    }
    const std::string shots =
        std::string(kIconFilm.utf8) + "  " + Translate("Shots (follow the cuts)");
    if (ImGui::Selectable(shots.c_str(), following)) session_->FollowCuts();
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip(
          "%s",
          Translate("Through the camera of the shot at the playhead, cut to cut as it plays: as "
                    "the video goes out"));
    }
    for (const Entity& entity : document->entities) {
      if (!entity.camera) continue;
      // Camera names may repeat; the entity's id keeps their entries apart.
      ImGui::PushID(entity.id.c_str());
      std::string label = std::string(kIconVideo.utf8) + "  " + entity.name;
      if (entity.id == document->active_camera) label += std::string("  ") + Translate("(active)");
      if (ImGui::Selectable(label.c_str(), &entity == shown && !following)) {
        session_->LookThrough(entity.id);
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // The choice may have changed the camera looked through.
  const Entity* looked = document->FindEntity(session_->look_through_id());
  if (looked != nullptr && !looked->camera) looked = nullptr;
  // Ends the take at once when the list above picked another view, rather than waiting for the
  // next Drive.
  if (operate_ && (looked == nullptr || looked->id != operate_->camera)) StopOperating();

  ImGui::SameLine();
  const bool operating = operate_.has_value();
  const char* operate_tip =
      looked == nullptr ? Translate("Operate: look through a camera first")
      : operating       ? Translate(
                        "Operating: drag to pan and tilt as it plays. Click, or stop the "
                              "playing, to keep what it did as its pan and tilt keys")
                  : Translate(
                        "Operate the camera as it plays: it rides its keyed path, and a "
                        "left drag pans and tilts it as a camera on a fluid head. What "
                        "it does is recorded as its pan and tilt keys");
  if (ToggleButton(kIconOperate.utf8, operating, operate_tip, looked != nullptr)) {
    if (operating) {
      StopOperating();
    } else if (looked != nullptr) {
      StartOperating(*looked);
    }
  }
  ImGui::SameLine();
  // The session keeps its pilot setting while no camera is looked through; the button just shows
  // it as off until there is one.
  const bool piloting = looked != nullptr && session_->pilot;
  const char* pilot_tip = looked == nullptr ? Translate("Pilot: look through a camera first")
                          : piloting
                              ? Translate(
                                    "Piloting: the camera moves as you look around (drag to turn, "
                                    "middle drag to move, wheel to go ahead, W/A/S/D/Q/E while "
                                    "dragging to fly, Shift faster). Click to hold it still")
                              : Translate("Held still: click to pilot the camera with the mouse");
  if (ToggleButton(kIconPilot.utf8, piloting, pilot_tip, looked != nullptr)) {
    session_->pilot = !session_->pilot;
  }
}

}  // namespace quorvel
