// Edit sections for the tests of the edit document, its file and its application.
#pragma once

#include "takes/EditDocument.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quorvel::testing {

inline EditSection MakeSection(std::int32_t start,
                               std::int32_t end,
                               std::string shape = "",
                               std::int32_t ease_in = 0,
                               std::int32_t ease_out = 0,
                               EditCurve curve = EditCurve::kLinear,
                               std::uint64_t id = 0) {
  EditSection s;
  s.id = id;
  s.start = start;
  s.end = end;
  s.ease_in = ease_in;
  s.ease_out = ease_out;
  s.curve = curve;
  s.payload = HandShapePayload{std::move(shape)};
  return s;
}

}  // namespace quorvel::testing
