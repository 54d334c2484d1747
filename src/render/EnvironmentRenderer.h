// The surroundings of every scene, drawn before anything else: a sky that blends from the
// horizon colour to the zenith colour by viewing direction, and a lit, shadow-receiving
// checker floor of 1 m squares on z = 0 (120 m across) with the world X axis tinted red and
// the Y axis green, fading into the horizon colour from 6 to 35 m from the eye. The colours
// are the first four of the colour table (sky, horizon, floor light, floor dark), which a
// backdrop may replace for one render. World units are metres, Z up.
//
// GUI thread only, with the context current; Release runs before the context goes and takes
// every GL object with it, programs included.
#pragma once

#include "render/GpuMesh.h"
#include "render/SceneCamera.h"
#include "render/SceneColors.h"
#include "render/SceneFrame.h"
#include "render/ShaderProgram.h"

#include <memory>

namespace quorvel {

class EnvironmentRenderer {
 public:
  // Builds both programs and both meshes (replacing earlier ones). False after logging
  // "Failed to compile the sky shader: " or "Failed to compile the floor shader: " with the
  // stage and the driver's log.
  bool Init();
  // The sky over the whole viewport, with neither depth test nor depth writes, so that it
  // stays behind everything drawn later.
  void DrawSky(const SceneCamera& camera, const SceneColors& colours);
  // The floor with the frame's lights, receiving its shadows, depth-tested.
  void DrawFloor(const SceneFrame& frame, const SceneColors& colours);
  // Destroys both meshes and both programs. Draws before Init or after Release log
  // "EnvironmentRenderer::DrawSky called without initialization." (or DrawFloor) and draw
  // nothing.
  void Release();

 private:
  ShaderProgram sky_program_;
  ShaderProgram floor_program_;
  std::unique_ptr<GpuMesh> sky_mesh_;
  std::unique_ptr<GpuMesh> floor_mesh_;
};

}  // namespace quorvel
