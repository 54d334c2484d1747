// The compose session's views: which camera the composition view looks through, and what the
// user sees at the playhead with live overrides and an operated camera's pan and tilt.
#include "compose/editing/ComposeSession.h"
#include "compose/editing/DocumentOperations.h"
#include "compose/evaluation/SceneMath.h"
#include "compose/evaluation/ScenePose.h"

#include <algorithm>

namespace quorvel {

// Picking a camera by hand ends the following of cuts. An empty id, an unknown one or an entity
// without a camera leaves no camera looked through.
void ComposeSession::LookThrough(const std::string& id) {
  follow_cuts_ = false;
  const auto& document = history_.current();
  const Entity* entity = document && !id.empty() ? document->FindEntity(id) : nullptr;
  look_through_id_ = entity != nullptr && entity->camera ? id : std::string();
}

void ComposeSession::FollowCuts() {
  follow_cuts_ = true;
  if (const auto& document = history_.current()) {
    LookThrough(document->CameraAt(state_->time));
    // LookThrough has just switched following off, so it must be switched on again.
    follow_cuts_ = true;
  }
}

// An override hides the keys for as long as it is held; KeyTransform relies on this to read the
// shown transform.
Transform ComposeSession::LocalTransform(const Entity& entity) const {
  if (const auto it = overrides_.find(entity.id); it != overrides_.end() && it->second.transform) {
    return *it->second.transform;
  }
  return TransformAt(entity, state_->time);
}

// Live pan and tilt come first, then an override, then the animation. With a keyed pan of 10, an
// override of 20 and a live value of 25, the result is 25.
double ComposeSession::ChannelValue(const Entity& entity, KeyChannel channel) const {
  if ((channel == KeyChannel::kPan || channel == KeyChannel::kTilt) && operate_values_ &&
      operate_values_->camera == entity.id) {
    return channel == KeyChannel::kPan ? operate_values_->pan_deg : operate_values_->tilt_deg;
  }
  if (const auto it = overrides_.find(entity.id); it != overrides_.end()) {
    if (const auto value = it->second.values.find(channel); value != it->second.values.end()) {
      return value->second;
    }
  }
  return entity.ChannelValue(channel, state_->time);
}

std::optional<CameraComponent> ComposeSession::SampledCamera(const Entity& entity) const {
  std::optional<CameraComponent> camera = SampleCamera(entity, state_->time);
  // The sampled focal length is replaced by the shown one, so an override that is not yet keyed
  // affects the view at once.
  if (camera) camera->focal_mm = ChannelValue(entity, KeyChannel::kFocalLength);
  return camera;
}

// Prefers the matrix from the evaluated pose and works it out from the document only when the pose
// has no record of the entity. Without a parent, or if that fails, it is the identity.
Eigen::Matrix4d ComposeSession::ParentWorldMatrix(const Entity& entity) const {
  if (state_->pose) {
    if (const EntityPose* record = state_->pose->Find(entity.id)) return record->parent_matrix;
  }
  const auto& document = history_.current();
  if (entity.parent && document) {
    return EntityWorldMatrix(*document, entity.parent->entity, state_->time)
        .value_or(Eigen::Matrix4d::Identity());
  }
  return Eigen::Matrix4d::Identity();
}

// Builds the matrix in a fixed order: parent and local transform, then the aim rotation, then pan
// and tilt. Live values enter through LocalTransform and ChannelValue, while the aim point comes
// from the evaluated pose.
Eigen::Matrix4d ComposeSession::WorldMatrix(const Entity& entity) const {
  Eigen::Matrix4d m = ParentWorldMatrix(entity) * LocalTransform(entity).ToMatrix();
  const EntityPose* record = state_->pose ? state_->pose->Find(entity.id) : nullptr;
  if (record != nullptr && record->aim_point && entity.aim) {
    double tan_h = 0.0;
    double tan_v = 0.0;
    if (const auto camera = SampledCamera(entity)) {
      const auto& document = history_.current();
      // Half the sensor width over the focal length: 36 mm at 50 mm gives 0.36, and an aspect of
      // 1.5 makes the vertical value 0.24. Entities without a camera keep zero for both, and the
      // lower bound keeps a zero aspect from dividing by zero.
      tan_h = camera->sensor_mm.x() / (2.0 * camera->focal_mm);
      tan_v = tan_h / std::max(0.001, document ? document->aspect : 1.0);
    }
    const Eigen::Vector2d frame =
        entity.keys.aim.empty() ? entity.aim->target.frame : record->frame;
    if (const auto rotation =
            LookAt(m.block<3, 1>(0, 3), *record->aim_point, frame, tan_h, tan_v)) {
      // Each column keeps its own length: the entity's scale stays, as in evaluation.
      for (int i = 0; i < 3; ++i) {
        const double length = m.block<3, 1>(0, i).norm();
        m.block<3, 1>(0, i) = rotation->col(i) * length;
      }
    }
  }
  // Pan and tilt go on top of the finished rotation; applied earlier, the aim would overwrite
  // them.
  if (entity.camera) {
    m.block<3, 3>(0, 0) = ApplyPanTilt(Eigen::Matrix3d(m.block<3, 3>(0, 0)),
                                       ChannelValue(entity, KeyChannel::kPan),
                                       ChannelValue(entity, KeyChannel::kTilt));
  }
  return m;
}

// Gives no position when the point no longer exists, for instance after its key was removed.
std::optional<Eigen::Vector3d> ComposeSession::PathPointPosition(const PathPoint& point) const {
  const auto& document = history_.current();
  if (!document) return std::nullopt;
  const Entity* entity = document->FindEntity(point.entity);
  if (entity == nullptr) return std::nullopt;
  const auto& keys = entity->keys.transform;
  const double fps = document->fps > 0.0 ? document->fps : 30.0;
  const auto index = FindTransformKey(keys, point.time, fps);
  if (!index) return std::nullopt;
  const Eigen::Vector3d position = keys[*index].v.t;
  if (point.which == 0) return position;
  // The first key has no incoming side and the last no outgoing one: with three keys, which 1 at
  // index 0 and which 2 at index 2 give nothing.
  if (point.which == 1 && *index == 0) return std::nullopt;
  if (point.which == 2 && *index + 1 == keys.size()) return std::nullopt;
  return Eigen::Vector3d(position +
                         PathHandle(keys, *index, point.which == 2, entity->keys.timing));
}

// Checks the stored selection against the current document on each call, so a point whose key is
// gone reads as unselected although the stored value remains.
std::optional<ComposeSession::PathPoint> ComposeSession::SelectedPathPoint() const {
  if (selected_path_point && PathPointPosition(*selected_path_point)) return selected_path_point;
  return std::nullopt;
}

}  // namespace quorvel
