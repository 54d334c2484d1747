/*
 * Converts shape words to and from their enum values, builds placement matrices, and looks up
 * entities and the camera of a moment by scanning the document's lists from the front.
 */
#include "compose/document/CompositionDocument.h"

#include <array>
#include <utility>

namespace quorvel {
namespace {

// Indexed by the numeric value of PrimitiveShape in both directions, so the order must follow the
// enum.
constexpr std::array<const char*, 6> kShapeWords = {
    "mesh", "box", "cylinder", "sphere", "plane", "wedge"};

}  // namespace

const char* PrimitiveShapeName(PrimitiveShape shape) {
  const auto index = static_cast<std::int32_t>(shape);
  if (index < 0 || index >= static_cast<std::int32_t>(kShapeWords.size())) return kShapeWords[0];
  return kShapeWords[static_cast<std::size_t>(index)];
}

std::optional<PrimitiveShape> ParsePrimitiveShape(const std::string& word) {
  for (std::size_t i = 0; i < kShapeWords.size(); ++i) {
    if (word == kShapeWords[i]) return static_cast<PrimitiveShape>(i);
  }
  return std::nullopt;
}

Eigen::Matrix4d Transform::ToMatrix() const {
  const double x = r.x();
  const double y = r.y();
  const double z = r.z();
  const double w = r.w();
  Eigen::Matrix4d m;
  // Each column is a rotated axis times its own scale. A quarter turn about z (z = w = √½) with
  // s.x = 2 gives 2 · (1 − 1) = 0 and 2 · 2 · 0.5 = 2, so x maps to (0, 2, 0).
  m.col(0) << s.x() * (1 - 2 * (y * y + z * z)), s.x() * 2 * (x * y + w * z),
      s.x() * 2 * (x * z - w * y), 0;
  m.col(1) << s.y() * 2 * (x * y - w * z), s.y() * (1 - 2 * (x * x + z * z)),
      s.y() * 2 * (y * z + w * x), 0;
  m.col(2) << s.z() * 2 * (x * z + w * y), s.z() * 2 * (y * z - w * x),
      s.z() * (1 - 2 * (x * x + y * y)), 0;
  m.col(3) << t.x(), t.y(), t.z(), 1;
  return m;
}

const Entity* CompositionDocument::FindEntity(const std::string& entity_id) const {
  for (const Entity& entity : entities) {
    if (entity.id == entity_id) return &entity;
  }
  return nullptr;
}

Entity* CompositionDocument::FindEntity(const std::string& entity_id) {
  return const_cast<Entity*>(std::as_const(*this).FindEntity(entity_id));
}

// The result refers to a string inside the document, so it must not be kept across changes to the
// shots or the active camera.
const std::string& CompositionDocument::CameraAt(double t) const {
  // Every shot is looked at, so that an unsorted list still gives the last shot begun.
  const std::string* seen = &active_camera;
  for (const Shot& shot : shots) {
    if (shot.start <= t) seen = &shot.camera;
  }
  return *seen;
}

}  // namespace quorvel
