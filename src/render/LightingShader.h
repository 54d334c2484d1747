// The one lighting model of every lit surface: the GLSL source that each lit fragment program
// includes, and the upload of a frame's lights into such a program.
//
// The shared source declares the lighting uniforms and three functions:
//   vec3 ToLinear(vec3 c)   display to linear, c^2.2
//   vec3 ToSrgb(vec3 c)     linear to display, clamp(c, 0, 1)^(1/2.2)
//   float Shadow(vec3 worldPos, vec3 n)   1 lit, 0 fully shadowed (nine filtered comparisons)
//   vec3 Shade(vec3 albedo, vec3 n, vec3 worldPos)   the linear colour of a surface of display
//                                                     colour albedo with unit normal n
// Programs write ToSrgb(Shade(...)), so lighting adds up in linear light.
//
// GUI thread only, with the context current.
#pragma once

#include "render/SceneFrame.h"
#include "render/ShaderProgram.h"

#include <string>
#include <string_view>

namespace quorvel {

// The texture unit the shadow map is bound to while a lit program draws.
inline constexpr int kShadowTextureUnit = 3;

// "#version 330 core", a line feed, the shared lighting source, then `body`: the complete
// fragment source of a lit program.
std::string LightingShaderChunk(std::string_view body);

// Sets the lighting uniforms of `program`, which is in use: the eye, the key and fill lights
// (directions normalised here), ambient, specular, shininess and rim, the point lights in use
// (ranges at least 0.001 m), the shadow camera, and whether the surface receives shadows: only
// when `receive_shadows` is set and the frame has a shadow texture, which is then bound to
// texture unit 3 (unit 0 is active again afterwards). Zero-length directions are not guarded.
void SetLightingUniforms(ShaderProgram& program, const SceneFrame& frame, bool receive_shadows);

}  // namespace quorvel
