// The changes to one camera that a row of the cameras window or the settings panel asks for in
// one frame; the window posts them to the project right after.
//
// Thread safety: GUI thread only.
#pragma once

#include "core/CameraData.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

struct CameraEdits {
  bool remove = false;
  std::optional<CameraIntrinsics> intrinsics;
  std::optional<std::string> name;
  std::optional<std::int32_t> rotation;    // quarter turns
  std::optional<std::int32_t> resolution;  // preset index

  void SetName(std::string text) { name = std::move(text); }
};

}  // namespace quorvel
