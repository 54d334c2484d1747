// Small builders of composition entities for the tests of the composition editor.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <string>

namespace quorvel::testing {

// An entity named after its id, hanging from `parent` when one is given.
inline Entity MakeEntity(const std::string& id, const std::string& parent = "") {
  Entity e;
  e.id = id;
  e.name = id;
  if (!parent.empty()) e.parent = ParentRef{parent, ""};
  return e;
}

}  // namespace quorvel::testing
