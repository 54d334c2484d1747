/*
 * Draws the primary entity's motion path and turns mouse input on it into session edits, all
 * within one Draw call per frame. Draw copies the keys, strokes the sampled curve, then lays out
 * handles and keys while noting in candidate the one under the mouse. Presses, the double-click
 * and the right click all act on that candidate. A left press opens a session gesture and fills
 * drag_, which later frames turn into MovePathPoint calls until the button is up and StopDrag
 * closes the gesture. Positions are edited in the parent's space but hit-tested and dragged in
 * world space.
 */
#include "ui/compose/ComposePath.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "compose/document/KeyTracks.h"
#include "compose/editing/CompositionCommand.h"
#include "compose/editing/CompositionController.h"
#include "ui/compose/ComposeViewHelpers.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>
#include <string>
#include <utility>

namespace quorvel {
namespace {

constexpr const char* kKeyMenu = "##compose_path_key";
// How near the mouse must be to a key or handle to take it, in pixels.
constexpr float kHoverPixels = 8.0f;

ImU32 Accent(float alpha) {
  ImVec4 accent = ActivePalette().accent;
  accent.w = alpha;
  return ImGui::ColorConvertFloat4ToU32(accent);
}

// The homogeneous 1 lets the parent's translation apply. The result is not divided by w, so the
// parent matrix must be affine.
Eigen::Vector3d ToWorld(const Eigen::Matrix4d& parent, const Eigen::Vector3d& local) {
  return (parent * local.homogeneous()).head<3>();
}

float SquaredDistance(ImVec2 a, ImVec2 b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

std::string MenuLabel(const Icon& icon, const char* label) {
  return std::string(icon.utf8) + "  " + Translate(label);
}

}  // namespace

std::optional<Eigen::Vector3d> RayPlaneHit(const SceneView& view,
                                           ImVec2 mouse,
                                           const Eigen::Vector3d& point,
                                           const Eigen::Vector3d& normal) {
  // Solves normal · (origin + t * direction - point) = 0 for t. From an eye at height 3 looking
  // straight down on the floor at height 0, the denominator is -1 and t is -3 / -1 = 3. Both tests
  // are written negated so that a NaN also ends in no hit.
  const WorldRay ray = MouseRay(view, mouse);
  const double denominator = normal.dot(ray.direction);
  if (!(std::abs(denominator) >= 1e-6)) return std::nullopt;
  const double t = normal.dot(point - ray.origin) / denominator;
  if (!(t > 0.0)) return std::nullopt;
  return Eigen::Vector3d(ray.origin + t * ray.direction);
}

Eigen::Vector3d ViewForward(const SceneView& view) {
  // The third column of the inverted view matrix is the eye's z axis in the world. The eye looks
  // down its negative z, hence the sign.
  const Eigen::Matrix4d v = Eigen::Map<const Eigen::Matrix4f>(view.view.data()).cast<double>();
  const Eigen::Vector3d z = v.inverse().block<3, 1>(0, 2);
  return -z.normalized();
}

ComposePath::ComposePath(std::shared_ptr<ComposeSession> session) : session_(std::move(session)) {}

// Does nothing without a drag, so Draw can call it on every frame that has no path. EndGesture
// pairs with the BeginGesture made when drag_ was filled.
void ComposePath::StopDrag() {
  if (!drag_) return;
  drag_.reset();
  session_->EndGesture();
}

bool ComposePath::Draw(const SceneView& view, bool enabled) {
  session_->Update();
  const std::shared_ptr<const CompositionDocument>& document = session_->document();
  const Entity* entity = document ? session_->PrimaryEntity() : nullptr;
  // A drag must not outlive its path: if the selection, the keys or the looked-through entity
  // change under it, its gesture is closed here.
  if (entity == nullptr || entity->keys.transform.size() < 2 ||
      entity->id == session_->look_through_id()) {
    StopDrag();
    return false;
  }
  // Copies: edits below replace the document the entity lives in.
  const std::string id = entity->id;
  const std::vector<TransformKey> keys = entity->keys.transform;
  const PathTiming timing = entity->keys.timing;
  const Eigen::Matrix4d parent = session_->ParentWorldMatrix(*entity);
  const double fps = document->fps > 0.0 ? document->fps : 30.0;
  const ImGuiIO& io = ImGui::GetIO();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 view_end(view.origin.x + view.size.x, view.origin.y + view.size.y);
  list->PushClipRect(view.origin, view_end, true);

  // The curve through samples of every k-th frame (and the last key), a dot on each sample
  // frame. Frame counts stay in doubles: a long span at a high rate is far past any integer.
  const ImU32 line_colour = Accent(0.85f);
  const ImU32 dot_colour = IM_COL32(255, 255, 255, 150);
  const double t0 = keys.front().t;
  const double t1 = keys.back().t;
  // Rounded up, so a span that ends between frames still reaches its last key. When all keys share
  // one time, n is 0 and no curve is drawn, but the key squares below still are.
  const double n = std::ceil((t1 - t0) * fps);
  if (std::isfinite(n) && n >= 1.0) {
    // Since k is greater than n / kMaxSamples, steps stays below 1800. For example, 100 s at 30
    // fps gives n = 3000, k = 2 and 1500 steps.
    const double k = std::floor(n / kMaxSamples) + 1.0;
    const double steps = std::floor(n / k);
    Eigen::Vector3d previous = ToWorld(parent, keys.front().v.t);
    // Each call draws from the previous sample to its own, so frames must be passed in rising
    // order. The clamp to t1 matters for the rounded-up last frame: a span of 1.01 s at 30 fps has
    // n = 31, and 31 / 30 s would overshoot the last key.
    const auto sample = [&](double frame) {
      const double t = std::min(t1, t0 + frame / fps);
      const Eigen::Vector3d point = ToWorld(parent, SampleTransformKeys(keys, t, timing).t);
      DrawWorldLine(view, list, previous, point, line_colour, 2.0f);
      previous = point;
      return point;
    };
    for (double step = 1.0; step <= steps; ++step) {
      const Eigen::Vector3d point = sample(step * k);
      if (const auto screen = WorldToScreen(view, point)) {
        list->AddCircleFilled(*screen, 1.6f, dot_colour);
      }
    }
    // When k does not divide n, the loop stops short of the last key. With n = 4001 and k = 3 it
    // ends at frame 3999, and this adds the closing segment without a dot.
    if (steps * k < n) sample(n);
  }

  const ImVec2 mouse = io.MousePos;
  const bool hovering = enabled && !drag_ && ImGui::IsWindowHovered() && mouse.x >= view.origin.x &&
                        mouse.x < view_end.x && mouse.y >= view.origin.y && mouse.y < view_end.y;
  std::optional<ComposeSession::PathPoint> candidate;
  // Squared pixels, to compare without a root. A point 5 right and 5 down of the mouse scores 50
  // and is taken under the limit of 64. The limit shrinks with each match, so the nearest one
  // wins.
  float best = kHoverPixels * kHoverPixels;

  const ImU32 white = IM_COL32(255, 255, 255, 240);
  const std::optional<ComposeSession::PathPoint> selected = session_->SelectedPathPoint();
  if (selected && selected->entity == id) {
    for (int which = 1; which <= 2; ++which) {
      const ComposeSession::PathPoint handle{id, selected->time, which};
      const auto handle_position = session_->PathPointPosition(handle);
      const auto key_position = session_->PathPointPosition({id, selected->time, 0});
      if (!handle_position || !key_position) continue;
      const Eigen::Vector3d handle_world = ToWorld(parent, *handle_position);
      DrawWorldLine(view, list, ToWorld(parent, *key_position), handle_world, white, 1.25f);
      const auto screen = WorldToScreen(view, handle_world);
      if (!screen) continue;
      const bool lit = selected->which == which ||
                       (drag_ && drag_->point.entity == id && drag_->point.which == which);
      const float radius = lit ? 5.0f : 4.0f;
      list->AddCircleFilled(*screen, radius, lit ? white : IM_COL32(0, 0, 0, 170));
      list->AddCircle(*screen, radius, white, 0, 1.5f);
      if (hovering && SquaredDistance(*screen, mouse) < best) {
        best = SquaredDistance(*screen, mouse);
        candidate = handle;
      }
    }
  }
  // A handle in reach beats any key, even a nearer one, so a handle lying close to its key can
  // still be grabbed.
  const bool handle_candidate = candidate.has_value();
  for (const TransformKey& key : keys) {
    const auto screen = WorldToScreen(view, ToWorld(parent, key.v.t));
    if (!screen) continue;
    // Times are matched to within half a frame, about 0.017 s at 30 fps, rather than by exact
    // equality of doubles.
    const bool is_selected = selected && selected->entity == id && selected->which == 0 &&
                             std::abs(selected->time - key.t) <= 0.5 / fps;
    const float half = is_selected ? 5.5f : 4.0f;
    const ImVec2 low(screen->x - half, screen->y - half);
    const ImVec2 high(screen->x + half, screen->y + half);
    list->AddRectFilled(low, high, IM_COL32(0, 0, 0, 170));
    list->AddRect(
        low, high, is_selected ? white : Accent(0.85f), 0.0f, 0, is_selected ? 2.0f : 1.5f);
    if (hovering && !handle_candidate && SquaredDistance(*screen, mouse) < best) {
      best = SquaredDistance(*screen, mouse);
      candidate = ComposeSession::PathPoint{id, key.t, 0};
    }
  }

  if (candidate && !drag_ && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    session_->selected_path_point = candidate;
    if (const auto position = session_->PathPointPosition(*candidate)) {
      const Eigen::Vector3d world = ToWorld(parent, *position);
      // The plane is fixed at the press: level at the point's own height, or upright with Shift.
      // Pressing or letting go of Shift later does not change a drag under way.
      Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
      if (io.KeyShift) {
        normal = ViewForward(view);
        normal.z() = 0.0;
        // Looking straight up or down leaves nothing of the forward direction once its z is
        // dropped, so the x axis stands in to keep the normal a unit vector.
        normal = normal.norm() > 1e-6 ? normal.normalized() : Eigen::Vector3d::UnitX();
      }
      // Without a hit the point is selected but no gesture is opened, so there is nothing to close
      // later.
      if (const auto hit = RayPlaneHit(view, mouse, world, normal)) {
        session_->BeginGesture();
        // The offset keeps the point from jumping to the mouse. A key at x = 2.0 first hit at x =
        // 2.1 stores -0.1, so a later hit at 3.1 puts it at 3.0.
        drag_ = PathDrag{*candidate, world, normal, world - *hit};
      }
    }
  }
  if (candidate && candidate->which == 0 && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    session_->controller()->Post(CompositionSeekCommand{candidate->time});
  }

  if (drag_) {
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      // While the ray misses the plane, for instance above the horizon, the point stays where it
      // last was and the drag stays open.
      if (const auto hit = RayPlaneHit(view, mouse, drag_->plane_point, drag_->plane_normal)) {
        Eigen::Affine3d to_parent;
        to_parent.matrix() = parent;
        // The affine inverse handles a parent with scale or shear, where merely transposing the
        // rotation would be wrong.
        const Eigen::Vector3d local = to_parent.inverse(Eigen::Affine) * (*hit + drag_->offset);
        // A parent scaled to nothing maps the point to no finite place: the frame is skipped.
        if (local.allFinite()) session_->MovePathPoint(drag_->point, local);
      }
    } else {
      StopDrag();
    }
  }

  if (candidate && candidate->which == 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    // The menu stays open after the mouse has left the key, so its target is kept in a member
    // instead of being read from the candidate, which is worked out anew each frame.
    menu_point_ = candidate;
    session_->selected_path_point = candidate;
    ImGui::OpenPopup(kKeyMenu);
  }
  if (ImGui::BeginPopup(kKeyMenu)) {
    if (menu_point_) {
      if (ImGui::MenuItem(MenuLabel(kIconForwardStep, "Go to Key").c_str())) {
        session_->controller()->Post(CompositionSeekCommand{menu_point_->time});
      }
      if (ImGui::MenuItem(MenuLabel(kIconArrowRotateLeft, "Auto Handles").c_str())) {
        session_->ResetPathHandles(menu_point_->entity, menu_point_->time);
      }
    }
    ImGui::EndPopup();
  }

  list->PopClipRect();
  if (candidate && !drag_) {
    ImGui::SetTooltip(
        "%s",
        Translate(candidate->which == 0
                      ? "A key: drag along the floor, Shift+drag up and down; double-click to go "
                        "to it"
                      : "A handle: drag to shape the path through its key"));
  }
  return candidate.has_value() || drag_.has_value();
}

}  // namespace quorvel
