/*
 * Runs one frame of the 3D view in OnRender: input goes to a viewpoint's camera or to the shared
 * orbit camera, the scene is rendered into the window's own target, and the image is laid under
 * ImGui overlays. The overlays find their places through Project, which reads the renderer's
 * camera and the view rectangle stored at the start of the frame, so they must be drawn after the
 * render and before another window changes that camera. Clicks on overlays and the scene hook's
 * answer take effect later, since the image is already drawn: a new selection or view toggle shows
 * from the next render.
 */
#include "render/SceneWindow.h"

#include "app/toolkit/CameraDisplayName.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectController.h"
#include "skeleton/SkeletonPose.h"

#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quorvel {
namespace {

// The standard joint whose position carries an actor's label.
constexpr std::int32_t kHeadStandardJoint = 5;
// The label floats this far above the head joint, metres.
constexpr double kLabelRise_m = 0.25;
// Camera labels hang this far below the camera's position, screen units.
constexpr float kCameraLabelDrop = 14.0f;
// The widest a camera label's text is drawn, font sizes.
constexpr float kCameraLabelWidth_em = 12.0f;

ImVec2 Add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// Text through ImGui's own text renderer rather than the draw list alone, so that overlay
// texts reach ImGui's log like every other drawn text.
void DrawOverlayText(ImVec2 position, ImU32 colour, const std::string& text) {
  // RenderText takes its colour from the style, hence the push. The last argument turns off the
  // hiding of text after "##", so a name containing it is shown whole.
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderText(position, text.c_str(), text.c_str() + text.size(), false);
  ImGui::PopStyleColor();
}

// Darkens the view outside a centred frame of the camera's aspect and outlines the frame.
void DrawLetterbox(ImDrawList* draw, float aspect, ImVec2 origin, ImVec2 size) {
  // The frame is the largest rectangle of the given aspect that fits the view. A 1600 x 800 view
  // with aspect 1.5 is wider than needed, so the frame is 1200 x 800 with its left edge 200 in; an
  // 800 x 800 view with aspect 1.6 gives 800 x 500 with its top edge 150 down. The divisions need
  // an aspect above 0, which the caller checks.
  const bool wider_view = size.y < size.x / aspect;
  const float frame_height = std::min(size.y, size.x / aspect);
  const float frame_width = wider_view ? aspect * size.y : size.x;
  const float left = origin.x + (size.x - frame_width) * 0.5f;
  const float top = origin.y + (size.y - frame_height) * 0.5f;
  const float right = left + frame_width;
  const float bottom = top + frame_height;
  const float view_right = origin.x + size.x;
  const float view_bottom = origin.y + size.y;
  const ImU32 band = IM_COL32(0, 0, 0, 150);
  draw->AddRectFilled(origin, ImVec2(view_right, top), band);
  draw->AddRectFilled(ImVec2(origin.x, bottom), ImVec2(view_right, view_bottom), band);
  draw->AddRectFilled(ImVec2(origin.x, top), ImVec2(left, bottom), band);
  draw->AddRectFilled(ImVec2(right, top), ImVec2(view_right, bottom), band);
  draw->AddRect(
      ImVec2(left, top), ImVec2(right, bottom), IM_COL32(255, 255, 255, 90), 0.0f, 0, 1.0f);
}

// The camera's position in the world; none for an empty or malformed translation.
std::optional<std::array<double, 3>> CameraPosition(const CameraData& camera) {
  const cv::Mat& t = camera.extrinsics.t;
  if (t.empty() || t.total() < 3 || t.channels() != 1) return std::nullopt;
  cv::Mat values;
  // One row of doubles lets the three values be read by a single index, whether the translation is
  // stored as a row or a column, in floats or doubles.
  t.reshape(1, 1).convertTo(values, CV_64F);
  return std::array<double, 3>{values.at<double>(0), values.at<double>(1), values.at<double>(2)};
}

// The global position of a joint, read from a copy of the pose (global reads fill the pose's
// caches, and the view is shared); none when the pose does not cover the joint.
std::optional<Eigen::Vector3d> JointPosition(const ActorRenderView& actor, std::int32_t joint) {
  if (joint < 0 || static_cast<std::size_t>(joint) >= actor.pose.JointCount()) return std::nullopt;
  SkeletonPose pose = actor.pose;
  return pose.GlobalPosition(joint);
}

}  // namespace

SceneWindow::SceneWindow(std::string id,
                         SceneRenderer* renderer,
                         OrbitCameraController* orbit_camera,
                         SceneRenderOptions* options,
                         std::shared_ptr<UiWindow> linked_window)
    : UiWindow(std::move(id), "Scene", true),
      renderer_(renderer),
      orbit_camera_(orbit_camera),
      options_(options),
      linked_window_(std::move(linked_window)) {}

SceneWindow::~SceneWindow() { target_.Release(); }

void SceneWindow::OnRender(const UiFrame& frame) {
  const ImVec2 region = ImGui::GetContentRegionAvail();
  // A collapsed region has nothing to show and gives the button no usable size; the frame is
  // skipped with the stored rectangle and mouse state unchanged.
  if (region.x < 1.0f || region.y < 1.0f) return;
  origin_ = ImGui::GetCursorScreenPos();
  region_ = region;
  const ImGuiIO& io = ImGui::GetIO();
  OrbitCameraController::Input input;

  // While the hook holds the mouse the view takes none, unless a drag of the view is running.
  const bool takes_mouse = !(hook_captured_ && !view_active_);
  bool clicked = false;
  if (takes_mouse) {
    // The labels and toggles drawn over the view take their clicks first.
    ImGui::SetNextItemAllowOverlap();
    ImGui::InvisibleButton(
        "##scene", region, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    view_active_ = ImGui::IsItemActive();
    // A middle press activates the button too, so the left click is tested apart; the hook is told
    // only of the frame in which a left press began.
    clicked = ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);
  } else {
    ImGui::Dummy(region);
    view_active_ = false;
  }
  if (view_active_) {
    input.dx = io.MouseDelta.x;
    input.dy = io.MouseDelta.y;
    input.left = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    input.ctrl = io.KeyCtrl;
    input.middle = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
  }
  // The wheel zooms without a button held.
  if (takes_mouse && ImGui::IsItemHovered()) input.wheel = io.MouseWheel;

  // A viewpoint that stops looking through its camera while driven hands the same input to
  // the orbit camera in the same frame.
  std::optional<ViewpointCamera> look_through;
  if (viewpoint && viewpoint->LookThroughView(region)) {
    viewpoint->Drive(input, view_active_);
    // Asked again because Drive may have moved the camera or ended the look-through; the first
    // answer predates this frame's input.
    look_through = viewpoint->LookThroughView(region);
  }
  if (!look_through) orbit_camera_->Update(input);

  // Rendered at framebuffer resolution, so the view is sharp on high-density displays.
  const int width = std::max(1, static_cast<int>(region.x * io.DisplayFramebufferScale.x));
  // An 800 x 600 region at scale 2 gives 1600 x 1200 pixels. Truncation can reach 0 at a scale
  // below 1, hence the floor of 1.
  const int height = std::max(1, static_cast<int>(region.y * io.DisplayFramebufferScale.y));
  target_.Bind(width, height);
  // SetViewport writes its own projection for this size, so it must run before the look-through
  // camera is copied in, or it would overwrite that camera's projection.
  renderer_->SetViewport(width, height);
  if (look_through) {
    renderer_->camera.view = look_through->view;
    renderer_->camera.projection = look_through->projection;
    renderer_->camera.eye = look_through->eye;
  }

  std::optional<OutlineRequest> outline;
  if (outline_provider) {
    const ImVec4& accent = ActivePalette().accent;
    outline = OutlineRequest{
        outline_provider(), {accent.x, accent.y, accent.z}, 2.0f * io.DisplayFramebufferScale.x};
  }
  const std::string selected_camera = camera_selection ? camera_selection->camera : std::string();
  // The snapshot, its actors and its cameras are dereferenced and so must be present; lights and
  // backdrop are passed as pointers and may be null.
  const FrameSnapshot& snapshot = *frame.snapshot;
  renderer_->Render(*snapshot.actors,
                    *snapshot.cameras,
                    snapshot,
                    options_,
                    selected_camera,
                    snapshot.lights.get(),
                    snapshot.backdrop.get(),
                    outline ? &*outline : nullptr);
  target_.Resolve();

  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The target's rows run bottom up.
  draw->AddImage(static_cast<ImTextureID>(target_.texture()),
                 origin_,
                 Add(origin_, region),
                 ImVec2(0.0f, 1.0f),
                 ImVec2(1.0f, 0.0f));
  if (look_through && look_through->aspect > 0.0f) {
    DrawLetterbox(draw, look_through->aspect, origin_, region);
  }
  if (project != nullptr) DrawCameraLabels(snapshot);
  DrawActorLabels(snapshot);
  if (joint_marker && !joint_marker->joint.empty()) {
    DrawJointMarkers(snapshot, joint_marker->joint);
  }
  DrawToggles();

  if (scene_hook) {
    // The camera is read from the renderer again here, so overlay code must leave it alone for the
    // hook to get the matrices of this render. The answer counts from the next frame, as this
    // frame's mouse input is already used.
    hook_captured_ = scene_hook(
        SceneView{origin_, region, renderer_->camera.view, renderer_->camera.projection, clicked});
  } else {
    // Cleared so that removing a hook while it held the mouse does not leave the view without
    // input.
    hook_captured_ = false;
  }
}

// Both matrices are stored column by column, so v[12 + row] is the translation. In an 800 x 600
// view with its origin at 0, ndc (0.5, 0.5) lands at x = 0.75 * 800 = 600 and y = 0.25 * 600 =
// 150, since screen y runs down. A point beside the view still gets a position, outside the
// rectangle; callers decide whether to drop it.
std::optional<ImVec2> SceneWindow::Project(double x, double y, double z) const {
  const Mat4f& v = renderer_->camera.view;
  const Mat4f& p = renderer_->camera.projection;
  std::array<double, 4> eye{};
  for (int row = 0; row < 4; ++row) {
    eye[row] = v[row] * x + v[4 + row] * y + v[8 + row] * z + v[12 + row];
  }
  std::array<double, 4> clip{};
  for (int row = 0; row < 4; ++row) {
    clip[row] = p[row] * eye[0] + p[4 + row] * eye[1] + p[8 + row] * eye[2] + p[12 + row] * eye[3];
  }
  // At w = 0 the division fails, and below it a point behind the eye would be mirrored into the
  // view.
  if (clip[3] <= 0.0) return std::nullopt;
  return ImVec2(origin_.x + static_cast<float>((clip[0] / clip[3] * 0.5 + 0.5) * region_.x),
                origin_.y + static_cast<float>((0.5 - clip[1] / clip[3] * 0.5) * region_.y));
}

void SceneWindow::DrawCameraLabels(const FrameSnapshot& snapshot) {
  const std::shared_ptr<const CameraConfig> config = project->cameras();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 padding = style.FramePadding;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const CameraData& camera : *snapshot.cameras) {
    const std::optional<std::array<double, 3>> position = CameraPosition(camera);
    if (!position) continue;
    const std::optional<ImVec2> screen = Project((*position)[0], (*position)[1], (*position)[2]);
    if (!screen) continue;

    std::string text = camera.id_path;
    if (config) {
      for (std::size_t i = 0; i < config->cameras.size(); ++i) {
        if (config->cameras[i].id_path == camera.id_path) {
          text = CameraDisplayName(config->cameras[i], i);
          break;
        }
      }
    }
    const bool selected = camera_selection && camera_selection->camera == camera.id_path;
    // A long name is shortened (its whole text the label's tooltip), so that labels stay small
    // over the scene and never wider than the view.
    const float text_room =
        std::min(kCameraLabelWidth_em * ImGui::GetFontSize(), region_.x - 2.0f * padding.x);
    const std::string shown = ElideText(text, text_room);
    const ImVec2 text_size = ImGui::CalcTextSize(shown.c_str());
    ImVec2 min(screen->x - text_size.x * 0.5f - padding.x, screen->y + kCameraLabelDrop);
    const ImVec2 size(text_size.x + 2.0f * padding.x, text_size.y + 2.0f * padding.y);
    ImVec2 max = Add(min, size);
    // Boxes wholly outside are dropped before the clamp, which would otherwise pull the labels of
    // off-screen cameras to the edge.
    if (max.x < origin_.x || max.y < origin_.y || min.x > origin_.x + region_.x ||
        min.y > origin_.y + region_.y) {
      continue;
    }
    // A label partly in view is moved inside it, rather than cut at the view's edge.
    min.x = std::max(std::min(min.x, origin_.x + region_.x - size.x), origin_.x);
    // The outer max wins when the label is larger than the view, keeping its start visible. Across
    // a 400-wide view at origin 0, a 100-wide label at 350 moves to 300.
    min.y = std::max(std::min(min.y, origin_.y + region_.y - size.y), origin_.y);
    max = Add(min, size);

    ImGui::SetCursorScreenPos(min);
    ImGui::PushID(camera.id_path.c_str());
    // The button is the first operand so that it is submitted, and takes the mouse, even without a
    // selection to write to. `selected` was read earlier, so the new highlight appears in the next
    // frame.
    if (ImGui::InvisibleButton("##label", size) && camera_selection) {
      camera_selection->camera = camera.id_path;
    }
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && shown != text) ImGui::SetTooltip("%s", text.c_str());
    ImGui::PopID();

    const ImU32 background = selected  ? ImGui::ColorConvertFloat4ToU32(ActivePalette().accent)
                             : hovered ? IM_COL32(0, 0, 0, 220)
                                       : IM_COL32(0, 0, 0, 170);
    draw->AddRectFilled(min, max, background, style.FrameRounding);
    DrawOverlayText(Add(min, padding),
                    selected ? ImGui::ColorConvertFloat4ToU32(ActivePalette().on_accent)
                             : IM_COL32(255, 255, 255, 235),
                    shown);
  }
}

void SceneWindow::DrawActorLabels(const FrameSnapshot& snapshot) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const ActorRenderView& actor : *snapshot.actors) {
    if (actor.label.empty() || !actor.skeleton) continue;
    // The standard joint number leads to this skeleton's own joint name, and the name to an index;
    // an actor missing either step gets no label.
    const auto head_name = actor.skeleton->StandardNames().find(kHeadStandardJoint);
    if (head_name == actor.skeleton->StandardNames().end() ||
        !actor.skeleton->HasJoint(head_name->second)) {
      continue;
    }
    const std::optional<Eigen::Vector3d> head =
        JointPosition(actor, actor.skeleton->JointIndex(head_name->second));
    if (!head) continue;
    const std::optional<ImVec2> screen = Project(head->x(), head->y(), head->z() + kLabelRise_m);
    if (!screen) continue;

    const std::string text = actor.lost ? std::string(kIconTriangleExclamation.utf8) + " " +
                                              actor.label + " · " + Translate("Lost")
                                        : actor.label;
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 min(screen->x - text_size.x * 0.5f - padding.x,
                     screen->y - text_size.y - 2.0f * padding.y);
    const ImVec2 size(text_size.x + 2.0f * padding.x, text_size.y + 2.0f * padding.y);
    draw->AddRectFilled(
        min, Add(min, size), IM_COL32(0, 0, 0, 170), ImGui::GetStyle().FrameRounding);
    DrawOverlayText(Add(min, padding),
                    actor.lost ? ImGui::ColorConvertFloat4ToU32(ActivePalette().warning)
                               : ImGui::GetColorU32(ImGuiCol_Text),
                    text);
  }
}

void SceneWindow::DrawJointMarkers(const FrameSnapshot& snapshot, const std::string& joint) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float font_size = ImGui::GetFontSize();
  // The marker's sizes derive from the font size: at 20 the ring's radius is 9, the dot's 3.15,
  // and the text starts 12.6 right of the centre.
  const float radius = 0.45f * font_size;
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_CheckMark);
  for (const ActorRenderView& actor : *snapshot.actors) {
    if (!actor.skeleton || !actor.skeleton->HasJoint(joint)) continue;
    const std::optional<Eigen::Vector3d> position =
        JointPosition(actor, actor.skeleton->JointIndex(joint));
    if (!position) continue;
    const std::optional<ImVec2> screen = Project(position->x(), position->y(), position->z());
    if (!screen) continue;
    draw->AddCircleFilled(*screen, 0.35f * radius, colour);
    draw->AddCircle(*screen, radius, colour, 0, 2.0f);
    DrawOverlayText(ImVec2(screen->x + 1.4f * radius, screen->y - font_size * 0.5f),
                    ImGui::GetColorU32(ImGuiCol_Text),
                    joint);
  }
}

void SceneWindow::DrawToggles() {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::SetCursorScreenPos(Add(origin_, style.WindowPadding));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 2.0f));
  if (linked_window_) {
    const bool open = linked_window_->IsOpen();
    if (ToggleButton((std::string(kIconVideo.utf8) + "##camera_images").c_str(),
                     open,
                     Translate("Camera images"))) {
      linked_window_->SetOpen(!open);
    }
    ImGui::SameLine(0.0f, 10.0f);
  }
  struct Toggle {
    Icon icon;
    std::size_t option;
  };
  // Each entry's option indexes both the label table and the options, so one number ties icon,
  // name and flag together; the array order is the order on screen.
  static constexpr std::array<Toggle, 5> kToggles = {{
      {kIconPerson, SceneRenderOptions::kMesh},
      {kIconBone, SceneRenderOptions::kSkeleton},
      {kIconCircleHalfStroke, SceneRenderOptions::kTwistView},
      {kIconCircleDot, SceneRenderOptions::kKeyframes},
      {kIconShoePrints, SceneRenderOptions::kGroundContact},
  }};
  for (std::size_t i = 0; i < kToggles.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const char* name = SceneRenderOptions::kLabels[kToggles[i].option];
    // A reference into the options that the Scene windows share, so a click here changes the
    // others as well.
    bool& on = (*options_)[kToggles[i].option];
    // The id uses the untranslated name, so changing the language does not change the button's
    // identity.
    if (ToggleButton(
            (std::string(kToggles[i].icon.utf8) + "##" + name).c_str(), on, Translate(name))) {
      on = !on;
    }
  }
  if (viewpoint) {
    ImGui::SameLine(0.0f, 10.0f);
    // Drawn before the pop so that the viewpoint's controls get the same tight spacing.
    viewpoint->RenderToolbar();
  }
  ImGui::PopStyleVar();
}

}  // namespace quorvel
