// The arithmetic of an entity's key tracks: finding, setting and removing the key that stands
// at a time, scalar curves, the motion path of transform keys (as keyed, or at one speed with
// ease in and out) with its handles, the scalar channels with their static values, the blend of
// aim keys, and the reduction of recorded samples to a few keys.
//
// A key stands at a time when it lies strictly within half a frame of it (0.5 / fps, or 1/60 s
// when fps is not above 0); of several, the nearest, the earlier on a tie. Lists stay sorted by
// time: a new key goes after every key whose time is not later. A NaN time finds no key and
// samples like a time before the first key.
//
// Curves are cubic Hermite segments (smooth), straight (linear) or held (constant); automatic
// tangents are flat at the ends and at every extreme and clamped to three times the smaller
// neighbouring slope, so monotone data never overshoots (Fritsch and Carlson's condition).
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/document/KeyChannel.h"

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

std::optional<std::size_t> FindTransformKey(const std::vector<TransformKey>& keys,
                                            double t,
                                            double fps);
std::optional<std::size_t> FindScalarKey(const std::vector<ScalarKey>& keys, double t, double fps);
std::optional<std::size_t> FindAimKey(const std::vector<AimKey>& keys, double t, double fps);

// A key found at t keeps its time, interpolation and handles and takes the value; otherwise a
// smooth key without handles is inserted.
void SetTransformKey(std::vector<TransformKey>& keys, double t, const Transform& value, double fps);
std::size_t SetScalarKey(std::vector<ScalarKey>& keys, double t, double value, double fps);
std::size_t SetAimKey(std::vector<AimKey>& keys, double t, AimTarget value, double fps);
// SetScalarKey on the channel's track; a new visibility key is constant.
std::size_t SetChannelKey(EntityKeys& keys, KeyChannel channel, double t, double value, double fps);

bool RemoveTransformKey(std::vector<TransformKey>& keys, double t, double fps);
bool RemoveScalarKey(std::vector<ScalarKey>& keys, double t, double fps);
bool RemoveAimKey(std::vector<AimKey>& keys, double t, double fps);

// The curve through a non-empty key list at t.
double EvaluateCurve(const std::vector<ScalarKey>& keys, double t);

// The knots the motion path is parameterised by: the key times as keyed; under even timing the
// cumulative chord length of the key positions (each step at least 1e-6).
std::vector<double> PathKnots(const std::vector<TransformKey>& keys, const PathTiming& timing);

// Segment a → a + 1 at the local parameter f over the knots; only the position is computed
// when `position_only` is set (rotation and scale are then a's).
Transform EvaluateTransformSegment(const std::vector<TransformKey>& keys,
                                   const std::vector<double>& knots,
                                   std::size_t a,
                                   double f,
                                   bool position_only = false);

// The tangent of key k's rotation relative to `reference`, as a rotation vector per second.
Eigen::Vector3d RotationTangent(const std::vector<TransformKey>& keys,
                                std::size_t k,
                                const Eigen::Quaterniond& reference);

// The transform on the path of a non-empty key list at t.
Transform SampleTransformKeys(const std::vector<TransformKey>& keys,
                              double t,
                              const PathTiming& timing);

// The entity's local transform at t: its transform without transform keys, else the path.
Transform TransformAt(const Entity& entity, double t);

// Key k's handle as the path uses it (an explicit one unchanged, else the automatic one); zero
// for a key the list does not hold.
Eigen::Vector3d PathHandle(const std::vector<TransformKey>& keys,
                           std::size_t k,
                           bool out,
                           const PathTiming& timing);
// Stores a dragged handle, turning the key's other handle to the opposite direction (the
// aligned-handle rule); the first and last keys' outer handles change alone.
void SetPathHandle(std::vector<TransformKey>& keys,
                   std::size_t k,
                   bool out,
                   const Eigen::Vector3d& handle,
                   const PathTiming& timing);

// The camera part with the focal length at t; none without a camera part.
std::optional<CameraComponent> SampleCamera(const Entity& entity, double t);
// The light part with the intensity at t (0 unless above 0); none without a light part.
std::optional<LightComponent> SampleLight(const Entity& entity, double t);

// An entity's aim at a time: the aim it comes from, the aim it goes to, and the weight of the
// second (0: the first alone).
struct AimBlend {
  AimTarget from;
  AimTarget to;
  double weight = 0.0;
};
AimBlend SampleAim(const Entity& entity, double t);

// Samples (time, value) in time order reduced to smooth keys whose curve stays within the
// tolerance of every sample: the first and last samples, then repeatedly the sample of the
// largest error above the tolerance (the earliest of equal ones).
std::vector<ScalarKey> FitScalarKeys(const std::vector<std::pair<double, double>>& samples,
                                     double tolerance);

// Removes every key within [t0 − half, t1 + half] (half a frame; 1/60 s when fps is not above
// 0), appends the new keys and sorts the list by time.
void ReplaceScalarKeys(std::vector<ScalarKey>& keys,
                       double t0,
                       double t1,
                       const std::vector<ScalarKey>& replacement,
                       double fps);

}  // namespace quorvel
