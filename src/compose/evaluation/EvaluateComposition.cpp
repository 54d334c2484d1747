/*
 * Builds a scene in one pass over the check's order, making each entity's record from its parent's
 * finished one, so a parent has to come before its children. EvaluateEntity hangs the entity and
 * poses its skeleton, ApplyAim then turns its world matrix, and pan and tilt come last. Finding an
 * aim's target reads nothing from the scene under construction: AimTargetPoint evaluates the
 * target and its parents afresh in a scratch scene, so smoothing can sample other times and a
 * target may come later in the order. Those scratch records carry no aims, which keeps two
 * entities aiming at each other from recursing.
 */
#include "compose/evaluation/EvaluateComposition.h"

#include "compose/document/KeyTracks.h"
#include "compose/evaluation/ClipBlending.h"
#include "compose/evaluation/SceneMath.h"
#include "skeleton/RigCheck.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// The index of a joint named by the rig's prefix and `name`, if the skeleton has it.
std::optional<std::int32_t> PrefixedJoint(const Skeleton& skeleton, const std::string& name) {
  // A skeleton for which no prefix is found is searched for the bare name.
  const std::string full = FindJointPrefix(skeleton).value_or(std::string()) + name;
  if (!skeleton.HasJoint(full)) return std::nullopt;
  return skeleton.JointIndex(full);
}

// The position of check entry `index` in the order, or none.
std::optional<std::size_t> OrderIndex(const CompositionCheck& check, const std::string& id) {
  for (std::size_t k = 0; k < check.order.size(); ++k) {
    if (check.order[k] == id) return k;
  }
  return std::nullopt;
}

const std::optional<ParentRef>& CheckParent(const CompositionCheck& check, std::size_t index) {
  // Static so that the returned reference outlives the call; an index past the parents counts as
  // having no parent.
  static const std::optional<ParentRef> kNone;
  return index < check.parents.size() ? check.parents[index] : kNone;
}

// Joint 0 of the pose placed by the world matrix's rotation part and translation.
void PlaceRoot(SkeletonPose& pose, const Eigen::Matrix4d& world) {
  if (pose.JointCount() == 0) return;
  const Eigen::Matrix3d rotation = RotationPart(world.topLeftCorner<3, 3>());
  const Eigen::Vector3d translation = world.topRightCorner<3, 1>();
  const Eigen::Quaterniond turn = QuaternionFromRotationBlock(rotation);
  // Composes the placement with the pose's own root and leaves out scale: a turn of 90 degrees
  // about z with translation (1, 0, 0) takes a root at (0, 2, 1) to (-1, 0, 1).
  pose.SetLocal(0, turn * pose.LocalRotation(0), rotation * pose.LocalTranslation(0) + translation);
}

// tan of half the horizontal and vertical view: the frame's height follows the composition's
// aspect. A lens that is not a finite value above 0 has no view: it aims like a light.
std::pair<double, double> ViewTangents(const std::optional<CameraComponent>& camera,
                                       double aspect) {
  if (!camera) return {0.0, 0.0};
  const double focal = camera->focal_mm;
  const double width = camera->sensor_mm.x();
  if (!std::isfinite(focal) || !(focal > 0.0) || !std::isfinite(width) || !(width > 0.0)) {
    return {0.0, 0.0};
  }
  const double tan_h = width / (2.0 * focal);
  // A 36 mm wide sensor behind a 50 mm lens gives tan_h 0.36, and at aspect 1.8 tan_v 0.2. The
  // floor of 0.001 keeps a zero, negative or NaN aspect out of the division.
  return {tan_h, tan_h / std::max(0.001, aspect)};
}

void ApplyAim(const CompositionDocument& document,
              const CompositionCheck& check,
              const ResolvedComposition& resolved,
              const Entity& entity,
              double t,
              EntityPose& record,
              EvaluationCache* cache) {
  const double smoothing = entity.aim ? entity.aim->smoothing : 0.0;
  std::optional<Eigen::Vector3d> point;
  Eigen::Vector2d frame = Eigen::Vector2d::Zero();
  // Negated so that a NaN smoothing takes the single sample too.
  if (!(smoothing > 0.0)) {
    std::tie(point, frame) = AimPointAt(document, check, resolved, entity, t, cache);
  } else {
    // Nine samples of a Gaussian window whose standard deviation is the smoothing, reaching
    // two of them either side.
    double frame_weights = 0.0;
    // Kept apart from frame_weights because a sample may find no point; dividing by the full
    // weight would then pull the mean towards the world origin.
    double point_weights = 0.0;
    Eigen::Vector3d point_sum = Eigen::Vector3d::Zero();
    for (int j = -4; j <= 4; ++j) {
      const double l = j / 2.0;
      const double weight = std::exp(-l * l / 2.0);
      // With smoothing 0.2, j = 2 gives l = 1: the aim at t + 0.2 enters with weight exp(-0.5),
      // about 0.61. Samples after t count as much as those before, so the window stays centred on
      // t.
      const auto [sample_point, sample_frame] =
          AimPointAt(document, check, resolved, entity, t + smoothing * l, cache);
      frame += weight * sample_frame;
      frame_weights += weight;
      if (sample_point) {
        point_sum += weight * *sample_point;
        point_weights += weight;
      }
    }
    frame /= frame_weights;
    if (point_weights > 0.0) point = point_sum / point_weights;
  }
  // Recorded before the early returns, so the place in frame is known even when no target point
  // is.
  record.frame = frame;
  if (!point) return;
  record.aim_point = point;
  const auto [tan_h, tan_v] = ViewTangents(record.camera, document.aspect);
  const std::optional<Eigen::Matrix3d> rotation =
      LookAt(record.world.topRightCorner<3, 1>(), *point, frame, tan_h, tan_v);
  if (!rotation) return;
  // Each column keeps its length: the scale stays and the position does not move.
  for (int c = 0; c < 3; ++c) {
    const double length = record.world.block<3, 1>(0, c).norm();
    record.world.block<3, 1>(0, c) = rotation->col(c) * length;
  }
}

}  // namespace

EntityPose EvaluateEntity(const Entity& entity,
                          const std::optional<ParentRef>& parent,
                          ScenePose& so_far,
                          const ResolvedComposition& resolved,
                          double t,
                          EvaluationCache* cache) {
  EntityPose record;
  record.id = entity.id;
  record.visible = entity.VisibleAt(t);
  if (parent) {
    if (EntityPose* parent_record = so_far.Find(parent->entity)) {
      record.parent_matrix = parent_record->world;
      // The parent's flag already includes its own parents, so one hidden ancestor hides the whole
      // branch.
      record.visible = record.visible && parent_record->visible;
      if (!parent->joint.empty() && parent_record->pose && parent_record->skeleton) {
        // The parent's pose was placed in the world, so the joint's global matrix replaces the
        // parent's world matrix instead of multiplying it; a joint that is not found leaves the
        // entity's world matrix set above.
        if (const auto joint = PrefixedJoint(*parent_record->skeleton, parent->joint)) {
          record.parent_matrix = parent_record->pose->GlobalMatrix(*joint);
        }
      }
    }
  }
  record.local = TransformAt(entity, t);
  record.world = record.parent_matrix * record.local.ToMatrix();
  record.camera = SampleCamera(entity, t);
  record.light = SampleLight(entity, t);

  const auto found = resolved.entities.find(entity.id);
  const ResolvedEntity* resolved_entity =
      found == resolved.entities.end() ? nullptr : &found->second;
  if (entity.character) {
    if (resolved_entity == nullptr || !resolved_entity->skeleton) return record;
    record.skeleton = resolved_entity->skeleton;
    record.mesh = resolved_entity->mesh;
    if (entity.animation) {
      ClipPoseResult clips = EvaluateClips(entity, *resolved_entity, *record.skeleton, t, cache);
      record.pose = std::move(clips.pose);
      record.clip = std::move(clips.clip);
    } else {
      record.pose.emplace(*record.skeleton);
    }
    // EvaluateClips answers in the entity's own frame, so the world placement goes onto joint 0
    // here. UpdateGlobals has to follow, since children and aims read the joints' global matrices.
    PlaceRoot(*record.pose, record.world);
    record.pose->UpdateGlobals();
  } else if (entity.prop) {
    if (resolved_entity == nullptr || !resolved_entity->skeleton) return record;
    record.skeleton = resolved_entity->skeleton;
    record.mesh = resolved_entity->mesh;
    record.pose.emplace(*record.skeleton);
    if (record.pose->JointCount() > 0) {
      const Eigen::Matrix3d rotation = RotationPart(record.world.topLeftCorner<3, 3>());
      // A prop's joint 0 is overwritten with the placement, not composed with it as in PlaceRoot,
      // so its own local transform is dropped.
      record.pose->SetLocal(
          0, QuaternionFromRotationBlock(rotation), record.world.topRightCorner<3, 1>());
    }
    record.pose->UpdateGlobals();
  }
  return record;
}

std::optional<Eigen::Vector3d> AimTargetPoint(const CompositionDocument& document,
                                              const CompositionCheck& check,
                                              const ResolvedComposition& resolved,
                                              const AimTarget& target,
                                              double t,
                                              EvaluationCache* cache) {
  const std::optional<std::size_t> target_index = OrderIndex(check, target.entity);
  if (!target_index) return std::nullopt;
  std::vector<std::size_t> chain = {*target_index};
  // The bound ends the walk if the parents form a loop.
  while (chain.size() <= check.order.size()) {
    const std::optional<ParentRef>& parent = CheckParent(check, chain.back());
    if (!parent) break;
    const std::optional<std::size_t> parent_index = OrderIndex(check, parent->entity);
    if (!parent_index) break;
    chain.push_back(*parent_index);
  }
  ScenePose scratch;
  // Backwards through the chain, so the topmost parent is evaluated first and EvaluateEntity finds
  // each parent already in scratch.
  for (auto index = chain.rbegin(); index != chain.rend(); ++index) {
    const Entity* entity = document.FindEntity(check.order[*index]);
    if (entity == nullptr) return std::nullopt;
    scratch.entities.push_back(
        EvaluateEntity(*entity, CheckParent(check, *index), scratch, resolved, t, cache));
  }
  EntityPose& record = scratch.entities.back();
  if (record.pose && record.skeleton && record.skeleton->JointCount() > 0) {
    std::int32_t joint = 0;
    if (!target.joint.empty()) {
      if (const auto named = PrefixedJoint(*record.skeleton, target.joint)) joint = *named;
    }
    return Eigen::Vector3d(record.pose->GlobalMatrix(joint).topRightCorner<3, 1>());
  }
  return Eigen::Vector3d(record.world.topRightCorner<3, 1>());
}

std::pair<std::optional<Eigen::Vector3d>, Eigen::Vector2d> AimPointAt(
    const CompositionDocument& document,
    const CompositionCheck& check,
    const ResolvedComposition& resolved,
    const Entity& entity,
    double t,
    EvaluationCache* cache) {
  const AimBlend blend = SampleAim(entity, t);
  const double w = blend.weight;
  const Eigen::Vector2d frame = blend.from.frame + (blend.to.frame - blend.from.frame) * w;
  const std::optional<Eigen::Vector3d> from =
      AimTargetPoint(document, check, resolved, blend.from, t, cache);
  // The same target on both sides needs one evaluation; only the place in frame is blended.
  if (!(w > 0.0) || (blend.from.entity == blend.to.entity && blend.from.joint == blend.to.joint)) {
    return {from, frame};
  }
  const std::optional<Eigen::Vector3d> to =
      AimTargetPoint(document, check, resolved, blend.to, t, cache);
  // A straight-line mix: at w 0.25, a coordinate going from 1 to 5 gives 2. If just one side has a
  // point, that one is used unmixed.
  if (from && to) return {Eigen::Vector3d(*from + (*to - *from) * w), frame};
  return {from ? from : to, frame};
}

ScenePose EvaluateComposition(const CompositionDocument& document,
                              const CompositionCheck& check,
                              const ResolvedComposition& resolved,
                              double t,
                              EvaluationCache* cache) {
  // A time that is not finite would reach the clips' frame look-ups and the transition runs.
  if (!std::isfinite(t)) t = std::isfinite(document.range_start) ? document.range_start : 0.0;
  ScenePose scene;
  scene.time = t;
  scene.camera = document.CameraAt(t);
  scene.entities.reserve(check.order.size());
  for (std::size_t i = 0; i < check.order.size(); ++i) {
    const Entity* entity = document.FindEntity(check.order[i]);
    if (entity == nullptr) continue;
    EntityPose record = EvaluateEntity(*entity, CheckParent(check, i), scene, resolved, t, cache);
    if (i < check.aims.size() && check.aims[i]) {
      ApplyAim(document, check, resolved, *entity, t, record, cache);
    }
    // Applied after the aim, so the keys turn the camera away from the aimed direction rather than
    // being overwritten by it.
    if (record.camera && (!entity->keys.pan_deg.empty() || !entity->keys.tilt_deg.empty())) {
      record.world.topLeftCorner<3, 3>() = ApplyPanTilt(record.world.topLeftCorner<3, 3>(),
                                                        entity->ChannelValue(KeyChannel::kPan, t),
                                                        entity->ChannelValue(KeyChannel::kTilt, t));
    }
    // Added only once aim, pan and tilt are in, because children take their parent matrix from
    // this record.
    scene.entities.push_back(std::move(record));
  }
  return scene;
}

}  // namespace quorvel
