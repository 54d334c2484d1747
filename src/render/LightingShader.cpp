/*
 * Supplies the lighting that scene shaders share, in two halves that must agree by name: GLSL
 * source to put in front of a shader body, and the code that fills its uniforms from a frame. A
 * renderer builds its program from LightingShaderChunk, then calls SetLightingUniforms with the
 * frame's lights, eye and shadow map. Renaming or resizing a uniform in the source needs the same
 * change in the setter.
 */
#include "render/LightingShader.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel {
namespace {

constexpr const char* kLightingSource = R"(
uniform vec3 u_cameraPos;
uniform vec3 u_keyDir;
uniform vec3 u_keyColor;
uniform vec3 u_fillDir;
uniform vec3 u_fillColor;
uniform vec3 u_skyAmbient;
uniform vec3 u_groundAmbient;
uniform float u_specular;
uniform float u_shininess;
uniform float u_rim;
uniform mat4 u_lightViewProj;
uniform sampler2DShadow u_shadowMap;
uniform int u_shadows;
uniform int u_pointCount;
uniform vec3 u_pointPos[8];
uniform vec3 u_pointColor[8];
uniform float u_pointRange[8];

vec3 ToLinear(vec3 c) { return pow(c, vec3(2.2)); }

vec3 ToSrgb(vec3 c) { return pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2)); }

float Shadow(vec3 worldPos, vec3 n) {
  if (u_shadows == 0) return 1.0;
  // Pushed off its surface along the normal, so that a surface does not shadow itself.
  vec4 q = u_lightViewProj * vec4(worldPos + n * 0.015, 1.0);
  vec3 uvz = q.xyz / q.w * 0.5 + 0.5;
  // Outside the shadow camera counts as lit.
  if (uvz.x < 0.0 || uvz.x > 1.0 || uvz.y < 0.0 || uvz.y > 1.0 || uvz.z > 1.0) return 1.0;
  vec2 texel = 1.0 / vec2(textureSize(u_shadowMap, 0));
  float sum = 0.0;
  for (int x = -1; x <= 1; ++x) {
    for (int y = -1; y <= 1; ++y) {
      vec2 uv = uvz.xy + vec2(float(x), float(y)) * texel * 1.5;
      sum += texture(u_shadowMap, vec3(uv, uvz.z - 0.001));
    }
  }
  return sum / 9.0;
}

vec3 Shade(vec3 albedo, vec3 n, vec3 worldPos) {
  vec3 base = ToLinear(albedo);
  vec3 v = normalize(u_cameraPos - worldPos);
  float up = n.z * 0.5 + 0.5;
  vec3 ambient = mix(u_groundAmbient, u_skyAmbient, up);
  float shadow = Shadow(worldPos, n);
  float key = max(dot(n, u_keyDir), 0.0) * shadow;
  float fill = max(dot(n, u_fillDir), 0.0);
  vec3 h = normalize(u_keyDir + v);
  float spec = pow(max(dot(n, h), 0.0), u_shininess) * u_specular * shadow;
  float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0) * u_rim * up;
  vec3 points = vec3(0.0);
  vec3 pointSpec = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    if (i >= u_pointCount) break;
    vec3 toLight = u_pointPos[i] - worldPos;
    float dist = length(toLight);
    vec3 l = toLight / max(dist, 1e-4);
    float x = clamp(dist / u_pointRange[i], 0.0, 1.0);
    // Full at the light, zero at its range.
    float reach = (1.0 - x * x) * (1.0 - x * x);
    float ndl = max(dot(n, l), 0.0);
    points += u_pointColor[i] * ndl * reach;
    if (ndl >= 1e-4) {
      pointSpec += u_pointColor[i] * pow(max(dot(n, normalize(l + v)), 0.0), u_shininess) *
                   u_specular * reach;
    }
  }
  return base * (ambient + u_keyColor * key + u_fillColor * fill + points) + u_keyColor * spec +
         pointSpec + vec3(rim);
}
)";

// (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The vector must not be zero: the division
// would give NaN, which would spread through the shading.
std::array<float, 3> Normalised(const std::array<float, 3>& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

// "<name>[<index>]", the name of one element of a uniform array.
std::string Element(std::string_view name, int index) {
  return std::string(name) + "[" + std::to_string(index) + "]";
}

}  // namespace

// The #version line has to come first in GLSL, so `body` must not carry its own. The body follows
// the lighting source because GLSL functions must be declared before use; it supplies main and its
// own inputs and outputs.
std::string LightingShaderChunk(std::string_view body) {
  std::string source = "#version 330 core\n";
  source += kLightingSource;
  source += body;
  return source;
}

void SetLightingUniforms(ShaderProgram& program, const SceneFrame& frame, bool receive_shadows) {
  const SceneLighting& lighting = frame.lighting;
  program.SetUniform("u_cameraPos", frame.eye);
  program.SetUniform("u_keyDir", Normalised(lighting.key_direction));
  program.SetUniform("u_keyColor", lighting.key_colour);
  program.SetUniform("u_fillDir", Normalised(lighting.fill_direction));
  program.SetUniform("u_fillColor", lighting.fill_colour);
  program.SetUniform("u_skyAmbient", lighting.sky_ambient);
  program.SetUniform("u_groundAmbient", lighting.ground_ambient);
  program.SetUniform("u_specular", lighting.specular);
  program.SetUniform("u_shininess", lighting.shininess);
  program.SetUniform("u_rim", lighting.rim);
  // The shader's arrays hold eight; a larger count would read past them.
  const int count = std::clamp(lighting.point_count, 0, static_cast<int>(kMaxPointLights));
  // Elements from `count` upwards keep whatever they held before; the shader's loop stops at
  // u_pointCount and does not use them.
  program.SetUniform("u_pointCount", count);
  for (int i = 0; i < count; ++i) {
    const PointLight& light = lighting.point_lights[static_cast<std::size_t>(i)];
    program.SetUniform(Element("u_pointPos", i), light.position);
    program.SetUniform(Element("u_pointColor", i), light.colour);
    // The shader divides the distance by the range, so the floor of 0.001 keeps a zero or negative
    // range from breaking the falloff.
    program.SetUniform(Element("u_pointRange", i), std::max(0.001f, light.range));
  }
  program.SetUniform("u_lightViewProj", frame.light_view_proj);
  // Texture name 0 means the frame has no shadow map; the shader then returns fully lit before it
  // samples.
  const bool shadows = receive_shadows && frame.shadow_texture != 0;
  program.SetUniform("u_shadows", shadows ? 1 : 0);
  // Set even with shadows off: an unset sampler points at unit 0, and OpenGL rejects a draw in
  // which samplers of different types share a unit.
  program.SetUniform("u_shadowMap", kShadowTextureUnit);
  if (shadows) {
    glActiveTexture(GL_TEXTURE0 + kShadowTextureUnit);
    glBindTexture(GL_TEXTURE_2D, frame.shadow_texture);
    // Back to unit 0, so that later texture binds that assume it do not replace the shadow map,
    // which stays bound on its own unit for the draw.
    glActiveTexture(GL_TEXTURE0);
  }
}

}  // namespace quorvel
