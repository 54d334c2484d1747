// The lights of one render, as every lit surface (floor, spheres, skinned meshes) shades with
// them: a shadow-casting key light, a fill light, a sky-to-ground ambient gradient, Blinn
// specular, a rim term and up to eight point lights. Colours are linear (radiance, intensity
// included); directions point from the surface toward the light and need not be unit length.
// The values here are the renderer's default lighting, used when a render has no light list.
// A plain record, copied by value.
#pragma once

#include <array>
#include <cstddef>

namespace quorvel {

// The most point lights a render shades with; the shaders' arrays have this size.
inline constexpr std::size_t kMaxPointLights = 8;

struct PointLight {
  // World position, metres.
  std::array<float, 3> position = {0.0f, 0.0f, 0.0f};
  // Linear, intensity included.
  std::array<float, 3> colour = {0.0f, 0.0f, 0.0f};
  // Distance in metres at which the light's contribution reaches zero.
  float range = 5.0f;
};

struct SceneLighting {
  // Toward the key light.
  std::array<float, 3> key_direction = {0.34f, -0.56f, 0.75f};
  // (0, 0, 0) means no key light, and then no shadows.
  std::array<float, 3> key_colour = {0.95f, 0.92f, 0.86f};
  // Toward the fill light, which casts no shadow and has no specular.
  std::array<float, 3> fill_direction = {-0.74f, 0.37f, 0.56f};
  std::array<float, 3> fill_colour = {0.2f, 0.22f, 0.26f};
  // Ambient from straight up and from straight down.
  std::array<float, 3> sky_ambient = {0.22f, 0.23f, 0.26f};
  std::array<float, 3> ground_ambient = {0.1f, 0.09f, 0.08f};
  // Strength of the key and point specular.
  float specular = 0.12f;
  // Blinn exponent.
  float shininess = 40.0f;
  // Strength of the rim term.
  float rim = 0.12f;
  // Only the first `point_count` entries are used.
  std::array<PointLight, kMaxPointLights> point_lights{};
  // 0 to kMaxPointLights.
  int point_count = 0;
};

}  // namespace quorvel
