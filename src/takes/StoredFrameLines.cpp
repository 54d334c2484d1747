/*
 * Converts animation frames, held as five parallel lists, to and from single JSON lines. Before
 * writing, CheckStoredFrames must pass with the same rounding that StoredFrameLine will use,
 * because the line builder indexes the lists without tests and the check judges the values as they
 * will be stored. ReadStoredFrame validates one parsed line and appends it to the lists, so index
 * i names the same frame in each of them.
 */
#include "takes/StoredFrameLines.h"

#include <cmath>
#include <stdexcept>

namespace quorvel {
namespace {

using nlohmann::json;

// Turns a count into text for the error messages below.
std::string Count(std::size_t n) { return std::to_string(n); }

// The quaternion as stored: [w, x, y, z].
json RotationToJson(const Eigen::Quaterniond& q, StoredRounding rounding) {
  // The components are named one by one because Eigen's coeffs() keeps them as x, y, z, w, which
  // is not the stored order.
  return json::array({StoredValue(q.w(), rounding),
                      StoredValue(q.x(), rounding),
                      StoredValue(q.y(), rounding),
                      StoredValue(q.z(), rounding)});
}

}  // namespace

// Exact mode returns the value untouched; otherwise it keeps six decimals, so 0.12345678 becomes
// 0.123457. Halves round away from zero.
double StoredValue(double value, StoredRounding rounding) {
  if (rounding == StoredRounding::kExact) return value;
  return std::round(value * 1000000.0) / 1000000.0;
}

// Integers are accepted and converted to double. `what` names the value in the message about a
// number that is not finite; a wrong type is reported as a JSON type error instead.
double FiniteNumber(const json& value, const std::string& what) {
  if (!value.is_number()) {
    ThrowJsonTypeError(302, std::string("type must be number, but is ") + value.type_name(), value);
  }
  const double number = value.get<double>();
  if (!std::isfinite(number)) throw std::runtime_error(what + " is not finite");
  return number;
}

void CheckStoredFrames(const std::vector<std::uint64_t>& frame,
                       const std::vector<std::int64_t>& ts_ms,
                       const std::vector<bool>& observed,
                       const std::vector<Eigen::Vector3d>& root,
                       const std::vector<std::vector<Eigen::Quaterniond>>& rot,
                       std::size_t joint_count,
                       const JointLabel& joint_label,
                       StoredRounding rounding,
                       const std::string& what) {
  // The root list sets the frame count against which the other four lists are measured.
  const std::size_t n = root.size();
  const auto require = [&what](bool condition, const std::string& problem) {
    if (!condition) throw std::invalid_argument(what + ": " + problem);
  };
  // These four checks come before the loop, which indexes the rotation lists up to n.
  const auto same_count = [&](std::size_t count, const char* list) {
    require(count == n, Count(count) + " " + list + " for " + Count(n) + " frames");
  };
  same_count(frame.size(), "frame numbers");
  same_count(ts_ms.size(), "times");
  same_count(observed.size(), "observed flags");
  same_count(rot.size(), "rotation lists");
  for (std::size_t i = 0; i < n; ++i) {
    // Must precede the joint loop, which reads joint_count rotations from this frame.
    require(rot[i].size() == joint_count,
            "frame " + Count(i) + " holds " + Count(rot[i].size()) + " rotations for " +
                Count(joint_count) + " joints");
    require(root[i].allFinite(), "frame " + Count(i) + ": the root is not finite");
    for (std::size_t j = 0; j < joint_count; ++j) {
      // Tests the rounded components, not the originals. With rounding, a quaternion whose
      // components are all 0.0000004 becomes zero and is refused here, since ReadStoredFrame would
      // reject it; in exact mode it passes. Scaling can also overflow: 1e305 times a million is
      // infinite.
      const Eigen::Vector4d stored(StoredValue(rot[i][j].w(), rounding),
                                   StoredValue(rot[i][j].x(), rounding),
                                   StoredValue(rot[i][j].y(), rounding),
                                   StoredValue(rot[i][j].z(), rounding));
      // The message is built before the test, so joint_label is called for each joint even when
      // nothing is wrong and must accept any index below joint_count.
      require(stored.allFinite(),
              "frame " + Count(i) + ", joint " + joint_label(j) + ": the rotation is not finite");
      // The tolerance of 0.0 means exactly zero, so a tiny but non-zero quaternion is let through.
      require(!stored.isZero(0.0),
              "frame " + Count(i) + ", joint " + joint_label(j) + ": the rotation is zero");
    }
  }
}

// Expects i to be below the length of each list. The text has no line feed at its end, so the
// caller has to add the separator.
std::string StoredFrameLine(const std::vector<std::uint64_t>& frame,
                            const std::vector<std::int64_t>& ts_ms,
                            const std::vector<bool>& observed,
                            const std::vector<Eigen::Vector3d>& root,
                            const std::vector<std::vector<Eigen::Quaterniond>>& rot,
                            std::size_t i,
                            StoredRounding rounding) {
  json rotations = json::array();
  for (const Eigen::Quaterniond& q : rot[i]) rotations.push_back(RotationToJson(q, rounding));
  json line = json::object();
  line["frame"] = frame[i];
  // std::vector<bool> may return a proxy object instead of a bool; the cast makes sure that JSON
  // true or false is stored.
  line["observed"] = static_cast<bool>(observed[i]);
  line["root"] = json::array({StoredValue(root[i].x(), rounding),
                              StoredValue(root[i].y(), rounding),
                              StoredValue(root[i].z(), rounding)});
  line["rot"] = std::move(rotations);
  line["ts_ms"] = ts_ms[i];
  // Without an indent argument dump() puts the whole object on one line, as a JSON-lines file
  // needs.
  return line.dump();
}

// Fields are first read into locals and appended only after the last check, so a malformed line
// leaves the five lists unchanged and equally long.
void ReadStoredFrame(const json& line,
                     std::size_t joint_count,
                     bool normalise,
                     std::vector<std::uint64_t>& frame,
                     std::vector<std::int64_t>& ts_ms,
                     std::vector<bool>& observed,
                     std::vector<Eigen::Vector3d>& root,
                     std::vector<std::vector<Eigen::Quaterniond>>& rot) {
  const auto frame_number = WholeNumber<std::uint64_t>(line.at("frame"));
  const auto time = WholeNumber<std::int64_t>(line.at("ts_ms"));
  const bool seen = line.at("observed").get<bool>();

  const json& root_value = line.at("root");
  // The type and the length are checked before the elements are indexed.
  RequireJsonArray(root_value);
  if (root_value.size() != 3) {
    throw std::runtime_error("the root holds " + Count(root_value.size()) + " numbers, expected 3");
  }
  const Eigen::Vector3d position(FiniteNumber(root_value[0], "the root"),
                                 FiniteNumber(root_value[1], "the root"),
                                 FiniteNumber(root_value[2], "the root"));

  const json& rot_value = line.at("rot");
  RequireJsonArray(rot_value);
  // The file's rotations carry no joint names; their position alone ties them to a joint, so the
  // count has to match exactly.
  if (rot_value.size() != joint_count) {
    throw std::runtime_error("rot holds " + Count(rot_value.size()) + " rotations for " +
                             Count(joint_count) + " joints");
  }
  std::vector<Eigen::Quaterniond> rotations;
  rotations.reserve(joint_count);
  for (std::size_t j = 0; j < joint_count; ++j) {
    const json& r = rot_value[j];
    const std::string what = "rotation " + Count(j);
    RequireJsonArray(r);
    if (r.size() != 4) {
      throw std::runtime_error(what + " holds " + Count(r.size()) + " numbers, expected 4");
    }
    // Stored [w, x, y, z]; Eigen's constructor takes w first too.
    Eigen::Quaterniond q(FiniteNumber(r[0], what),
                         FiniteNumber(r[1], what),
                         FiniteNumber(r[2], what),
                         FiniteNumber(r[3], what));
    // A zero quaternion is no rotation at all; posing would turn it into NaN.
    if (q.coeffs().isZero(0.0)) throw std::runtime_error(what + " is zero");
    // Rounded components are rarely of unit length: [0.707107, 0.707107, 0, 0] has length of about
    // 1.0000003. Callers that want the stored numbers unchanged pass false.
    if (normalise) q.normalize();
    rotations.push_back(q);
  }

  // From here on nothing is validated any more; the five appends together make up one frame.
  frame.push_back(frame_number);
  ts_ms.push_back(time);
  observed.push_back(seen);
  root.push_back(position);
  rot.push_back(std::move(rotations));
}

}  // namespace quorvel
