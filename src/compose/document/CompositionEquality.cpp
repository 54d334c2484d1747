// Member-wise equality of the composition records. Doubles compare as floating-point numbers
// (a NaN is never equal, 0 equals −0), so an edit of a document that holds a NaN is never
// mistaken for a no-op. Members are compared in declaration order and the first difference
// ends the comparison.
#include "compose/document/CompositionDocument.h"

#include <algorithm>

namespace quorvel {
namespace {

// Eigen's == on vectors compares every component with the double operator.
template <typename T>
bool ListsEqual(const std::vector<T>& a, const std::vector<T>& b) {
  // The sizes go first because this form of std::equal walks b for as long as a lasts: with three
  // elements in a and two in b it would read past the end of b. Two empty lists are equal.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

bool Backdrop::operator==(const Backdrop& other) const {
  return sky == other.sky && horizon == other.horizon && floor == other.floor &&
         checker == other.checker;
}

bool ParentRef::operator==(const ParentRef& other) const {
  return entity == other.entity && joint == other.joint;
}

bool Transform::operator==(const Transform& other) const {
  // The rotation is compared by its four stored components, so q and −q, which turn a vector the
  // same way, count as different.
  return t == other.t && r.coeffs() == other.r.coeffs() && s == other.s;
}

bool CharacterComponent::operator==(const CharacterComponent& other) const {
  return id == other.id && color == other.color;
}

bool ClipSource::operator==(const ClipSource& other) const {
  // The actor counts even for a kClip source, although WriteClipSource stores none for that kind:
  // two such sources that differ only in the actor are unequal yet are written alike.
  return kind == other.kind && id == other.id && actor == other.actor;
}

bool ClipInstance::operator==(const ClipInstance& other) const {
  // An absent offset equals only another absent offset; a present one differs from it even when it
  // holds a default Transform.
  return id == other.id && source == other.source && start == other.start && in == other.in &&
         out == other.out && speed == other.speed && follow_range == other.follow_range &&
         root == other.root && offset == other.offset;
}

bool CameraComponent::operator==(const CameraComponent& other) const {
  return focal_mm == other.focal_mm && sensor_mm == other.sensor_mm && near == other.near &&
         far == other.far;
}

bool LightComponent::operator==(const LightComponent& other) const {
  return kind == other.kind && color == other.color && intensity == other.intensity &&
         range == other.range;
}

bool PropComponent::operator==(const PropComponent& other) const {
  // The size counts for a kMesh prop too, though WriteProp leaves it out of the file for that
  // shape.
  return mesh == other.mesh && color == other.color && shape == other.shape && size == other.size;
}

bool AimTarget::operator==(const AimTarget& other) const {
  return entity == other.entity && joint == other.joint && frame == other.frame;
}

bool AimComponent::operator==(const AimComponent& other) const {
  return target == other.target && smoothing == other.smoothing;
}

bool PathTiming::operator==(const PathTiming& other) const {
  return even == other.even && ease_in == other.ease_in && ease_out == other.ease_out;
}

bool TransformKey::operator==(const TransformKey& other) const {
  // The handles hi and ho may be absent, and an absent handle differs from a present one of (0, 0,
  // 0).
  return t == other.t && v == other.v && i == other.i && hi == other.hi && ho == other.ho;
}

bool ScalarKey::operator==(const ScalarKey& other) const {
  return t == other.t && v == other.v && i == other.i && hi == other.hi && ho == other.ho;
}

bool AimKey::operator==(const AimKey& other) const {
  return t == other.t && v == other.v && i == other.i && hi == other.hi && ho == other.ho;
}

bool EntityKeys::operator==(const EntityKeys& other) const {
  // Keys are matched by position, so the same keys in another order make a track unequal. The
  // timing counts even without transform keys, a case in which WriteKeys does not store it.
  return ListsEqual(transform, other.transform) && ListsEqual(focal_mm, other.focal_mm) &&
         ListsEqual(visible, other.visible) && ListsEqual(intensity, other.intensity) &&
         timing == other.timing && ListsEqual(aim, other.aim) &&
         ListsEqual(pan_deg, other.pan_deg) && ListsEqual(tilt_deg, other.tilt_deg);
}

bool Entity::operator==(const Entity& other) const {
  // The id takes part, so a copy under a new id is unequal to its source even when all else
  // matches.
  return id == other.id && name == other.name && parent == other.parent &&
         visible == other.visible && transform == other.transform && character == other.character &&
         animation == other.animation && camera == other.camera && light == other.light &&
         prop == other.prop && aim == other.aim && keys == other.keys && extra == other.extra;
}

bool ShotsEqual(const std::vector<Shot>& a, const std::vector<Shot>& b) {
  // The lambda spells out the fields of a shot, so a field added to Shot must be added here too,
  // or a change to it would pass for no change.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Shot& x, const Shot& y) {
           return x.start == y.start && x.camera == y.camera;
         });
}

bool EntitiesEqual(const std::vector<Entity>& a, const std::vector<Entity>& b) {
  return ListsEqual(a, b);
}

bool CompositionDocument::operator==(const CompositionDocument& other) const {
  // Two documents that differ only in next_id are unequal, even though their entities and shots
  // match.
  return id == other.id && name == other.name && fps == other.fps &&
         range_start == other.range_start && range_end == other.range_end &&
         aspect == other.aspect && active_camera == other.active_camera &&
         ShotsEqual(shots, other.shots) && backdrop == other.backdrop && next_id == other.next_id &&
         EntitiesEqual(entities, other.entities) && extra == other.extra;
}

}  // namespace quorvel
