// The per-frame lines shared by the actor performance and the character animation files: one
// compact JSON object per frame with "frame", "observed", "root", "rot" (one [w, x, y, z] per
// joint) and "ts_ms". Both performances keep the same per-frame lists (frame, ts_ms, observed,
// root, rot), so the codec works on either.
//
// Thread safety: no state.
#pragma once

#include "core/JsonFields.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

// How the numbers of a frame line are stored.
enum class StoredRounding {
  kExact,  // as they are
  kMicro,  // rounded to six decimals, halves away from zero
};

// Names a joint in the writer's errors.
using JointLabel = std::function<std::string(std::size_t joint)>;

// The value written for a stored number.
double StoredValue(double value, StoredRounding rounding);

// A finite JSON number (not a boolean). Throws the JSON library's type error "type must be
// number, but is <type>" and std::runtime_error "<what> is not finite".
double FiniteNumber(const nlohmann::json& value, const std::string& what);

// A JSON integer or fraction (cut toward zero) that T holds. Throws the JSON library's type
// error for any other type and its out-of-range error "number out of range: <value>" for a
// value T cannot hold.
template <typename T>
T WholeNumber(const nlohmann::json& value) {
  if (!value.is_number()) {
    ThrowJsonTypeError(302, std::string("type must be number, but is ") + value.type_name(), value);
  }
  return JsonNumber<T>(value);
}

// A JSON integer that T holds. Throws the JSON library's type error "type must be integer,
// but is <type>" for anything else (a fraction included) and its out-of-range error for a
// value T cannot hold.
template <typename T>
T IntegerNumber(const nlohmann::json& value) {
  if (!value.is_number_integer()) {
    const char* type = value.is_number() ? "fraction" : value.type_name();
    ThrowJsonTypeError(302, std::string("type must be integer, but is ") + type, value);
  }
  return JsonNumber<T>(value);
}

// Checks, before any file is touched, that the per-frame lists can be written and read back:
// one entry per frame in every list, one rotation per joint, finite roots, and rotations that
// are finite and not zero as stored. Throws std::invalid_argument "<what>: <problem>" naming
// the frame and the joint.
void CheckStoredFrames(const std::vector<std::uint64_t>& frame,
                       const std::vector<std::int64_t>& ts_ms,
                       const std::vector<bool>& observed,
                       const std::vector<Eigen::Vector3d>& root,
                       const std::vector<std::vector<Eigen::Quaterniond>>& rot,
                       std::size_t joint_count,
                       const JointLabel& joint_label,
                       StoredRounding rounding,
                       const std::string& what);

// The compact line of frame i (without its line feed). The lists must have passed
// CheckStoredFrames.
std::string StoredFrameLine(const std::vector<std::uint64_t>& frame,
                            const std::vector<std::int64_t>& ts_ms,
                            const std::vector<bool>& observed,
                            const std::vector<Eigen::Vector3d>& root,
                            const std::vector<std::vector<Eigen::Quaterniond>>& rot,
                            std::size_t i,
                            StoredRounding rounding);

// Appends one parsed line to the lists. Malformed content throws: a missing key, a value of
// the wrong type, a number out of range, a root that is not three numbers, a rot that is not
// one rotation per joint, a rotation that is not four numbers or is zero. With `normalise`, a
// rotation is scaled to unit length. Nothing is appended when it throws.
void ReadStoredFrame(const nlohmann::json& line,
                     std::size_t joint_count,
                     bool normalise,
                     std::vector<std::uint64_t>& frame,
                     std::vector<std::int64_t>& ts_ms,
                     std::vector<bool>& observed,
                     std::vector<Eigen::Vector3d>& root,
                     std::vector<std::vector<Eigen::Quaterniond>>& rot);

// Appends the stored lines of a performance or an animation to its lists.
template <typename Performance>
void ReadStoredFrameInto(const nlohmann::json& line,
                         std::size_t joint_count,
                         bool normalise,
                         Performance& p) {
  ReadStoredFrame(line, joint_count, normalise, p.frame, p.ts_ms, p.observed, p.root, p.rot);
}

template <typename Performance>
std::string StoredFrameLineOf(const Performance& p, std::size_t i, StoredRounding rounding) {
  return StoredFrameLine(p.frame, p.ts_ms, p.observed, p.root, p.rot, i, rounding);
}

template <typename Performance>
void CheckStoredFramesOf(const Performance& p,
                         std::size_t joint_count,
                         const JointLabel& joint_label,
                         StoredRounding rounding,
                         const std::string& what) {
  CheckStoredFrames(
      p.frame, p.ts_ms, p.observed, p.root, p.rot, joint_count, joint_label, rounding, what);
}

}  // namespace quorvel
