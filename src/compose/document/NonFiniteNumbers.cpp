/*
 * Walks the numbers of an entity, or of a document's own settings, in a fixed order and stops at
 * the first that is NaN or infinite. Leaf checks answer with a field name, and each enclosing
 * level puts its own name or index in front on the way back, so a path grows from the inside out.
 * An empty optional means "go on", which is why the chains of early returns make the first finding
 * win.
 */
#include "compose/document/NonFiniteNumbers.h"

#include <cmath>
#include <vector>

namespace quorvel {
namespace {

// Every function answers the place below its value, built only on the path of a finding so
// that the common all-finite walk allocates nothing.
using Place = std::optional<std::string>;

// `Below("transform", "t")` gives "transform.t". The inner place must not be empty, or the path
// would end in a dot.
Place Below(const char* name, const Place& place) {
  if (!place) return std::nullopt;
  return std::string(name) + "." + *place;
}

// The index counts from 0: `At("shots", 2, "start")` gives "shots[2].start". An empty inner place
// leaves just "shots[2]".
Place At(const char* name, std::size_t index, const Place& place) {
  if (!place) return std::nullopt;
  return std::string(name) + "[" + std::to_string(index) + "]" + (place->empty() ? "" : ".") +
         *place;
}

Place Check(const char* name, double value) {
  if (std::isfinite(value)) return std::nullopt;
  return std::string(name);
}

// Tests all coefficients at once, so the place names the vector and not the component: a NaN in y
// of `t` is still "t".
template <typename Vector>
Place CheckVector(const char* name, const Vector& value) {
  if (value.allFinite()) return std::nullopt;
  return std::string(name);
}

// Overload resolution prefers this more specialised form for optionals; an unset one holds no
// number and passes.
template <typename Vector>
Place CheckVector(const char* name, const std::optional<Vector>& value) {
  return value ? CheckVector(name, *value) : std::nullopt;
}

// The rotation is tested through its four coefficients, for finiteness only: a quaternion that is
// not of unit length passes.
Place InTransform(const Transform& transform) {
  if (auto p = CheckVector("t", transform.t)) return p;
  if (auto p = CheckVector("r", transform.r.coeffs())) return p;
  return CheckVector("s", transform.s);
}

Place InAimTarget(const AimTarget& target) { return CheckVector("frame", target.frame); }

// Overloads on the type of a key's value let one `InKey` template serve the different key types.
Place InKeyValue(const Transform& value) { return Below("v", InTransform(value)); }
Place InKeyValue(double value) { return Check("v", value); }
Place InKeyValue(const AimTarget& value) { return Below("v", InAimTarget(value)); }

// The time comes first, so a key with a bad time and a bad value reports "t". A bad translation
// inside a transform key reads "v.t", which keeps it apart from the key's time.
template <typename Key>
Place InKey(const Key& key) {
  if (auto p = Check("t", key.t)) return p;
  if (auto p = InKeyValue(key.v)) return p;
  if (auto p = CheckVector("hi", key.hi)) return p;
  return CheckVector("ho", key.ho);
}

// For a NaN translation in the second transform key, `InKey` gives "v.t", this gives
// "transform[1].v.t" and `NonFiniteInEntity` completes "keys.transform[1].v.t".
template <typename Key>
Place InTrack(const char* name, const std::vector<Key>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (auto p = InKey(keys[i])) return At(name, i, p);
  }
  return std::nullopt;
}

Place InKeys(const EntityKeys& keys) {
  if (auto p = InTrack("transform", keys.transform)) return p;
  if (auto p = InTrack("focal_mm", keys.focal_mm)) return p;
  if (auto p = InTrack("visible", keys.visible)) return p;
  if (auto p = InTrack("intensity", keys.intensity)) return p;
  // The timing is written only with transform keys; without them it plays no part.
  if (!keys.transform.empty()) {
    if (auto p = Check("timing.ease_in", keys.timing.ease_in)) return p;
    if (auto p = Check("timing.ease_out", keys.timing.ease_out)) return p;
  }
  if (auto p = InTrack("aim", keys.aim)) return p;
  if (auto p = InTrack("pan_deg", keys.pan_deg)) return p;
  return InTrack("tilt_deg", keys.tilt_deg);
}

Place InClip(const ClipInstance& clip) {
  if (auto p = Check("start", clip.start)) return p;
  if (auto p = Check("in", clip.in)) return p;
  if (auto p = Check("out", clip.out)) return p;
  if (auto p = Check("speed", clip.speed)) return p;
  return clip.offset ? Below("offset", InTransform(*clip.offset)) : std::nullopt;
}

// Parts the entity lacks are skipped. The names already carry their part's prefix, so the caller
// adds nothing in front.
Place InParts(const Entity& entity) {
  if (entity.character) {
    if (auto p = CheckVector("character.color", entity.character->color)) return p;
  }
  if (entity.animation) {
    for (std::size_t i = 0; i < entity.animation->size(); ++i) {
      if (auto p = InClip((*entity.animation)[i])) return At("animation", i, p);
    }
  }
  if (const auto& camera = entity.camera) {
    if (auto p = Check("camera.focal_mm", camera->focal_mm)) return p;
    if (auto p = CheckVector("camera.sensor_mm", camera->sensor_mm)) return p;
    if (auto p = Check("camera.near", camera->near)) return p;
    if (auto p = Check("camera.far", camera->far)) return p;
  }
  if (const auto& light = entity.light) {
    if (auto p = CheckVector("light.color", light->color)) return p;
    if (auto p = Check("light.intensity", light->intensity)) return p;
    if (auto p = Check("light.range", light->range)) return p;
  }
  if (const auto& prop = entity.prop) {
    if (auto p = CheckVector("prop.color", prop->color)) return p;
    if (auto p = CheckVector("prop.size", prop->size)) return p;
  }
  if (const auto& aim = entity.aim) {
    // The target adds no level of its own: a bad frame is reported as "aim.frame".
    if (auto p = Below("aim", InAimTarget(aim->target))) return p;
    if (auto p = Check("aim.smoothing", aim->smoothing)) return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> NonFiniteInEntity(const Entity& entity) {
  if (auto p = Below("transform", InTransform(entity.transform))) return p;
  if (auto p = InParts(entity)) return p;
  return Below("keys", InKeys(entity.keys));
}

std::optional<std::string> NonFiniteInDocument(const CompositionDocument& document) {
  if (auto p = Check("fps", document.fps)) return p;
  // Either end, or both, gives the same place "range", without telling which.
  if (!std::isfinite(document.range_start) || !std::isfinite(document.range_end)) {
    return std::string("range");
  }
  if (auto p = Check("aspect", document.aspect)) return p;
  for (std::size_t i = 0; i < document.shots.size(); ++i) {
    if (auto p = Check("start", document.shots[i].start)) return At("shots", i, p);
  }
  if (auto p = CheckVector("backdrop.sky", document.backdrop.sky)) return p;
  if (auto p = CheckVector("backdrop.horizon", document.backdrop.horizon)) return p;
  return CheckVector("backdrop.floor", document.backdrop.floor);
}

}  // namespace quorvel
