// The key light's shadow camera, fitted to the actors: an orthographic view along the light
// that holds every shadow caster, steady while they move. The radius grows in 0.5 m steps and
// the centre snaps to whole shadow texels, so that shadow edges do not crawl from frame to
// frame as long as the radius stays.
//
// Pure computation, callable from any thread; the views are only read (their poses through
// copies, since a pose's global reads rewrite its caches).
#pragma once

#include "pipeline/records/ActorRenderView.h"
#include "render/Mat4.h"

#include <array>
#include <vector>

namespace quorvel {

struct ShadowCamera {
  // Light projection x light view, column-major; maps the casters into the clip cube.
  Mat4f light_view_proj = IdentityMat4();
  // False when no view had both a mesh and a skeleton: the render then has no shadows.
  bool valid = false;
};

// Fits the shadow camera of the key light whose unit direction toward the light is
// `to_light`, for a shadow map of kShadowMapSize texels. The bounds come from every view
// with both a mesh and a skeleton: a rigid view's mesh vertices (its mesh transform applied,
// then the root joint's global transform), otherwise the global positions of the skeleton's
// joints. Straight up or down (|z| > 0.99) the light's up vector is +Y instead of +Z.
ShadowCamera FitShadowMatrix(const std::vector<ActorRenderView>& actors,
                             const std::array<float, 3>& to_light);

}  // namespace quorvel
