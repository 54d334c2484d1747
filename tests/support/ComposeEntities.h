// Small builders of composition entities for the tests of the composition editor.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <Eigen/Core>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// An entity named after its id, hanging from `parent` when one is given.
inline Entity MakeEntity(const std::string& id, const std::string& parent = "") {
  Entity e;
  e.id = id;
  e.name = id;
  if (!parent.empty()) e.parent = ParentRef{parent, ""};
  return e;
}

// A box prop at `at`, hanging from `parent` when one is given.
inline Entity MakeBox(const std::string& id,
                      const Eigen::Vector3d& at,
                      const std::string& parent = "") {
  Entity e = MakeEntity(id, parent);
  e.prop = PropComponent();
  e.prop->shape = PrimitiveShape::kBox;
  e.transform.t = at;
  return e;
}

// The composition "c1" of `entities`: 10 s at 30 fps.
inline CompositionDocument MakeComposition(std::vector<Entity> entities) {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  d.fps = 30.0;
  d.range_end = 10.0;
  d.entities = std::move(entities);
  d.next_id = 10;
  return d;
}

}  // namespace quorvel::testing
