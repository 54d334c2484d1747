// The simple shapes of the 3D view: coloured line segments (keypoint bones, axes), lit spheres
// (keypoints) and camera frustums. Lines are collected between Begin and End in one batch per
// width and drawn at End, one draw per width in ascending width, after every sphere and frustum
// of the pass; spheres and frustums are drawn at once. Spheres are lit but never shadowed.
//
// Draws outside Begin/End (or before Init) log "PrimitiveRenderer::<Method> called without
// initialization." and draw nothing.
//
// GUI thread only, with the context current; Release runs before the context goes and takes
// every GL object with it, programs included.
#pragma once

#include "render/GpuMesh.h"
#include "render/Mat4.h"
#include "render/PrimitiveMeshes.h"
#include "render/SceneFrame.h"
#include "render/ShaderProgram.h"
#include "render/VertexArray.h"
#include "render/VertexBuffer.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace quorvel {

class PrimitiveRenderer {
 public:
  // Builds the line, flat and solid programs, the streamed line buffer and the meshes. False
  // at the first program that fails, after logging "Failed to compile PrimitiveRenderer line
  // shader: " (or flat, or solid) with the stage and the driver's log.
  bool Init();
  // Starts a pass with `frame`, which must outlive End; forgets any lines left over.
  void Begin(const SceneFrame& frame);
  // Adds a segment to the batch of exactly `width` (pixels); drawn at End.
  void DrawLine(const std::array<float, 3>& from,
                const std::array<float, 3>& to,
                const std::array<float, 3>& colour,
                float width);
  // X red, Y green and Z blue lines of width 3 and `length` metres from `origin`.
  void DrawAxes(const std::array<float, 3>& origin, float length);
  // A lit sphere of `radius` metres at `centre`, drawn now.
  void DrawSphere(const std::array<float, 3>& centre,
                  float radius,
                  const std::array<float, 3>& colour);
  // The camera frustum mesh (looking along +Z, apex square 0.1 m wide) placed into the world by
  // `pose`, in lines of width 2, drawn now.
  void DrawFrustum(const Mat4f& pose, const std::array<float, 3>& colour);
  // Draws and empties the line batches, then forgets the frame in every case.
  void End();
  // Destroys the meshes, the line buffer and vertex array, and the programs.
  void Release();

 private:
  ShaderProgram line_program_;
  ShaderProgram flat_program_;
  ShaderProgram solid_program_;
  // Ordered by width, so End draws the thinnest lines first.
  std::map<float, std::vector<LineVertex>> line_batches_;
  std::unique_ptr<VertexArray> line_vertex_array_;
  std::unique_ptr<VertexBuffer> line_vertex_buffer_;
  std::unique_ptr<PrimitiveMeshes> meshes_;
  // The current pass's frame; null outside Begin/End.
  const SceneFrame* frame_ = nullptr;
};

}  // namespace quorvel
